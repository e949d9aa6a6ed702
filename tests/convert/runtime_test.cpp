// The run time's byte statements over the DOS model: every byte of a file in order across the
// read buffer's refills, the end flag, and seeks.
#include <gtest/gtest.h>

#include "convert_fixture.h"

namespace kra::test {
namespace {

uint8_t FileByte(size_t i) { return static_cast<uint8_t>(i * 7 + 3 + (i >> 9)); }

TEST(ByteStatements, HandOutEveryByteThenZeroWithTheEndFlagAndSeekAnywhere) {
  Machine m;
  // Two whole read buffers and an odd part of a third.
  const size_t size = 2 * Runtime::FILE_BUFFER_BYTES + 77;
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = FileByte(i);
  WriteBytes(m.File("DATA.BIN"), bytes);

  Runtime& rt = *m.runtime;
  const char name[] = "DATA.BIN";
  const uint16_t file = rt.OpenBytes(Text{8, name}, MODULE_KRACONV);
  for (size_t i = 0; i < size; ++i) {
    ASSERT_EQ(rt.ReadByte(file, MODULE_KRACONV), FileByte(i)) << i;
    ASSERT_FALSE(rt.AtEnd(file)) << i;
  }
  EXPECT_EQ(rt.ReadByte(file, MODULE_KRACONV), 0);
  EXPECT_TRUE(rt.AtEnd(file));
  EXPECT_EQ(rt.ReadByte(file, MODULE_KRACONV), 0);
  EXPECT_TRUE(rt.AtEnd(file));

  struct Seek {
    uint32_t offset;
    int reads;
  };
  // Odd offsets, the buffer's edge, the last byte and past the end.
  for (Seek s : {Seek{511, 3}, Seek{1, 70}, Seek{size - 1, 1}, Seek{size - 11, 15}, Seek{0, 1}}) {
    rt.SeekBytes(file, s.offset, MODULE_KRACONV);
    EXPECT_FALSE(rt.AtEnd(file));
    for (int k = 0; k < s.reads; ++k) {
      const size_t at = s.offset + k;
      const uint8_t want = at < size ? FileByte(at) : 0;
      ASSERT_EQ(rt.ReadByte(file, MODULE_KRACONV), want) << s.offset << "+" << k;
      ASSERT_EQ(rt.AtEnd(file), at >= size) << s.offset << "+" << k;
    }
  }
  rt.CloseAll();
}

TEST(ByteStatements, AClosedFileIsABadFileNumberEvenWithBytesLeftInItsBuffer) {
  Machine m;
  WriteBytes(m.File("DATA.BIN"), std::vector<uint8_t>(300, 0x41));
  Runtime& rt = *m.runtime;
  const char name[] = "DATA.BIN";
  const uint16_t file = rt.OpenBytes(Text{8, name}, MODULE_KRACONV);
  ASSERT_EQ(rt.ReadByte(file, MODULE_KRACONV), 0x41);
  rt.CloseAll();
  try {
    rt.ReadByte(file, MODULE_KRACONV);
    FAIL() << "the read of a closed file returned";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 255);
  }
  EXPECT_NE(m.Console().find("Error 52 occurred in module KRACONV "), std::string::npos)
      << m.Console();
}

}  // namespace
}  // namespace kra::test
