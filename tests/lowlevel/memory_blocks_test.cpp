// SPDX-License-Identifier: MIT
// The memory model's block moves and fills against the byte loops that define them: two
// machines start from the same random memory and planes, one runs the block operation and the
// other the loop of single bytes, and afterwards every byte of both must agree.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lowlevel/display_adapter.h"
#include "lowlevel/host/adapter_model.h"
#include "lowlevel/host/memory_model.h"

namespace kra::test {
namespace {

struct Machine {
  MemoryModel memory;
  AdapterModel adapter{AdapterFlavour::VGA, memory};
};

enum class Op { MOVE, FILL_BYTES, FILL_WORDS, STORE, LOAD };

struct Step {
  Op op;
  FarAddress from, to;
  uint16_t count;
  uint16_t value;
  uint8_t map_mask, read_map;

  std::string Describe() const {
    static const char* const NAMES[] = {"MoveBytes", "FillBytes", "FillWords", "StoreBytes",
                                        "LoadBytes"};
    std::ostringstream s;
    s << std::hex << NAMES[static_cast<int>(op)] << " from " << from.segment << ':' << from.offset
      << " to " << to.segment << ':' << to.offset << " count " << count << " value " << value
      << " map mask " << int{map_mask} << " read map " << int{read_map};
    return s.str();
  }
};

// Addresses that sit on the edges that matter: the display window's start and end, the 1 MB
// wrap, the end of a segment, and anywhere.
class StepMaker {
 public:
  explicit StepMaker(uint32_t seed) : random_(seed) {}

  Step Next() {
    Step s{};
    s.op = static_cast<Op>(Pick(5));
    s.from = Address();
    s.to = Pick(3) == 0 ? Near(s.from) : Address();
    static const uint16_t SIZES[] = {0, 1, 2, 16, 0x100, 0x1000, 0x8000, 0xFFFF};
    switch (Pick(4)) {
      case 0: s.count = SIZES[Pick(8)]; break;
      case 1: s.count = static_cast<uint16_t>(Pick(64)); break;
      case 2: s.count = static_cast<uint16_t>(Pick(0x2000)); break;
      default: s.count = static_cast<uint16_t>(Pick(0x10000)); break;
    }
    // Half the word fills store two equal bytes, which take a path of their own.
    s.value = static_cast<uint16_t>(Pick(0x10000));
    if (Pick(2) == 0) s.value = static_cast<uint16_t>((s.value & 0xFF) * 0x0101);
    s.map_mask = static_cast<uint8_t>(Pick(16));
    s.read_map = static_cast<uint8_t>(Pick(4));
    return s;
  }

  uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }

 private:
  uint16_t Jitter(uint16_t v, uint32_t spread) {
    return static_cast<uint16_t>(v + Pick(2 * spread + 1) - spread);
  }
  FarAddress Address() {
    static const uint16_t SEGMENTS[] = {0x1000, 0x9000, 0x9FFF, 0xA000, 0xA800,
                                        0xAFFF, 0xB000, 0xF000, 0xFFFF};
    static const uint16_t OFFSETS[] = {0x0000, 0x0010, 0x8000, 0xFFF0, 0xFFFF};
    const uint16_t segment = Pick(10) == 0 ? static_cast<uint16_t>(Pick(0x10000))
                                           : Jitter(SEGMENTS[Pick(9)], 2);
    const uint16_t offset = Pick(4) == 0 ? static_cast<uint16_t>(Pick(0x10000))
                                         : Jitter(OFFSETS[Pick(5)], 24);
    return {segment, offset};
  }
  // A second address a little above or below the first, by its offset or by its segment, so
  // that the two ranges overlap either way.
  FarAddress Near(FarAddress a) {
    if (Pick(2) == 0) return {a.segment, Jitter(a.offset, 40)};
    return {Jitter(a.segment, 3), a.offset};
  }

  std::mt19937 random_;
};

void SelectPlanes(AdapterModel& adapter, uint8_t map_mask, uint8_t read_map) {
  adapter.OutByte(SEQUENCER_INDEX_PORT, SEQUENCER_MAP_MASK);
  adapter.OutByte(SEQUENCER_DATA_PORT, map_mask);
  adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
  adapter.OutByte(GRAPHICS_DATA_PORT, read_map);
}

// Host bytes of a store, the same for both machines.
std::vector<uint8_t> StoreBytesOf(const Step& s) {
  std::vector<uint8_t> bytes(s.count);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(s.value + k * 7);
  return bytes;
}

void RunBlock(Machine& m, const Step& s, std::vector<uint8_t>& loaded) {
  SelectPlanes(m.adapter, s.map_mask, s.read_map);
  switch (s.op) {
    case Op::MOVE: m.memory.MoveBytes(s.from, s.to, s.count); break;
    case Op::FILL_BYTES: m.memory.FillBytes(s.to, static_cast<uint8_t>(s.value), s.count); break;
    case Op::FILL_WORDS: m.memory.FillWords(s.to, s.value, s.count); break;
    case Op::STORE: {
      const std::vector<uint8_t> bytes = StoreBytesOf(s);
      m.memory.StoreBytes(s.to, bytes.data(), s.count);
      break;
    }
    case Op::LOAD:
      loaded.assign(s.count, 0);
      m.memory.LoadBytes(s.from, loaded.data(), s.count);
      break;
  }
}

// The reference: the general byte loops, and single bytes with wrapping offsets for the host
// stores and loads.
void RunBytes(Machine& m, const Step& s, std::vector<uint8_t>& loaded) {
  SelectPlanes(m.adapter, s.map_mask, s.read_map);
  RealModeMemory& general = m.memory;
  switch (s.op) {
    case Op::MOVE: general.RealModeMemory::MoveBytes(s.from, s.to, s.count); break;
    case Op::FILL_BYTES:
      general.RealModeMemory::FillBytes(s.to, static_cast<uint8_t>(s.value), s.count);
      break;
    case Op::FILL_WORDS: general.RealModeMemory::FillWords(s.to, s.value, s.count); break;
    case Op::STORE: {
      const std::vector<uint8_t> bytes = StoreBytesOf(s);
      for (uint16_t k = 0; k < s.count; ++k)
        m.memory.WriteByte({s.to.segment, static_cast<uint16_t>(s.to.offset + k)}, bytes[k]);
      break;
    }
    case Op::LOAD:
      loaded.assign(s.count, 0);
      for (uint16_t k = 0; k < s.count; ++k)
        loaded[k] = m.memory.ReadByte({s.from.segment, static_cast<uint16_t>(s.from.offset + k)});
      break;
  }
}

// Where two machines first differ, or "" when they agree.
std::string FirstDifference(Machine& a, Machine& b) {
  const uint8_t* x = a.memory.Base();
  const uint8_t* y = b.memory.Base();
  if (memcmp(x, y, MemoryModel::STORAGE_BYTES) != 0) {
    uint32_t k = 0;
    while (x[k] == y[k]) ++k;
    std::ostringstream s;
    s << std::hex << "memory at " << k << ": " << int{x[k]} << " against " << int{y[k]};
    return s.str();
  }
  for (int plane = 0; plane < 4; ++plane) {
    const uint8_t* p = a.adapter.Plane(plane);
    const uint8_t* q = b.adapter.Plane(plane);
    if (memcmp(p, q, AdapterModel::PLANE_BYTES) != 0) {
      uint32_t k = 0;
      while (p[k] == q[k]) ++k;
      std::ostringstream s;
      s << std::hex << "plane " << plane << " at " << k << ": " << int{p[k]} << " against "
        << int{q[k]};
      return s.str();
    }
  }
  return "";
}

void Randomise(Machine& m, uint32_t seed) {
  std::mt19937 random(seed);
  for (uint32_t k = 0; k < MemoryModel::STORAGE_BYTES; ++k)
    m.memory.Base()[k] = static_cast<uint8_t>(random());
  for (int plane = 0; plane < 4; ++plane) {
    for (uint32_t k = 0; k < AdapterModel::PLANE_BYTES; ++k)
      m.adapter.MutablePlane(plane)[k] = static_cast<uint8_t>(random());
  }
}

class BlockOperations : public ::testing::TestWithParam<bool> {};

TEST_P(BlockOperations, LeaveExactlyWhatTheByteLoopsLeave) {
  const bool window = GetParam();
  auto block = std::make_unique<Machine>();
  auto bytes = std::make_unique<Machine>();
  if (window) {
    block->memory.AttachDisplay(&block->adapter);
    bytes->memory.AttachDisplay(&bytes->adapter);
  }
  Randomise(*block, 1);
  Randomise(*bytes, 1);
  StepMaker maker(window ? 2 : 3);
  std::vector<uint8_t> loaded_block, loaded_bytes;
  for (int n = 0; n < 2500; ++n) {
    const Step s = maker.Next();
    RunBlock(*block, s, loaded_block);
    RunBytes(*bytes, s, loaded_bytes);
    const std::string difference = FirstDifference(*block, *bytes);
    ASSERT_EQ(difference, "") << "step " << n << ": " << s.Describe();
    if (s.op == Op::LOAD) {
      ASSERT_EQ(loaded_block, loaded_bytes) << "step " << n << ": " << s.Describe();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Display, BlockOperations, ::testing::Values(true, false),
                         [](const auto& i) {
                           return i.param ? "window_attached" : "plain_storage";
                         });

// The same steps with no pointer into the storage handed out until the end, so that word
// fills of whole pages are only noted and every later step meets pages still to be stored:
// reads, moves out of them and into them, stores and fills over part of them. The reference
// takes its pointer first, which makes it store each fill at once.
TEST(DeferredFills, LeaveExactlyWhatTheByteLoopsLeave) {
  auto block = std::make_unique<Machine>();
  auto bytes = std::make_unique<Machine>();
  Randomise(*bytes, 4);
  // No step reaches the storage past 1 MB, and no store can set it.
  memset(bytes->memory.Base() + MemoryModel::SPACE_BYTES, 0,
         MemoryModel::STORAGE_BYTES - MemoryModel::SPACE_BYTES);
  bytes->memory.AttachDisplay(&bytes->adapter);
  // The same start through the model's own stores, the window's storage included.
  const uint8_t* start = bytes->memory.Base();
  for (uint32_t k = 0; k < MemoryModel::SPACE_BYTES; k += 0x8000) {
    block->memory.StoreBytes({static_cast<uint16_t>(k >> 4), 0}, start + k, 0x8000);
  }
  block->memory.AttachDisplay(&block->adapter);
  for (int plane = 0; plane < 4; ++plane) {
    memcpy(block->adapter.MutablePlane(plane), bytes->adapter.Plane(plane),
           AdapterModel::PLANE_BYTES);
  }
  StepMaker maker(5);
  std::vector<uint8_t> loaded_block, loaded_bytes;
  for (int n = 0; n < 2500; ++n) {
    const Step s = maker.Next();
    RunBlock(*block, s, loaded_block);
    RunBytes(*bytes, s, loaded_bytes);
    if (s.op == Op::LOAD) {
      ASSERT_EQ(loaded_block, loaded_bytes) << "step " << n << ": " << s.Describe();
    }
    // A few single bytes now and then, which store only the pages they fall in.
    for (int probe = 0; probe < 4; ++probe) {
      const FarAddress a{static_cast<uint16_t>(maker.Pick(0x10000)),
                         static_cast<uint16_t>(maker.Pick(0x10000))};
      ASSERT_EQ(block->memory.ReadByte(a), bytes->memory.ReadByte(a))
          << "step " << n << ", byte at " << std::hex << a.segment << ':' << a.offset;
    }
  }
  ASSERT_EQ(FirstDifference(*block, *bytes), "");
}

// Hand-derived cases of the window, where the read plane is also a written one.
TEST(DisplayBlocks, AMoveUpWithinTheReadPlaneRepeatsItsFirstBytes) {
  Machine m;
  m.memory.AttachDisplay(&m.adapter);
  const char* text = "ABCDEFGH";
  for (int k = 0; k < 8; ++k) m.adapter.MutablePlane(2)[0x100 + k] = static_cast<uint8_t>(text[k]);
  SelectPlanes(m.adapter, 0x05, 2);  // write planes 0 and 2, read plane 2
  m.memory.MoveBytes({0xA000, 0x100}, {0xA000, 0x103}, 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.adapter.Plane(2)) + 0x100, 11),
            "ABCABCABCAB");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.adapter.Plane(0)) + 0x103, 8), "ABCABCAB");
  EXPECT_EQ(m.adapter.Plane(1)[0x103], 0);
}

TEST(DisplayBlocks, AFillAcrossTheWindowsEndReachesPlanesThenMemory) {
  Machine m;
  m.memory.AttachDisplay(&m.adapter);
  SelectPlanes(m.adapter, 0x08, 0);
  m.memory.FillWords({0xAFFF, 0x000E}, 0x2211, 2);  // AFFFEh, AFFFFh, then B0000h, B0001h
  EXPECT_EQ(m.adapter.Plane(3)[0xFFFE], 0x11);
  EXPECT_EQ(m.adapter.Plane(3)[0xFFFF], 0x22);
  EXPECT_EQ(m.adapter.Plane(0)[0xFFFF], 0x00);
  EXPECT_EQ(m.memory.Base()[0xB0000], 0x11);
  EXPECT_EQ(m.memory.Base()[0xB0001], 0x22);
  EXPECT_EQ(m.memory.Base()[0xAFFFF], 0x00) << "the storage under the window stays untouched";
}

// A mode set clears only the part of the planes that something may have drawn on, so each way
// of drawing has to count; the last byte of the window is the part least often drawn.
TEST(DisplayBlocks, AModeSetClearsWhatEveryWayOfDrawingReached) {
  struct Drawing {
    const char* name;
    void (*draw)(MemoryModel&);
  };
  const Drawing drawings[] = {
      {"byte",
       [](MemoryModel& m) {
         m.WriteByte({0xA000, 0xFFFF}, 0x5A);
       }},
      {"fill",
       [](MemoryModel& m) {
         m.FillBytes({0xAFFF, 0x000F}, 0x5A, 1);
       }},
      {"word_fill",
       [](MemoryModel& m) {
         m.FillWords({0xA000, 0xFFFE}, 0x5A5A, 1);
       }},
      {"move",
       [](MemoryModel& m) {
         m.MoveBytes({0x2000, 0}, {0xA000, 0xFFFF}, 1);
       }},
      {"store",
       [](MemoryModel& m) {
         const uint8_t b = 0x5A;
         m.StoreBytes({0xA000, 0xFFFF}, &b, 1);
       }},
  };
  for (const Drawing& d : drawings) {
    Machine m;
    m.memory.AttachDisplay(&m.adapter);
    m.memory.WriteByte({0x2000, 0}, 0x5A);
    InterruptRegisters regs{};
    regs.ax = MODE_EGA_640X350;
    m.adapter.VideoBios(regs);  // one clear first, so that nothing counts as drawn yet
    d.draw(m.memory);
    EXPECT_EQ(m.adapter.Plane(3)[0xFFFF], 0x5A) << d.name;
    m.adapter.VideoBios(regs);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(m.adapter.Plane(k)[0xFFFF], 0) << d.name << ", plane " << k;
  }
}

// A clear of every plane from the start leaves nothing drawn, so that what is drawn after it is
// all a mode set has to clear; a clear that spares a plane leaves that plane's drawing.
TEST(DisplayBlocks, AClearLeavesNothingDrawnOnlyWhenItReachesEveryPlane) {
  for (uint8_t mask : {0x0F, 0x07}) {
    SCOPED_TRACE(int(mask));
    Machine m;
    m.memory.AttachDisplay(&m.adapter);
    InterruptRegisters regs{};
    regs.ax = MODE_EGA_640X350;
    m.adapter.VideoBios(regs);
    m.memory.FillBytes({0xA000, 0x1000}, 0x5A, 16);  // every plane: the mode set enables all
    m.adapter.OutByte(SEQUENCER_INDEX_PORT, SEQUENCER_MAP_MASK);
    m.adapter.OutByte(SEQUENCER_DATA_PORT, mask);
    m.memory.FillBytes({0xA000, 0}, 0, 0x2000);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(m.adapter.Plane(k)[0x1000], (mask >> k & 1) ? 0 : 0x5A) << "plane " << k;
    m.adapter.OutByte(SEQUENCER_DATA_PORT, 0x0F);
    m.memory.WriteByte({0xA000, 0x8000}, 0x33);
    m.adapter.VideoBios(regs);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(m.adapter.Plane(k)[0x1000], 0) << "plane " << k;
      EXPECT_EQ(m.adapter.Plane(k)[0x8000], 0) << "plane " << k;
    }
  }
}

}  // namespace
}  // namespace kra::test
