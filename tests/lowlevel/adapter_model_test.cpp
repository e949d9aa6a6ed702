// SPDX-License-Identifier: MIT
// The adapter model: modes, the standard palette, the palette and DAC functions of both
// flavours, register reads, and the colours a viewer shows.
#include <string>

#include "lowlevel/host/adapter_model.h"
#include "tests/lowlevel/test_machine.h"

namespace kra::test {
namespace {

class Adapter : public ::testing::Test {
 protected:
  InterruptRegisters Bios(AdapterModel& a, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0,
                          uint16_t dx = 0) {
    InterruptRegisters regs{ax, bx, cx, dx, 0, 0, 0, 0, BUFFER_SEGMENT, BUFFER_SEGMENT};
    a.VideoBios(regs);
    return regs;
  }
  void Put(uint16_t offset, const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
      memory_.WriteByte({BUFFER_SEGMENT, static_cast<uint16_t>(offset + i)},
                        static_cast<uint8_t>(bytes[i]));
  }
  std::string Get(uint16_t offset, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i)
      out.push_back(
          static_cast<char>(memory_.ReadByte({BUFFER_SEGMENT, static_cast<uint16_t>(offset + i)})));
    return out;
  }

  static constexpr uint16_t BUFFER_SEGMENT = 0x3000;
  MemoryModel memory_;
  AdapterModel ega_{AdapterFlavour::EGA, memory_};
  AdapterModel vga_{AdapterFlavour::VGA, memory_};
};

const std::string STANDARD_PALETTE(
    "\x00\x01\x02\x03\x04\x05\x14\x07\x38\x39\x3A\x3B\x3C\x3D\x3E\x3F", 16);

TEST_F(Adapter, ModeSetsClearPlanesAndLoadTheStandardPalette) {
  for (AdapterModel* a : {&ega_, &vga_}) {
    a->MutablePlane(2)[100] = 0x55;
    Bios(*a, 0x1000, 0x2A03);  // palette register 3 := 2Ah
    Bios(*a, 0x1001, 0x0900);  // overscan := 9
    Bios(*a, 0x0010);
    EXPECT_EQ(a->Mode(), MODE_EGA_640X350);
    EXPECT_EQ(a->Width(), 640);
    EXPECT_EQ(a->Height(), 350);
    EXPECT_EQ(a->Plane(2)[100], 0);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(a->PaletteRegister(i), static_cast<uint8_t>(STANDARD_PALETTE[i])) << i;
    EXPECT_EQ(a->Overscan(), 0);
    EXPECT_EQ(a->MapMask(), 0x0F);
    EXPECT_EQ(a->ReadMapSelect(), 0);
    EXPECT_EQ(memory_.ReadByte({0x40, 0x49}), MODE_EGA_640X350) << "BIOS data area";
  }
  EXPECT_EQ(Bios(vga_, 0x0F00).ax, 0x5010);
}

TEST_F(Adapter, ModeSetWithBitSevenKeepsDisplayMemory) {
  vga_.MutablePlane(0)[7] = 0x81;
  Bios(vga_, 0x0092);
  EXPECT_EQ(vga_.Mode(), MODE_VGA_640X480);
  EXPECT_EQ(vga_.Plane(0)[7], 0x81);
}

TEST_F(Adapter, TheEgaHasNoMode12h) {
  Bios(ega_, 0x0010);
  ega_.MutablePlane(1)[0] = 0x42;
  Bios(ega_, 0x0012);
  EXPECT_EQ(ega_.Mode(), MODE_EGA_640X350);
  EXPECT_EQ(ega_.Plane(1)[0], 0x42);

  Bios(vga_, 0x0012);
  EXPECT_EQ(vga_.Mode(), MODE_VGA_640X480);
  EXPECT_EQ(vga_.Height(), 480);
  Bios(vga_, 0x0003);
  EXPECT_FALSE(vga_.IsGraphicsMode());
  EXPECT_EQ(memory_.ReadByte({0xB800, 0}), ' ');
  EXPECT_EQ(memory_.ReadByte({0xB800, 1}), 0x07);
}

// Sets all seventeen registers, then reads them back: the VGA returns them, the EGA, whose
// registers cannot be read, stores nothing.
TEST_F(Adapter, ReadingAllPaletteRegisters) {
  const std::string values("\x3F\x01\x3E\x02\x3D\x03\x3C\x04\x3B\x05\x3A\x06\x39\x07\x38\x08\x15",
                           17);
  Put(0x10, values);
  const std::string poison(17, '\xEE');
  for (AdapterModel* a : {&ega_, &vga_}) {
    Bios(*a, 0x1002, 0, 0, 0x10);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a->PaletteRegister(i), static_cast<uint8_t>(values[i]));
    EXPECT_EQ(a->Overscan(), 0x15);
    Put(0x100, poison);
    Bios(*a, 0x1009, 0, 0, 0x100);
    EXPECT_EQ(Get(0x100, 17), a == &vga_ ? values : poison);
  }
}

TEST_F(Adapter, DacRegistersOnTheVgaOnly) {
  Bios(vga_, 0x0012);
  Bios(vga_, 0x1010, 5, 0x2A15, 0x3F00);  // DAC 5 := red 3Fh, green 2Ah, blue 15h
  Put(0, std::string("\x01\x02\x03\x04\x05\x06", 6));
  Bios(vga_, 0x1012, 0xFE, 2, 0);  // DAC FEh and FFh
  EXPECT_EQ(vga_.Dac(5), (DacEntry{0x3F, 0x2A, 0x15}));
  EXPECT_EQ(vga_.Dac(0xFF), (DacEntry{4, 5, 6}));

  Put(0x40, std::string(9, '\xEE'));
  Bios(vga_, 0x1017, 4, 3, 0x40);
  // DAC 4 holds EGA colour 4 (red, 2/3) since the mode set; DAC 6 holds colour 6 (rgb 000110).
  EXPECT_EQ(Get(0x40, 9), std::string("\x2A\x00\x00"
                                      "\x3F\x2A\x15"
                                      "\x2A\x2A\x00",
                                      9));

  Put(0x40, std::string(9, '\xEE'));
  Bios(ega_, 0x1010, 5, 0x2A15, 0x3F00);
  Bios(ega_, 0x1017, 4, 3, 0x40);
  EXPECT_EQ(Get(0x40, 9), std::string(9, '\xEE'));
}

TEST_F(Adapter, RegisterReadsGiveFFhOnTheEga) {
  for (AdapterModel* a : {&ega_, &vga_}) {
    a->OutByte(SEQUENCER_INDEX_PORT, SEQUENCER_MAP_MASK);
    a->OutByte(SEQUENCER_DATA_PORT, 0x06);
    a->OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    a->OutByte(GRAPHICS_DATA_PORT, 0x02);
    a->InByte(0x3DA);  // attribute flip-flop to index
    a->OutByte(0x3C0, 0x07);
    a->OutByte(0x3C0, 0x21);
    const bool vga = a == &vga_;
    EXPECT_EQ(a->InByte(SEQUENCER_DATA_PORT), vga ? 0x06 : 0xFF);
    EXPECT_EQ(a->InByte(GRAPHICS_DATA_PORT), vga ? 0x02 : 0xFF);
    EXPECT_EQ(a->InByte(0x3C1), vga ? 0x21 : 0xFF);
    EXPECT_EQ(a->MapMask(), 0x06);
    EXPECT_EQ(a->ReadMapSelect(), 0x02);
    EXPECT_EQ(a->PaletteRegister(7), 0x21);
  }
}

TEST_F(Adapter, WritesReachTheMaskedPlanesAndReadsTheSelectedOne) {
  ega_.OutByte(SEQUENCER_INDEX_PORT, SEQUENCER_MAP_MASK);
  ega_.OutByte(SEQUENCER_DATA_PORT, 0x0A);  // planes 1 and 3
  ega_.WriteDisplay(0x1234, 0x5A);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ega_.Plane(k)[0x1234], (k == 1 || k == 3) ? 0x5A : 0) << k;
  ega_.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
  for (uint8_t k = 0; k < 4; ++k) {
    ega_.OutByte(GRAPHICS_DATA_PORT, k);
    EXPECT_EQ(ega_.ReadDisplay(0x1234), (k == 1 || k == 3) ? 0x5A : 0) << int{k};
  }
}

TEST_F(Adapter, PixelsCombineBitKOfPlaneK) {
  // Pixel 0 of line 1 (byte 80, bit 7) gets colour 1011b; pixel 15 (byte 81, bit 0) colour 0100b.
  ega_.MutablePlane(0)[80] = 0x80;
  ega_.MutablePlane(1)[80] = 0x80;
  ega_.MutablePlane(3)[80] = 0x80;
  ega_.MutablePlane(2)[81] = 0x01;
  EXPECT_EQ(ega_.PixelAt(0, 1), 0x0B);
  EXPECT_EQ(ega_.PixelAt(15, 1), 0x04);
  EXPECT_EQ(ega_.PixelAt(1, 1), 0);
}

struct ColourCase {
  const char* name;
  uint8_t colour_number;
  Rgb expected;
  friend void PrintTo(const ColourCase& c, std::ostream* os) { *os << c.name; }
};
class StandardColours : public Adapter, public ::testing::WithParamInterface<ColourCase> {};

// Expected values from the colour values: a primary bit is AAh, a secondary bit 55h.
TEST_P(StandardColours, BothFlavoursShowTheEgaColours) {
  Bios(ega_, 0x0010);
  Bios(vga_, 0x0012);
  EXPECT_EQ(ega_.ColourOf(GetParam().colour_number), GetParam().expected);
  EXPECT_EQ(vga_.ColourOf(GetParam().colour_number), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Palette, StandardColours,
                         ::testing::Values(ColourCase{"black", 0, {0, 0, 0}},
                                           ColourCase{"blue", 1, {0, 0, 0xAA}},
                                           ColourCase{"red", 4, {0xAA, 0, 0}},
                                           ColourCase{"brown_14h", 6, {0xAA, 0x55, 0}},
                                           ColourCase{"light_grey", 7, {0xAA, 0xAA, 0xAA}},
                                           ColourCase{"dark_grey_38h", 8, {0x55, 0x55, 0x55}},
                                           ColourCase{"light_blue_39h", 9, {0x55, 0x55, 0xFF}},
                                           ColourCase{"white", 15, {0xFF, 0xFF, 0xFF}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Adapter, VgaColoursComeFromTheDac) {
  Bios(vga_, 0x0012);
  Bios(vga_, 0x1010, 0x3F, 0x0001, 0x2000);  // DAC 3Fh := red 20h, green 0, blue 1
  EXPECT_EQ(vga_.ColourOf(15), (Rgb{0x82, 0x00, 0x04}));
  Bios(vga_, 0x1000, 0x0002);  // colour 2 shows DAC 0
  Bios(vga_, 0x1010, 0x00, 0x3F3F, 0x3F00);
  EXPECT_EQ(vga_.ColourOf(2), (Rgb{0xFF, 0xFF, 0xFF}));
}

// The colour select register supplies the DAC index's upper bits: bits 2-3 in the four pages
// of 64, bits 0-3 (over palette bits 4-5) in the sixteen pages of 16; 101Ah reports it back.
TEST_F(Adapter, ColourPagesMoveColoursToOtherDacRegisters) {
  struct Case {
    const char* name;
    uint8_t paging, page;
    uint16_t page_state;  // 101Ah: BH page, BL paging
    uint8_t dac;          // what colour 15 (palette register 3Fh) then shows
  };
  for (const Case& k : {Case{"four_pages_page_0", 0, 0, 0x0000, 0x3F},
                        Case{"four_pages_page_2", 0, 2, 0x0200, 0xBF},
                        Case{"sixteen_pages_page_5", 1, 5, 0x0501, 0x5F}}) {
    SCOPED_TRACE(k.name);
    Bios(vga_, 0x0012);
    Bios(vga_, 0x1013, static_cast<uint16_t>(k.paging << 8 | 0x00));
    Bios(vga_, 0x1013, static_cast<uint16_t>(k.page << 8 | 0x01));
    InterruptRegisters state{0x101A, 0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0};
    vga_.VideoBios(state);
    EXPECT_EQ(state.bx, k.page_state);
    Bios(vga_, 0x1010, k.dac, 0x0001, 0x2000);
    EXPECT_EQ(vga_.ColourOf(15), (Rgb{0x82, 0x00, 0x04}));
  }
}

}  // namespace
}  // namespace kra::test
