// SPDX-License-Identifier: MIT
// The run time's byte statements over the DOS model: every byte of a file in order across the
// read buffer's refills, the end flag, and seeks.
#include <gtest/gtest.h>

#include "convert_fixture.h"

namespace kra::test {
namespace {

uint8_t FileByte(size_t i) { return static_cast<uint8_t>(i * 7 + 3 + (i >> 9)); }

// Two whole read buffers and an odd part of a third.
constexpr size_t DATA_SIZE = 2 * Runtime::FILE_BUFFER_BYTES + 77;

// DATA.BIN of DATA_SIZE bytes of FileByte, opened for the byte statements.
uint16_t OpenDataFile(Machine& m) {
  std::vector<uint8_t> bytes(DATA_SIZE);
  for (size_t i = 0; i < DATA_SIZE; ++i) bytes[i] = FileByte(i);
  WriteBytes(m.File("DATA.BIN"), bytes);
  const char name[] = "DATA.BIN";
  return m.runtime->OpenBytes(Text{8, name}, MODULE_KRACONV);
}

TEST(ByteStatements, HandOutEveryByteThenZeroWithTheEndFlagAndSeekAnywhere) {
  Machine m;
  const size_t size = DATA_SIZE;
  const uint16_t file = OpenDataFile(m);
  Runtime& rt = *m.runtime;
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

// Reads of many bytes, mixed with reads of one, from odd positions: the same bytes in the same
// order as single reads, pieces that end at the read buffer's edges, and none at the end.
TEST(ByteStatements, ReadsOfManyBytesGiveWhatSingleReadsWould) {
  Machine m;
  const size_t size = DATA_SIZE;
  const uint16_t file = OpenDataFile(m);
  Runtime& rt = *m.runtime;
  // The last start leaves fewer bytes than a look-ahead holds in the one refill of the buffer.
  for (uint32_t start : {0u, 1u, 63u, 511u, static_cast<uint32_t>(size - 10)}) {
    SCOPED_TRACE(start);
    rt.SeekBytes(file, start, MODULE_KRACONV);
    size_t at = start;
    // Counts of 0, 1 and odd ones between single reads shift the pieces against the buffer.
    const uint16_t counts[] = {256, 3, 0, 1, 511, 7, 64, 2};
    for (int k = 0; at < size; ++k) {
      if (k % 3 == 2) {
        ASSERT_EQ(rt.ReadByte(file, MODULE_KRACONV), FileByte(at)) << at;
        ++at;
        continue;
      }
      const uint16_t want = counts[k % 8];
      uint8_t got[512];
      const uint16_t n = rt.ReadBytes(file, got, want, MODULE_KRACONV);
      ASSERT_LE(n, want);
      ASSERT_TRUE(n > 0 || want == 0) << at;
      // A piece stops short only at the end of the buffer (read from the seek on) or the file.
      if (n < want && at + n < size) {
        ASSERT_EQ((at + n - start) % Runtime::FILE_BUFFER_BYTES, 0u) << at;
      }
      for (uint16_t i = 0; i < n; ++i) ASSERT_EQ(got[i], FileByte(at + i)) << at + i;
      at += n;
      ASSERT_FALSE(rt.AtEnd(file));
    }
    uint8_t got[8];
    EXPECT_EQ(rt.ReadBytes(file, got, 8, MODULE_KRACONV), 0);
    EXPECT_TRUE(rt.AtEnd(file));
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

// Every DOS error code that the run time maps, through the open of a byte file as the PCX
// reader makes it: the fatal report names the run-time error; a code without an entry of its
// own is a device I/O error.
TEST(RunTimeErrors, EachDosErrorEndsTheProgramWithItsRunTimeError) {
  struct Case {
    const char* name;
    uint16_t dos_error;
    const char* report;
  };
  const Case cases[] = {
      {"file_not_found", DOS_FILE_NOT_FOUND, "Error 53 occurred in module KRACONV "},
      {"path_not_found", DOS_PATH_NOT_FOUND, "Error 76 occurred in module KRACONV "},
      {"too_many_open_files", DOS_TOO_MANY_OPEN_FILES, "Error 67 occurred in module KRACONV "},
      {"access_denied", DOS_ACCESS_DENIED, "Error 75 occurred in module KRACONV "},
      {"invalid_handle", DOS_INVALID_HANDLE, "Error 52 occurred in module KRACONV "},
      {"memory_blocks_destroyed", DOS_MCB_DESTROYED, "Error 07 occurred in module KRACONV "},
      {"insufficient_memory", DOS_INSUFFICIENT_MEMORY, "Error 07 occurred in module KRACONV "},
      {"invalid_access_code", DOS_INVALID_ACCESS_CODE, "Error 54 occurred in module KRACONV "},
      {"invalid_drive", DOS_INVALID_DRIVE, "Error 68 occurred in module KRACONV "},
      {"invalid_function", DOS_INVALID_FUNCTION, "Error 57 occurred in module KRACONV "},
      {"general_failure", 31, "Error 57 occurred in module KRACONV "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    WriteBytes(m.File("PIC.PCX"), std::vector<uint8_t>(200, 1));
    m.dos->Faults().open_error = c.dos_error;
    const char name[] = "PIC.PCX";
    try {
      m.runtime->OpenBytes(Text{7, name}, MODULE_KRACONV);
      ADD_FAILURE() << "the open went on after DOS refused it";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.status, 255);
    }
    EXPECT_EQ(m.Console().rfind(std::string("\n") + c.report, 0), 0u) << m.Console();
  }
}

}  // namespace
}  // namespace kra::test
