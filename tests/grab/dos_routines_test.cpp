// SPDX-License-Identifier: MIT
// Routines of the DOS build written by hand, as they stand in the real KRAGRAB.COM, called
// directly under the CPU-emulator harness: the plane encoder on many structured random planes,
// compared word for word with the one-pass reference encoder of the host build (the stream,
// K, and the plane buffer after its substitutions), and the far move, compared with a copy
// made one byte at a time in ascending order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "codec/format.h"
#include "codec/plane_encoder.h"
#include "tests/harness/machine_harness.h"
#include "tests/support/files.h"
#include "tests/harness/program_symbols.h"

namespace kra::test {

using namespace kra::harness;

namespace {

namespace fs = std::filesystem;

// 0 for a symbol the listing lacks, which no routine of a .COM image can start at.
uint16_t SymbolOffset(const fs::path& sym, const std::string& wanted) {
  const auto symbols = ReadSymbols(sym);
  const auto found = symbols.find(wanted);
  return found == symbols.end() ? 0 : found->second;
}

// Planes of pieces whose lengths and kinds cover every turn of the encoder: runs of 0000h and
// FFFFh of 1 to 4 words and long ones, words that share a mark's high byte, the marks
// themselves, and literals, at the plane's start and end alike.
std::vector<uint16_t> StructuredPlane(std::mt19937& random, uint16_t n) {
  static const uint16_t kSpecial[] = {0x0000, 0xFFFF, 16007,  16008,  16009,  9998,
                                      9999,   0x0012, 0xFF34, 0x2700, 0x3EFF, 0x3E8A};
  std::vector<uint16_t> plane;
  while (plane.size() < n) {
    const uint32_t kind = random() % 6;
    const uint32_t length = random() % 5 == 0 ? 5 + random() % 600 : random() % 5;
    const uint16_t special = kSpecial[random() % 12];
    for (uint32_t k = 0; k < length && plane.size() < n; ++k) {
      plane.push_back(kind == 0   ? 0x0000
                      : kind == 1 ? 0xFFFF
                      : kind == 2 ? special
                                  : static_cast<uint16_t>(random()));
    }
  }
  return plane;
}

TEST(DosEncoder, GivesTheReferenceStreamForManyStructuredPlanes) {
  const fs::path dir = fs::path(KRA_DOS_BUILD_DIR) / "grab";
  ASSERT_TRUE(fs::exists(dir / "KRAGRAB.COM")) << "build the dos preset first";
  const uint16_t routine = SymbolOffset(dir / "KRAGRAB.sym", "EncodePlaneInRegisters");
  ASSERT_NE(routine, 0);

  const TempFolder folder("kra-dos-encoder");
  HostMachine machine(AdapterFlavour::VGA, folder.path());
  MachineHarness harness(machine);
  const uint16_t copy = harness.LoadComFile(dir / "KRAGRAB.COM");
  // Two blocks above the program, inside the memory DOS gave it.
  const uint16_t plane_segment = static_cast<uint16_t>(copy + 0x1000);
  const uint16_t coded_segment = static_cast<uint16_t>(copy + 0x2000);

  std::mt19937 random(20261231);
  std::vector<uint16_t> sizes = {0, 1, 2, 3, 4, 5, EGA_PLANE_WORDS, VGA_PLANE_WORDS};
  for (int k = 0; k < 120; ++k)
    sizes.push_back(static_cast<uint16_t>(1 + random() % VGA_PLANE_WORDS));
  for (size_t c = 0; c < sizes.size(); ++c) {
    const uint16_t n = sizes[c];
    SCOPED_TRACE("plane " + std::to_string(c) + ", n = " + std::to_string(n));
    std::vector<uint16_t> plane = StructuredPlane(random, n);
    for (uint16_t i = 0; i < n; ++i) harness.PokeWord(plane_segment, uint16_t(2 * i), plane[i]);
    // A poison word past the stream's longest end: the encoder writes at most n + 1 words.
    harness.PokeWord(coded_segment, uint16_t(2 * n + 2), 0x5A5A);

    std::vector<uint16_t> expected(n + 1u);
    const uint16_t expected_k =
        EncodePlaneReference(PlaneWords(plane.data()), PlaneWords(expected.data()), n);

    // The call as compiled code makes it: a 32-bit near call, the three values in 32-bit slots.
    const uint16_t sp = 0xFFE0;  // below the frame of a return address and three slots
    Cpu cpu = harness.Registers();
    cpu.ebx = 0x11112222;
    cpu.esi = 0x33334444;
    cpu.edi = 0x55556666;
    cpu.ebp = 0x77778888;
    const Stop s =
        harness.CallNear(copy, routine, {plane_segment, coded_segment, n}, 2'000'000, cpu);
    ASSERT_EQ(s, Stop::Break) << StopName(s) << " " << harness.FaultText();

    const Cpu after = harness.Registers();
    ASSERT_EQ(static_cast<uint16_t>(after.eax), expected_k);
    EXPECT_EQ(after.ebx, 0x11112222u);
    EXPECT_EQ(after.esi, 0x33334444u);
    EXPECT_EQ(after.edi, 0x55556666u);
    EXPECT_EQ(after.ebp, 0x77778888u);
    EXPECT_EQ(after.ds, copy);
    EXPECT_EQ(after.es, copy);
    EXPECT_EQ(after.esp, sp + 4u);
    EXPECT_EQ(after.eflags & 0x0400, 0u) << "direction flag";
    for (uint16_t i = 0; i < expected_k; ++i) {
      ASSERT_EQ(harness.PeekWord(coded_segment, uint16_t(2 * i)), expected[i])
          << "stream word " << i;
    }
    EXPECT_EQ(harness.PeekWord(coded_segment, uint16_t(2 * n + 2)), 0x5A5A);
    // The reference left its substitutions in `plane`.
    for (uint16_t i = 0; i < n; ++i) {
      ASSERT_EQ(harness.PeekWord(plane_segment, uint16_t(2 * i)), plane[i]) << "plane word " << i;
    }
  }
}

// The far move against a byte-by-byte ascending copy of the same bytes, each offset wrapping
// within its segment: apart, overlapping either way (a destination one byte above its source
// spreads the first byte), and near offset FFFFh, for counts around a doubleword.
TEST(DosFarMove, GivesWhatAnAscendingByteCopyGives) {
  const fs::path dir = fs::path(KRA_DOS_BUILD_DIR) / "grab";
  ASSERT_TRUE(fs::exists(dir / "KRAGRAB.COM")) << "build the dos preset first";
  const uint16_t routine = SymbolOffset(dir / "KRAGRAB.sym", "MoveFarBytes");
  ASSERT_NE(routine, 0);
  const TempFolder folder("kra-dos-move");
  HostMachine machine(AdapterFlavour::VGA, folder.path());
  MachineHarness harness(machine);
  const uint16_t copy = harness.LoadComFile(dir / "KRAGRAB.COM");
  const uint16_t base = static_cast<uint16_t>(copy + 0x1000);  // 128 KB of scratch above it

  struct Case {
    const char* name;
    uint16_t source_segment, source_offset, destination_segment, destination_offset;
  };
  const Case cases[] = {
      {"apart", base, 0x0010, static_cast<uint16_t>(base + 0x100), 0x0003},
      {"one_above", base, 0x0100, base, 0x0101},
      {"three_above", base, 0x0100, base, 0x0103},
      {"four_above_other_segment", base, 0x0100, static_cast<uint16_t>(base + 0x10), 0x0004},
      {"below", base, 0x0105, base, 0x0100},
      {"same", base, 0x0100, base, 0x0100},
      {"source_wraps", base, 0xFFFC, static_cast<uint16_t>(base + 0x1000), 0x0000},
      {"destination_wraps", static_cast<uint16_t>(base + 0x1000), 0x0000, base, 0xFFFD},
  };
  for (const Case& c : cases) {
    for (uint16_t count : {0, 1, 3, 4, 5, 7, 8, 9, 33}) {
      SCOPED_TRACE(std::string(c.name) + ", count " + std::to_string(count));
      // A pattern around the source and the destination, in both segments.
      std::map<uint32_t, uint8_t> expected;
      auto linear = [](uint16_t segment, uint16_t offset) {
        return (static_cast<uint32_t>(segment) << 4) + offset;
      };
      for (uint32_t k = 0; k < 0x30; ++k) {
        for (uint16_t segment : {c.source_segment, c.destination_segment}) {
          for (uint16_t at : {c.source_offset, c.destination_offset}) {
            const uint16_t offset = static_cast<uint16_t>(at + k - 8);
            const uint8_t value = static_cast<uint8_t>(linear(segment, offset) * 7 + 1);
            harness.PokeByte(segment, offset, value);
            expected[linear(segment, offset)] = value;
          }
        }
      }
      for (uint16_t k = 0; k < count; ++k) {
        const uint32_t from = linear(c.source_segment, static_cast<uint16_t>(c.source_offset + k));
        const uint32_t to =
            linear(c.destination_segment, static_cast<uint16_t>(c.destination_offset + k));
        expected[to] = expected.at(from);
      }
      // MoveFarBytes(FarAddress source, FarAddress destination, uint16_t count), as compiled
      // code calls it.
      // A FarAddress argument is one slot: the segment word, then the offset word.
      auto far = [](uint16_t segment, uint16_t offset) {
        return static_cast<uint32_t>(segment) | (static_cast<uint32_t>(offset) << 16);
      };
      const Stop s = harness.CallNear(copy, routine,
                                      {far(c.source_segment, c.source_offset),
                                       far(c.destination_segment, c.destination_offset), count},
                                      100'000);
      ASSERT_EQ(s, Stop::Break) << StopName(s) << " " << harness.FaultText();
      EXPECT_EQ(harness.Registers().ds, copy);
      EXPECT_EQ(harness.Registers().es, copy);
      for (const auto& [at, value] : expected) {
        ASSERT_EQ(harness.PeekByte(uint16_t(at >> 4), uint16_t(at & 15)), value)
            << "byte at linear " << std::hex << at;
      }
    }
  }
}

}  // namespace
}  // namespace kra::test
