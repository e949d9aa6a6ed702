// SPDX-License-Identifier: MIT
// The real-mode memory model: segment:offset arithmetic, the display window, and the word view
// that the codec reads plane buffers through.
#include "lowlevel/host/memory_model.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kra::test
