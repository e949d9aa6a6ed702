// The DOS build's plane encoder, as it stands in the real KRAGRAB.COM, called directly under
// the CPU-emulator harness on many structured random planes and compared word for word with
// the one-pass reference encoder of the host build: the stream, K, and the plane buffer after
// its substitutions.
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

namespace kra::harness {
namespace {

namespace fs = std::filesystem;

uint16_t SymbolOffset(const fs::path& sym, const std::string& wanted) {
  std::ifstream in(sym);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string value, type, name;
    if (fields >> value >> type >> name && name == wanted) {
      return static_cast<uint16_t>(std::stoul(value, nullptr, 16));
    }
  }
  return 0;
}

// Planes of pieces whose lengths and kinds cover every turn of the encoder: runs of 0000h and
// FFFFh of 1 to 4 words and long ones, words that share a mark's high byte, the marks
// themselves, and literals, at the plane's start and end alike.
std::vector<uint16_t> StructuredPlane(std::mt19937& random, uint16_t n) {
  static const uint16_t kSpecial[] = {0x0000, 0xFFFF, 16007, 16008, 16009, 9998, 9999,
                                      0x0012, 0xFF34, 0x2700, 0x3EFF, 0x3E8A};
  std::vector<uint16_t> plane;
  while (plane.size() < n) {
    const uint32_t kind = random() % 6;
    const uint32_t length = random() % 5 == 0 ? 5 + random() % 600 : random() % 5;
    const uint16_t special = kSpecial[random() % 12];
    for (uint32_t k = 0; k < length && plane.size() < n; ++k) {
      plane.push_back(kind == 0 ? 0x0000 : kind == 1 ? 0xFFFF : kind == 2 ? special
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

  const fs::path folder = fs::path(::testing::TempDir()) / ("dos_encoder_" + std::to_string(getpid()));
  fs::create_directories(folder);
  HostMachine machine(AdapterFlavour::VGA, folder);
  MachineHarness harness(machine);
  const uint16_t copy = harness.LoadComFile(dir / "KRAGRAB.COM");
  // Two blocks above the program, inside the memory DOS gave it.
  const uint16_t plane_segment = static_cast<uint16_t>(copy + 0x1000);
  const uint16_t coded_segment = static_cast<uint16_t>(copy + 0x2000);

  std::mt19937 random(20261231);
  std::vector<uint16_t> sizes = {0, 1, 2, 3, 4, 5, EGA_PLANE_WORDS, VGA_PLANE_WORDS};
  for (int k = 0; k < 120; ++k) sizes.push_back(static_cast<uint16_t>(1 + random() % VGA_PLANE_WORDS));
  for (size_t c = 0; c < sizes.size(); ++c) {
    const uint16_t n = sizes[c];
    SCOPED_TRACE("plane " + std::to_string(c) + ", n = " + std::to_string(n));
    std::vector<uint16_t> plane = StructuredPlane(random, n);
    for (uint16_t i = 0; i < n; ++i) harness.PokeWord(plane_segment, uint16_t(2 * i), plane[i]);
    // A poison word past the stream's longest end: the encoder writes at most n + 1 words.
    harness.PokeWord(coded_segment, uint16_t(2 * n + 2), 0x5A5A);

    std::vector<uint16_t> expected(n + 1u);
    const uint16_t expected_k = EncodePlaneReference(PlaneWords(plane.data()), PlaneWords(expected.data()), n);

    // The call as compiled code makes it: a 32-bit near call, the three values in 32-bit slots.
    const uint16_t sp = 0xFFE0;
    const uint16_t frame[] = {0xFF00, 0, plane_segment, 0, coded_segment, 0, n, 0};
    for (int w = 0; w < 8; ++w) harness.PokeWord(copy, uint16_t(sp + 2 * w), frame[w]);
    Cpu cpu = harness.Registers();
    cpu.cs = cpu.ds = cpu.es = cpu.ss = copy;
    cpu.ip = routine;
    cpu.esp = sp;
    cpu.ebx = 0x11112222;
    cpu.esi = 0x33334444;
    cpu.edi = 0x55556666;
    cpu.ebp = 0x77778888;
    cpu.eflags = 0x0202;
    harness.SetRegisters(cpu);
    harness.BreakAt((static_cast<uint32_t>(copy) << 4) + 0xFF00);
    const Stop s = harness.Run({.instructions = 2'000'000, .stop_on_idle = false});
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
      ASSERT_EQ(harness.PeekWord(coded_segment, uint16_t(2 * i)), expected[i]) << "stream word " << i;
    }
    EXPECT_EQ(harness.PeekWord(coded_segment, uint16_t(2 * n + 2)), 0x5A5A);
    // The reference left its substitutions in `plane`.
    for (uint16_t i = 0; i < n; ++i) {
      ASSERT_EQ(harness.PeekWord(plane_segment, uint16_t(2 * i)), plane[i]) << "plane word " << i;
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kra::harness
