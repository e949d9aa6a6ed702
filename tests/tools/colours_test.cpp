// SPDX-License-Identifier: MIT
// Colour rules and the pixel layout. Every expected value is worked out by hand from the bit
// assignments, not from the code.
#include <gtest/gtest.h>

#include <vector>

#include "tools/image/colours.h"
#include "tools/image/pcx_write.h"
#include "tools/image/screen_pixels.h"

namespace kra::test {

using namespace kra::image;

namespace {

TEST(EgaColour, EachChannelIsTwoThirdsPlusOneThird) {
  struct Case {
    uint8_t value;
    Rgb rgb;
  };
  const Case cases[] = {
      {0x00, {0x00, 0x00, 0x00}}, {0x01, {0x00, 0x00, 0xAA}},  // primary blue
      {0x02, {0x00, 0xAA, 0x00}},                              // primary green
      {0x04, {0xAA, 0x00, 0x00}},                              // primary red
      {0x08, {0x00, 0x00, 0x55}},                              // secondary blue
      {0x10, {0x00, 0x55, 0x00}},                              // secondary green
      {0x20, {0x55, 0x00, 0x00}},                              // secondary red
      {0x14, {0xAA, 0x55, 0x00}},                              // brown
      {0x38, {0x55, 0x55, 0x55}}, {0x3E, {0xFF, 0xFF, 0x55}}, {0x3F, {0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    const Rgb got = EgaColour(c.value);
    EXPECT_EQ(got, c.rgb) << "value " << int{c.value} << " gave " << int{got.r} << "," << int{got.g}
                          << "," << int{got.b};
  }
}

TEST(VgaLevel, WidensSixBitsSoThatTopIsFull) {
  // (v << 2) | (v >> 4): 63 -> 252 | 3, 42 -> 168 | 2, 32 -> 128 | 2, 21 -> 84 | 1.
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 0x00},  {1, 0x04},  {16, 0x41}, {21, 0x55},
                                               {32, 0x82}, {42, 0xAA}, {63, 0xFF}};
  for (auto [v, want] : cases) EXPECT_EQ(VgaLevel(v), want) << int{v};
}

TEST(PaletteColours, ReadsRegistersOrDacEntries) {
  PaletteBlock block{};
  block[5] = 0x14;
  block[16] = 0x3F;  // overscan is not a colour number
  EXPECT_EQ(PaletteColours(Variant::EGA, block)[5], (Rgb{0xAA, 0x55, 0x00}));
  EXPECT_EQ(PaletteColours(Variant::EGA, block)[15], (Rgb{0, 0, 0}));
  PaletteBlock dac{};
  dac[27] = 63;  // entry 9: red, green, blue
  dac[28] = 42;
  dac[29] = 1;
  EXPECT_EQ(PaletteColours(Variant::VGA, dac)[9], (Rgb{0xFF, 0xAA, 0x04}));
}

TEST(EgaRegisterFromRgb, LevelIsByteDiv64) {
  struct Case {
    Rgb rgb;
    uint8_t value;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0x00},      {{0, 0, 170}, 0x01},     {{170, 85, 0}, 0x14}, {{85, 85, 85}, 0x38},
      {{255, 255, 85}, 0x3E}, {{255, 255, 255}, 0x3F}, {{63, 0, 0}, 0x00},   {{64, 0, 0}, 0x20},
      {{127, 0, 0}, 0x20},    {{128, 0, 0}, 0x04},     {{191, 0, 0}, 0x04},  {{192, 0, 0}, 0x24},
      {{0, 64, 0}, 0x10},     {{0, 128, 0}, 0x02},     {{0, 0, 64}, 0x08},   {{0, 0, 255}, 0x09},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EgaRegisterFromRgb(c.rgb), c.value)
        << int{c.rgb.r} << "," << int{c.rgb.g} << "," << int{c.rgb.b};
  }
}

TEST(BuildPaletteBlock, FillsTheVariantsLayout) {
  Colours colours{};
  colours[0] = {0, 0, 170};
  colours[15] = {255, 255, 85};
  const PaletteBlock ega = BuildPaletteBlock(Variant::EGA, colours);
  EXPECT_EQ(ega[0], 0x01);
  EXPECT_EQ(ega[15], 0x3E);
  for (int k = 16; k < PALETTE_BLOCK_BYTES; ++k) EXPECT_EQ(ega[k], 0) << k;

  colours[15] = {255, 4, 3};
  const PaletteBlock vga = BuildPaletteBlock(Variant::VGA, colours);
  EXPECT_EQ(vga[0], 0);
  EXPECT_EQ(vga[2], 42);
  EXPECT_EQ(vga[45], 63);
  EXPECT_EQ(vga[46], 1);
  EXPECT_EQ(vga[47], 0);
}

struct PixelCase {
  int x, y;
  uint8_t colour;
  int plane;       // a plane the colour sets
  uint32_t word;   // 0-based plane word
  uint16_t value;  // that word with only this pixel set
};

TEST(Pixels, PlaneKHoldsBitKLeftmostInTheTopBitLowByteLeft) {
  const PixelCase cases[] = {
      {0, 0, 1, 0, 0, 0x0080},  // byte 0, top bit, low half
      {7, 0, 1, 0, 0, 0x0001},
      {8, 0, 2, 1, 0, 0x8000},          // byte 1 is the high half of word 0
      {16, 1, 4, 2, 41, 0x0080},        // line 1 starts at byte 80: byte 82, word 41
      {639, 349, 8, 3, 13999, 0x0100},  // byte 27999, its lowest bit
      {639, 479, 8, 3, 19199, 0x0100},
  };
  for (const PixelCase& c : cases) {
    const Variant v = c.y >= 350 ? Variant::VGA : Variant::EGA;
    std::vector<uint8_t> pixels(static_cast<size_t>(640) * ScreenHeight(v), 0);
    pixels[static_cast<size_t>(c.y) * 640 + c.x] = c.colour;
    const Screen s = PixelsToPlanes(v, pixels);
    for (int k = 0; k < 4; ++k) {
      for (uint32_t i = 0; i < s.planes[k].size(); ++i) {
        const uint16_t want = (k == c.plane && i == c.word) ? c.value : 0;
        ASSERT_EQ(s.planes[k][i], want)
            << "pixel " << c.x << "," << c.y << " plane " << k << " word " << i;
      }
    }
    EXPECT_EQ(PlanesToPixels(s), pixels);
    std::vector<uint8_t> packed(pixels.size() / 2);
    for (size_t i = 0; i < packed.size(); ++i) {
      packed[i] = static_cast<uint8_t>(pixels[2 * i] << 4 | pixels[2 * i + 1]);
    }
    EXPECT_EQ(PlanesToPackedPixels(s), packed) << "pixel " << c.x << "," << c.y;
  }
}

// Every pixel of a busy screen through the planes and back: only the colour number's four low
// bits are kept, each in its own plane.
TEST(Pixels, ABusyScreenComesBackFromItsPlanes) {
  std::vector<uint8_t> pixels(640u * 480);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  std::vector<uint8_t> colours = pixels;
  for (uint8_t& c : colours) c &= 15;
  EXPECT_EQ(PlanesToPixels(PixelsToPlanes(Variant::VGA, pixels)), colours);
}

// A caller's buffer taken from screen to screen, the larger variant first: each result is the
// whole of the new screen and nothing of the one before, as a fresh result would be. The PCX
// writer's buffer is held to the same.
TEST(Pixels, ABufferKeptFromScreenToScreenHoldsOnlyTheLastOne) {
  Screen busy(Variant::VGA);
  for (int k = 0; k < 4; ++k)
    for (size_t i = 0; i < busy.planes[k].size(); ++i)
      busy.planes[k][i] = static_cast<uint16_t>(i * 2654435761u >> (8 + k));
  Screen sparse(Variant::EGA);
  sparse.planes[2][13999] = 0x0100;
  std::vector<uint8_t> pixels, pcx;
  for (const Screen* s : {&busy, &sparse, &busy}) {
    PlanesToPixels(*s, pixels);
    EXPECT_EQ(pixels, PlanesToPixels(*s)) << VariantName(s->variant);
    EncodePcx(*s, pcx);
    EXPECT_EQ(pcx, EncodePcx(*s)) << VariantName(s->variant);
  }
  EXPECT_EQ(PlanesToPixels(sparse).size(), 640u * 350);
  EXPECT_EQ(PlanesToPixels(sparse)[640 * 349 + 639], 4);
}

}  // namespace
}  // namespace kra::test
