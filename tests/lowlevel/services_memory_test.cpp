// SPDX-License-Identifier: MIT
// The memory, display-memory and video BIOS routines of the low-level library.
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "lowlevel/services.h"
#include "tests/lowlevel/test_machine.h"

namespace kra::test {
namespace {

// Runs the memory, plane and video BIOS routines against an emulated machine and checks the bytes
// they leave behind. Each test gets a new machine from MachineTest, plants bytes, calls a routine
// through a Platform, and reads the result from memory, the adapter's planes or its registers. The
// map mask and the read map select stay set in the adapter from one call to the next, so a test
// sets them before the display access that depends on them.
class MemoryRoutines : public MachineTest {
 protected:
  // 0x1000 paragraphs of 16 bytes make 64 KB, so any 16-bit offset from segment_ stays inside the
  // block.
  uint16_t segment_ = Block(0x1000);
};

TEST_F(MemoryRoutines, MoveCopiesLowestAddressFirst) {
  PutMemory({segment_, 0x10}, "ABCDEFGH");
  // Two bytes up, overlapping: each byte copied lands where a later one is read from.
  FarMove(p_, segment_, 0x10, segment_, 0x12, 8);
  // A and B land at 0x12 and 0x13 before those addresses are read, so the pair repeats to the end.
  // A copy that allowed for the overlap would give ABABCDEFGH.
  EXPECT_EQ(GetMemory({segment_, 0x10}, 10), "ABABABABAB");

  PutMemory({segment_, 0x40}, "12345678");
  FarMove(p_, segment_, 0x42, segment_, 0x40, 6);  // down: a plain copy
  EXPECT_EQ(GetMemory({segment_, 0x40}, 8), "34567878");
}

TEST_F(MemoryRoutines, MoveOffsetsWrapWithinTheirSegment) {
  const uint16_t other = Block(0x1000);
  PutMemory({segment_, 0xFFFE}, "xy");
  PutMemory({segment_, 0x0000}, "z");
  machine_.memory().WriteByte({static_cast<uint16_t>(segment_ + 0x1000), 0}, '!');  // next segment
  // The source wraps after two bytes and the destination after one, so each offset must wrap by
  // itself.
  FarMove(p_, segment_, 0xFFFE, other, 0xFFFF, 3);
  EXPECT_EQ(GetMemory({other, 0xFFFF}, 1), "x");
  EXPECT_EQ(GetMemory({other, 0x0000}, 2), "yz");
}

TEST_F(MemoryRoutines, ZeroCountsChangeNothing) {
  PutMemory({segment_, 0}, "keep");
  FarMove(p_, segment_, 0, segment_, 1, 0);
  FarFillWords(p_, {segment_, 0}, 0x4141, 0);
  EXPECT_EQ(GetMemory({segment_, 0}, 4), "keep");

  VideoSetMapMask(p_, 0x0F);
  VideoFill(p_, 0, 0, 0xAA);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(machine_.adapter().Plane(k)[0], 0) << "plane " << k;
}

TEST_F(MemoryRoutines, FillWordsStoresLowByteFirst) {
  PutMemory({segment_, 0}, "--------");
  // Three words from offset 1 cover bytes 1 to 6, leaving a dash on either side to show a fill
  // that runs over.
  FarFillWords(p_, {segment_, 1}, 0x1234, 3);
  EXPECT_EQ(GetMemory({segment_, 0}, 8), "-\x34\x12\x34\x12\x34\x12-");
}

struct MinCase {
  const char* name;
  int32_t a, b, expected;
  friend void PrintTo(const MinCase& c, std::ostream* os) { *os << c.name; }
};
class MinLongCases : public ::testing::TestWithParam<MinCase> {};
TEST_P(MinLongCases, GivesTheSignedSmaller) {
  EXPECT_EQ(MinLong(GetParam().a, GetParam().b), GetParam().expected);
}
// The values catch a comparison that mishandles the 16-bit halves: 65536 is 0x00010000 and 65535
// is 0x0000FFFF, so the low halves alone would pick the wrong one, and -65536 is smaller only if
// its high half is taken as signed.
INSTANTIATE_TEST_SUITE_P(Pairs, MinLongCases,
                         ::testing::Values(MinCase{"equal", 5, 5, 5},
                                           MinCase{"minus_one_and_zero", -1, 0, -1},
                                           MinCase{"across_the_low_word", 65536, 65535, 65535},
                                           MinCase{"high_words_signed", -65536, 65535, -65536},
                                           MinCase{"extremes", INT32_MAX, INT32_MIN, INT32_MIN}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MemoryRoutines, PeekAndPokeCountOffsetsFromOne) {
  PutMemory({segment_, 0}, "F");
  PutMemory({segment_, 0xFFFF}, "L");
  // Offset 1 means the byte at 0, so offset 0 wraps round to 0xFFFF.
  EXPECT_EQ(FarPeek(p_, segment_, 1), 'F');
  EXPECT_EQ(FarPeek(p_, segment_, 0), 'L');
  FarPoke(p_, segment_, 2, 0x1234);
  FarPoke(p_, segment_, 0, 0x0099);
  EXPECT_EQ(GetMemory({segment_, 0}, 3), std::string("F\x34\0", 3));
  EXPECT_EQ(GetMemory({segment_, 0xFFFF}, 1), "\x99");
}

// A different byte in each plane, so that a plane swap or a missed plane shows.
TEST_F(MemoryRoutines, MapMaskChoosesTheWritePlanes) {
  for (int k = 0; k < 4; ++k) {
    VideoSetMapMask(p_, static_cast<uint16_t>(0x100 | (1 << k)));  // only the low byte counts
    // Unlike FarPoke, the offset counts from zero: 5 is byte 5 of the plane.
    VideoPoke(p_, 5, static_cast<uint16_t>(0x10 + k));
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(machine_.adapter().Plane(k)[5], 0x10 + k) << "plane " << k;

  VideoSetMapMask(p_, 0);
  VideoFill(p_, 4, 3, 0xEE);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(machine_.adapter().Plane(k)[5], 0x10 + k) << "mask 0, plane " << k;

  VideoSetMapMask(p_, 0x0F);
  VideoFill(p_, 0xFFFF, 2, 0x1C7);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(machine_.adapter().Plane(k)[0xFFFF], 0xC7) << "plane " << k;
    EXPECT_EQ(machine_.adapter().Plane(k)[0], 0xC7) << "the offset wraps, plane " << k;
  }
}

// The model skips clearing what nothing has drawn on: what was drawn must still go.
TEST_F(MemoryRoutines, ZeroFillsClearWhatWasDrawn) {
  const auto zeros = [this](int k, uint32_t from, uint32_t to) {
    const uint8_t* plane = machine_.adapter().Plane(k);
    return std::count(plane + from, plane + to, 0) == static_cast<long>(to - from);
  };
  VideoSetMapMask(p_, 0x0F);
  VideoFill(p_, 200, 10, 0x55);
  // Starts inside the drawing, which covers 200 to 209: byte 204 must survive while 205 to 209 are
  // cleared.
  VideoFill(p_, 205, 100, 0);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(machine_.adapter().Plane(k)[204], 0x55) << "plane " << k;
    EXPECT_TRUE(zeros(k, 205, 400)) << "the end of the drawing, plane " << k;
  }
  VideoFill(p_, 300, 50, 0x66);
  VideoSetMapMask(p_, 0x05);
  VideoFill(p_, 0, 1000, 0);
  for (int k = 0; k < 4; ++k) {
    // Mask 0x05 enables planes 0 and 2; planes 1 and 3 still hold 0x66 from 300 to 349.
    EXPECT_EQ(zeros(k, 0, 1000), k == 0 || k == 2) << "the mask's planes alone, plane " << k;
  }
}

TEST_F(MemoryRoutines, ReadsComeFromTheReadMapSelectPlane) {
  for (int k = 0; k < 4; ++k)
    machine_.adapter().MutablePlane(k)[0] = static_cast<uint8_t>(0xA0 + k);
  p_.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
  p_.adapter.OutByte(GRAPHICS_DATA_PORT, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(FarPeek(p_, DISPLAY_SEGMENT, 1), 0xA3);
  FarMove(p_, DISPLAY_SEGMENT, 0, segment_, 0, 1);
  EXPECT_EQ(GetMemory({segment_, 0}, 1), "\xA3");
}

TEST_F(MemoryRoutines, SetMapMaskLeavesTheSequencerIndexAtTheMapMask) {
  // A VGA lets its sequencer registers be read back, which a real EGA, the fixture's default, does
  // not.
  HostMachine vga(AdapterFlavour::VGA, folder_.path());
  VideoSetMapMask(vga.platform(), 0x05);
  EXPECT_EQ(vga.adapter().InByte(SEQUENCER_INDEX_PORT), SEQUENCER_MAP_MASK);
  EXPECT_EQ(vga.adapter().InByte(SEQUENCER_DATA_PORT), 0x05);
}

// Stands for the video BIOS to show what a call hands it.
class RecordingAdapter final : public DisplayAdapter {
 public:
  void OutByte(uint16_t, uint8_t) override {}
  uint8_t InByte(uint16_t) override { return 0xFF; }
  void VideoBios(InterruptRegisters& regs) override {
    seen = regs;
    regs = left;
  }
  InterruptRegisters seen{};
  InterruptRegisters left{};
};

TEST_F(MemoryRoutines, BiosCallResolvesKeptSegmentsAndMasksFlags) {
  RecordingAdapter bios;
  bios.left = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x0246, 0x1234, 0x5678};
  Platform platform{machine_.dos(), bios, machine_.memory()};
  // With every flag bit set, the 0x0FD5 seen below is the mask itself.
  InterruptRegisters regs{0x1009, 0x0001, 0x0002, 0x0003,       0x0004,
                          0x0005, 0x0006, 0xFFFF, KEEP_SEGMENT, KEEP_SEGMENT};
  VideoBiosCall(platform, regs);

  const uint16_t own = machine_.memory().OwnDataSegment();
  ASSERT_NE(own, 0);
  const InterruptRegisters expected_seen{0x1009, 1, 2, 3, 4, 5, 6, 0x0FD5, own, own};
  EXPECT_EQ(0, memcmp(&bios.seen, &expected_seen, sizeof expected_seen));
  EXPECT_EQ(0, memcmp(&regs, &bios.left, sizeof regs)) << "the record is overwritten";

  InterruptRegisters explicit_segments{0x1000, 0, 0, 0, 0, 0, 0, 0, 0x2000, 0x3000};
  VideoBiosCall(platform, explicit_segments);
  EXPECT_EQ(bios.seen.ds, 0x2000);
  EXPECT_EQ(bios.seen.es, 0x3000);
}

TEST_F(MemoryRoutines, BiosCallReachesABufferInTheOwnDataSegment) {
  const uint16_t own = machine_.memory().OwnDataSegment();
  // The length is given because the palette contains a zero byte, where a plain literal would end.
  const std::string palette("\x3F\x3E\x3D\x3C\x3B\x3A\x39\x38\x07\x06\x05\x04\x03\x02\x01\x00\x2A",
                            17);
  PutMemory({own, 0x200}, palette);
  // BIOS call 0x1002 takes sixteen palette values and the overscan from ES:DX, so the buffer at
  // 0x200 is found only if the kept ES becomes the own data segment.
  InterruptRegisters regs{0x1002, 0, 0, 0x200, 0, 0, 0, 0, KEEP_SEGMENT, KEEP_SEGMENT};
  VideoBiosCall(p_, regs);
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(machine_.adapter().PaletteRegister(i), palette[i] & 0x3F) << i;
  EXPECT_EQ(machine_.adapter().Overscan(), 0x2A);
  EXPECT_EQ(regs.ds, own);
  EXPECT_EQ(regs.es, own);
}

}  // namespace
}  // namespace kra::test
