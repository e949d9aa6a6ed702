// SPDX-License-Identifier: MIT
// The host screen's drawing into the adapter model: boxes and text over a screen whose every
// byte differs, so that a pixel drawn wrong or a neighbour disturbed shows.
#include <gtest/gtest.h>

#include "convert/host/font.h"
#include "convert_fixture.h"
#include "lowlevel/services.h"

namespace kra::test {
namespace {

// The background byte of plane k at display offset `offset`.
uint8_t Background(int plane, int offset) {
  // The product alone repeats every 256 offsets once cut to a byte; the last term shifts each such
  // run by 13. Plane 1 at offset 256 gives 9472 + 91 + 13, which is 104 in a byte.
  return static_cast<uint8_t>(offset * 37 + plane * 91 + (offset >> 8) * 13);
}
uint8_t BackgroundColour(int x, int y) {
  // Eight pixels share a byte, the leftmost in bit 7, and plane k supplies bit k of the colour.
  // For x = 10, y = 0 the offset is 1 and the bit is 5; planes 0 and 3 have it set, so the colour
  // is 9.
  const int offset = y * 80 + x / 8;
  uint8_t c = 0;
  for (int k = 0; k < 4; ++k)
    if (Background(k, offset) >> (7 - x % 8) & 1) c = static_cast<uint8_t>(c | 1 << k);
  return c;
}

void PaintBackground(Machine& m) {
  m.ClearedGraphicsScreen();
  for (int k = 0; k < 4; ++k) {
    // With a single plane enabled, each write changes that plane alone, which lets the four hold
    // different bytes at one offset.
    VideoSetMapMask(*m.platform, static_cast<uint16_t>(1u << k));
    for (int offset = 0; offset < 80 * 350; ++offset)
      m.memory->WriteByte({DISPLAY_SEGMENT, static_cast<uint16_t>(offset)}, Background(k, offset));
  }
  // All four planes are enabled again, the state the tests expect to find after drawing.
  VideoSetMapMask(*m.platform, 0x0F);
}

struct BoxCase {
  const char* name;
  int16_t x1, y1, x2, y2;
  uint8_t colour;
  int left, top, right, bottom;  // what is drawn after ordering and clipping
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class Boxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(Boxes, FillExactlyTheirPixelsAndLeaveTheAdapterAsTheyFoundIt) {
  const BoxCase& c = GetParam();
  Machine m;
  PaintBackground(m);
  m.screen->Box(c.x1, c.y1, c.x2, c.y2, c.colour);
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      const bool in = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
      ASSERT_EQ(m.adapter->PixelAt(x, y), in ? (c.colour & 0x0F) : BackgroundColour(x, y))
          << x << "," << y;
    }
  // Correct pixels would not reveal a register left changed, so the registers are checked
  // separately.
  EXPECT_EQ(m.adapter->MapMask(), 0x0F);
  EXPECT_EQ(m.adapter->ReadMapSelect(), 3);
}

// The x ranges exercise the byte edges: 10 to 13 stays in byte 1, 5 to 10 touches bytes 0 and 1
// with none between, 3 to 77 has partial bytes 0 and 9 around whole ones, and 8 to 23 fills bytes
// 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Boxes,
    ::testing::Values(BoxCase{"inside_one_byte", 10, 5, 13, 9, 5, 10, 5, 13, 9},
                      BoxCase{"one_pixel", 7, 0, 7, 0, 9, 7, 0, 7, 0},
                      BoxCase{"both_edges_partial", 3, 2, 77, 4, 10, 3, 2, 77, 4},
                      BoxCase{"neighbouring_bytes", 5, 60, 10, 62, 3, 5, 60, 10, 62},
                      BoxCase{"whole_bytes", 8, 30, 23, 31, 15, 8, 30, 23, 31},
                      BoxCase{"colour_0", 17, 20, 40, 22, 0, 17, 20, 40, 22},
                      BoxCase{"high_bits_ignored", 40, 0, 70, 30, 0xF6, 40, 0, 70, 30},
                      BoxCase{"whole_lines", 0, 100, 639, 103, 9, 0, 100, 639, 103},
                      BoxCase{"reversed_and_clipped", 700, 3, 630, -5, 12, 630, 0, 639, 3},
                      BoxCase{"clipped_at_the_bottom", -20, 340, 20, 400, 6, 0, 340, 20, 349}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GraphicsText, WritesTheGlyphInTheTextColourOnColour0OverTheWholeCell) {
  Machine m;
  PaintBackground(m);
  m.screen->Locate(3, 5);
  m.screen->TextColour(0x0A);
  const char chars[] = "Kq";
  m.screen->WriteLine(Text{2, chars});
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      // Row 3 and column 5 count from 1, so the text starts at x = 32, y = 28, and its two cells
      // end at x = 47, y = 41.
      const int cell = x / 8 - 4;
      const int line = y - 2 * 14;
      uint8_t want = BackgroundColour(x, y);
      if (cell >= 0 && cell < 2 && line >= 0 && line < 14) {
        const uint8_t glyph = TEXT_FONT[static_cast<uint8_t>(chars[cell])][line];
        want = (glyph >> (7 - x % 8) & 1) ? 0x0A : 0;
      }
      ASSERT_EQ(m.adapter->PixelAt(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(m.adapter->MapMask(), 0x0F);
}

}  // namespace
}  // namespace kra::test
