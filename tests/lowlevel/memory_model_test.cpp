// SPDX-License-Identifier: MIT
// The real-mode memory model: segment:offset arithmetic, the display window, and the word view
// that the codec reads plane buffers through.
#include "lowlevel/host/memory_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "lowlevel/host/adapter_model.h"

namespace kra::test {
namespace {

TEST(MemoryModel, SegmentAndOffsetNameOneLinearByte) {
  MemoryModel memory;
  memory.WriteByte({0x1234, 0x0005}, 0x77);
  EXPECT_EQ(memory.ReadByte({0x1000, 0x2345}), 0x77);
  EXPECT_EQ(memory.Base()[0x12345], 0x77);
  memory.WriteByte({0xFFFF, 0x0010}, 0x66);  // past 1 MB wraps to 0, A20 closed
  EXPECT_EQ(memory.ReadByte({0, 0}), 0x66);
  memory.WriteWord({0x2000, 0xFFFF}, 0xBBAA);
  EXPECT_EQ(memory.ReadByte({0x2000, 0xFFFF}), 0xAA);
  EXPECT_EQ(memory.ReadByte({0x2000, 0x0000}), 0xBB) << "the second byte wraps within the segment";
}

TEST(MemoryModel, WordsAtIsTheSameMemoryLowByteFirst) {
  MemoryModel memory;
  uint16_t* words = memory.WordsAt(0x3000);
  words[1] = 0x1234;
  EXPECT_EQ(memory.ReadByte({0x3000, 2}), 0x34);
  EXPECT_EQ(memory.ReadByte({0x3000, 3}), 0x12);
  memory.WriteByte({0x3000, 4}, 0xCD);
  memory.WriteByte({0x3000, 5}, 0xAB);
  EXPECT_EQ(words[2], 0xABCD);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(memory.Base()) % 4096, 0u);
}

TEST(MemoryModel, TheDisplayWindowReachesThePlanes) {
  MemoryModel memory;
  AdapterModel adapter(AdapterFlavour::EGA, memory);
  memory.WriteByte({0xA000, 0x10}, 0x11);
  EXPECT_EQ(memory.Base()[0xA0010], 0x11) << "plain storage until a window is attached";
  memory.AttachDisplay(&adapter);
  memory.WriteByte({0xA000, 0x10}, 0x22);
  memory.WriteByte({0xAFFF, 0x0F}, 0x33);  // the window's last byte
  memory.WriteByte({0xB000, 0x00}, 0x44);  // past it
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(adapter.Plane(k)[0x10], 0x22);
    EXPECT_EQ(adapter.Plane(k)[0xFFFF], 0x33);
  }
  EXPECT_EQ(memory.Base()[0xA0010], 0x11);
  EXPECT_EQ(memory.Base()[0xB0000], 0x44);
  adapter.MutablePlane(0)[0x10] = 0x99;
  EXPECT_EQ(memory.ReadByte({0xA001, 0}), 0x99);
}

// The text mode set fills the 32 KB text buffer with blanks in light grey (20h, 07h), which the
// storage holds only once something reaches them: each way of reaching them finds the fill,
// across a page edge (B8FFFh, B9000h) and at the buffer's last byte.
TEST(MemoryModel, TheTextBufferReadsAsTheModeSetFilledItEveryWay) {
  struct Way {
    const char* name;
    // The bytes at B800h:0FFEh-1001h and B800h:7FFFh.
    std::vector<uint8_t> (*read)(MemoryModel&, AdapterModel&);
  };
  const Way ways[] = {
      {"bytes",
       [](MemoryModel& m, AdapterModel&) {
         return std::vector<uint8_t>{m.ReadByte({0xB800, 0x0FFE}), m.ReadByte({0xB800, 0x0FFF}),
                                     m.ReadByte({0xB800, 0x1000}), m.ReadByte({0xB800, 0x1001}),
                                     m.ReadByte({0xB800, 0x7FFF})};
       }},
      {"word",
       [](MemoryModel& m, AdapterModel&) {
         const uint16_t a = m.ReadWord({0xB800, 0x0FFE});
         const uint16_t b = m.ReadWord({0xB800, 0x1000});
         return std::vector<uint8_t>{uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8),
                                     uint8_t(m.ReadWord({0xB800, 0x7FFE}) >> 8)};
       }},
      {"load",
       [](MemoryModel& m, AdapterModel&) {
         std::vector<uint8_t> out(5);
         m.LoadBytes({0xB800, 0x0FFE}, out.data(), 4);
         m.LoadBytes({0xB800, 0x7FFF}, out.data() + 4, 1);
         return out;
       }},
      {"move_to_memory",
       [](MemoryModel& m, AdapterModel&) {
         m.MoveBytes({0xB800, 0x0FFE}, {0x3000, 0}, 4);
         m.MoveBytes({0xB800, 0x7FFF}, {0x3000, 4}, 1);
         return std::vector<uint8_t>(m.Base() + 0x30000, m.Base() + 0x30005);
       }},
      {"move_to_display",
       [](MemoryModel& m, AdapterModel& a) {
         m.MoveBytes({0xB800, 0x0FFE}, {0xA000, 0}, 4);
         m.MoveBytes({0xB800, 0x7FFF}, {0xA000, 4}, 1);
         return std::vector<uint8_t>(a.Plane(2), a.Plane(2) + 5);
       }},
      {"plain_bytes",
       [](MemoryModel& m, AdapterModel&) {
         const uint8_t* p = m.PlainBytes({0xB800, 0x0FFE}, 4, false);
         const uint8_t* q = m.PlainBytes({0xB800, 0x7FFF}, 1, false);
         return std::vector<uint8_t>{p[0], p[1], p[2], p[3], q[0]};
       }},
      {"words_at",
       [](MemoryModel& m, AdapterModel&) {
         const uint16_t* w = m.WordsAt(0xB800);
         return std::vector<uint8_t>{uint8_t(w[0x7FF]), uint8_t(w[0x7FF] >> 8), uint8_t(w[0x800]),
                                     uint8_t(w[0x800] >> 8), uint8_t(w[0x3FFF] >> 8)};
       }},
      {"base",
       [](MemoryModel& m, AdapterModel&) {
         const uint8_t* b = m.Base();
         return std::vector<uint8_t>{b[0xB8FFE], b[0xB8FFF], b[0xB9000], b[0xB9001], b[0xBFFFF]};
       }},
  };
  const std::vector<uint8_t> blanks = {0x20, 0x07, 0x20, 0x07, 0x07};
  for (const Way& way : ways) {
    MemoryModel memory;
    AdapterModel adapter(AdapterFlavour::VGA, memory);
    memory.AttachDisplay(&adapter);
    EXPECT_EQ(way.read(memory, adapter), blanks) << way.name;
  }
}

// What is written into the filled buffer keeps the fill around it, and a mode set fills again
// what a pointer handed out earlier reaches.
TEST(MemoryModel, TheTextBufferKeepsItsFillAroundWritesAndRefillsUnderPointers) {
  MemoryModel memory;
  AdapterModel adapter(AdapterFlavour::VGA, memory);
  memory.AttachDisplay(&adapter);
  memory.WriteByte({0xB800, 0x2001}, 0x4F);
  const uint8_t stored[] = {'K', 0x1E};
  memory.StoreBytes({0xB800, 0x5FFF}, stored, 2);
  const uint8_t* b = memory.Base();
  EXPECT_EQ(std::vector<uint8_t>(b + 0xBA000, b + 0xBA004),
            (std::vector<uint8_t>{0x20, 0x4F, 0x20, 0x07}));
  EXPECT_EQ(std::vector<uint8_t>(b + 0xBDFFE, b + 0xBE002),
            (std::vector<uint8_t>{0x20, 'K', 0x1E, 0x07}));

  uint16_t* words = memory.WordsAt(0xB800);
  words[5] = 0x1234;
  InterruptRegisters regs{};
  regs.ax = MODE_TEXT_80X25;
  adapter.VideoBios(regs);
  EXPECT_EQ(words[5], 0x0720);
  EXPECT_EQ(words[0x3000], 0x0720);
}

// A word fill that starts on an odd address: whole pages inside it take the pattern from the
// byte that falls on their first address, the partial pages at both ends are stored at once,
// and nothing past the fill changes.
TEST(MemoryModel, AWordFillFromAnOddAddressKeepsItsStepOverWholePages) {
  MemoryModel memory;
  memory.FillWords({0x3000, 1}, 0xBBAA, 0x3000);  // 30001h to 36000h
  std::vector<uint8_t> seen(8);
  memory.LoadBytes({0x3000, 0x0FFE}, seen.data(), 4);      // 30FFEh-31001h
  memory.LoadBytes({0x3000, 0x5FFE}, seen.data() + 4, 4);  // 35FFEh-36001h
  EXPECT_EQ(seen, (std::vector<uint8_t>{0xBB, 0xAA, 0xBB, 0xAA, 0xBB, 0xAA, 0xBB, 0x00}));
  EXPECT_EQ(memory.ReadByte({0x3000, 0}), 0x00);
  EXPECT_EQ(memory.ReadByte({0x3000, 1}), 0xAA);
  EXPECT_EQ(memory.Base()[0x33000], 0xBB);
}

}  // namespace
}  // namespace kra::test
