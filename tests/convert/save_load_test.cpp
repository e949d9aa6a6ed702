// SPDX-License-Identifier: MIT
// KRASAVE and KRALOAD over the models: the bytes of the image file, its names, its palette
// block, and the screen that a load rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "codec/memory_source.h"
#include "convert_fixture.h"
#include "lowlevel/services.h"

namespace kra::test {
namespace {

kra::Text AsText(const std::string& s) {
  return kra::Text{static_cast<uint16_t>(s.size()), s.data()};
}

void Save(Machine& m, const std::string& base) { KRASAVE(*m.converter, AsText(base)); }
void LoadBack(Machine& m, const std::string& base, int16_t blank_flag) {
  KRALOAD(*m.converter, AsText(base), blank_flag);
}

// The palette block of the graphics mode's standard palette, by hand: registers 0 to 15, the
// overscan register 0, and 31 zero bytes.
std::vector<uint8_t> StandardPaletteBlock() {
  std::vector<uint8_t> block = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
  block.resize(48, 0);
  return block;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<uint8_t> END_MARK = {0x0F, 0x27};  // 9999, low byte first

TEST(ScreenSaver, ClearedScreenGivesFiftySixBytes) {
  Machine m;
  m.ClearedGraphicsScreen();
  Save(m, "PIC");
  std::vector<uint8_t> want = StandardPaletteBlock();
  for (int k = 0; k < 4; ++k) want = Concat(want, END_MARK);
  EXPECT_EQ(ReadBytes(m.File("PIC.kra")), want);
  // It leaves the read map select at plane 3.
  EXPECT_EQ(m.adapter->ReadMapSelect(), 3);
}

TEST(ScreenSaver, WritesEachPlaneInDisplayOrderWithSubstitutes) {
  Machine m;
  m.ClearedGraphicsScreen();
  // Plane 1: word 1 = 3E89h (a zero-run mark value), so it is written as 3E87h. Plane 2: the
  // first pixel only, word 1 = 0080h. Plane 3: word 2 = 270Fh (the end mark value), so word 1
  // is 0 and 270Eh follows.
  m.adapter->MutablePlane(1)[0] = 0x89;
  m.adapter->MutablePlane(1)[1] = 0x3E;
  m.adapter->MutablePlane(2)[0] = 0x80;
  m.adapter->MutablePlane(3)[2] = 0x0F;
  m.adapter->MutablePlane(3)[3] = 0x27;
  // A byte past the screen's 28000 bytes is not part of the plane.
  m.adapter->MutablePlane(0)[28000] = 0xFF;
  Save(m, "PIC");
  std::vector<uint8_t> want = StandardPaletteBlock();
  want = Concat(want, END_MARK);
  want = Concat(want, {0x87, 0x3E, 0x0F, 0x27});
  want = Concat(want, {0x80, 0x00, 0x0F, 0x27});
  want = Concat(want, {0x00, 0x00, 0x0E, 0x27, 0x0F, 0x27});
  EXPECT_EQ(ReadBytes(m.File("PIC.kra")), want);
}

TEST(ScreenSaver, PaletteBlockHoldsThePictureRegisters) {
  Machine m;
  m.ClearedGraphicsScreen();
  // Registers as a picture's palette would set them, and an overscan colour.
  uint8_t regs[17] = {0x3F, 0x00, 0x14, 0x38, 0x01, 0x02, 0x04, 0x20, 0x10,
                      0x08, 0x24, 0x12, 0x09, 0x3E, 0x07, 0x2A, 0x05};
  uint16_t block = m.runtime->MakeArray(9, MODULE_KRACONV);
  for (uint16_t i = 0; i < 17; ++i) m.memory->WriteByte({block, i}, regs[i]);
  InterruptRegisters r = {};
  r.ax = 0x1002;
  r.es = block;
  r.ds = KEEP_SEGMENT;
  VideoBiosCall(*m.platform, r);
  Save(m, "PIC");
  std::vector<uint8_t> file = ReadBytes(m.File("PIC.kra"));
  ASSERT_EQ(file.size(), 56u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(file[i], regs[i]) << i;
  for (int i = 17; i < 48; ++i) EXPECT_EQ(file[i], 0) << i;
}

// The names in the folder, as the host has them.
std::vector<std::string> FolderNames(const Machine& m) {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(m.folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ScreenSaver, ReplacesAnExistingFileRatherThanAppending) {
  Machine m;
  WriteBytes(m.File("PIC.KRA"), std::vector<uint8_t>(120000, 0x77));
  m.ClearedGraphicsScreen();
  Save(m, "PIC");
  // The existing file, found whatever its case, is the one replaced, and nothing else is left.
  std::optional<std::filesystem::path> image = m.dos->HostPath("pic.kra");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(ReadBytes(*image).size(), 56u);
  EXPECT_EQ(FolderNames(m).size(), 1u);
}

// The save writes into a file of a name that no file has: whatever else the folder holds, a
// file that an older save would have used for itself included, stays as it was.
TEST(ScreenSaver, TouchesNoFileButTheImageFile) {
  for (bool create_refused : {false, true}) {
    SCOPED_TRACE(create_refused);
    Machine m;
    WriteBytes(m.File("PIC.KR$"), std::vector<uint8_t>(120000, 0x77));
    m.ClearedGraphicsScreen();
    if (create_refused) {
      m.dos->Faults().name_pattern = "????????";
      m.dos->Faults().create_error = DOS_ACCESS_DENIED;
      try {
        Save(m, "PIC");
        ADD_FAILURE() << "saved without a file of its own";
      } catch (const ProgramExit& e) {
        EXPECT_EQ(e.status, 255);
      }
      EXPECT_NE(m.Console().find("Error 75 occurred in module KRASAVE "), std::string::npos)
          << m.Console();
      EXPECT_EQ(FolderNames(m), std::vector<std::string>{"PIC.KR$"});
    } else {
      Save(m, "PIC");
      EXPECT_EQ(FolderNames(m), (std::vector<std::string>{"PIC.KR$", "PIC.kra"}));
      EXPECT_EQ(ReadBytes(m.File("PIC.kra")).size(), 56u);
    }
    EXPECT_EQ(ReadBytes(m.File("PIC.KR$")), std::vector<uint8_t>(120000, 0x77));
  }
}

TEST(ScreenSaver, NameTooLongForDosEndsTheProgramAndWritesNothing) {
  Machine m;
  m.ClearedGraphicsScreen();
  Save(m, std::string(60, 'B'));  // exactly 64 characters with ".kra"
  EXPECT_EQ(ReadBytes(m.File(std::string(60, 'B') + ".kra")).size(), 56u);
  try {
    Save(m, std::string(61, 'A'));  // 65
    ADD_FAILURE() << "saved under a name DOS does not take";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 255);
  }
  EXPECT_NE(m.Console().find("Error 64 occurred in module KRASAVE "), std::string::npos)
      << m.Console();
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(m.folder)) files += entry.exists();
  EXPECT_EQ(files, 1);
}

// A screen with something in every plane: noise (literals), runs of zero and of FFh words,
// and plane words equal to the mark values.
void DrawBusyScreen(Machine& m) {
  uint32_t seed = 12345;
  for (int k = 0; k < 4; ++k) {
    uint8_t* plane = m.adapter->MutablePlane(k);
    for (int o = 0; o < 28000; ++o) {
      seed = seed * 1103515245u + 12345u;
      int band = (o / 80 + k * 7) % 50;
      plane[o] = band < 10   ? static_cast<uint8_t>(seed >> 16)
                 : band < 20 ? 0xFF
                 : band < 30 ? 0
                             : static_cast<uint8_t>(o * (k + 1));
    }
  }
  // 16009, 16008 and 9999 at known places in plane 2.
  uint8_t* p2 = m.adapter->MutablePlane(2);
  p2[1000] = 0x89;
  p2[1001] = 0x3E;
  p2[1002] = 0x88;
  p2[1003] = 0x3E;
  p2[1004] = 0x0F;
  p2[1005] = 0x27;
}

class Planes : public PlaneSink {
 public:
  std::vector<std::vector<uint16_t>> planes;
  void PlaneDone(uint16_t, PlaneWords words) override {
    planes.emplace_back(words.Data(), words.Data() + EGA_PLANE_WORDS);
  }
};

TEST(ScreenSaver, StreamsDecodeToTheScreen) {
  Machine m;
  m.ClearedGraphicsScreen();
  DrawBusyScreen(m);
  Save(m, "PIC");
  std::vector<uint8_t> file = ReadBytes(m.File("PIC.kra"));
  ASSERT_LE(file.size(), 112056u);
  // The codec's decoder, over the file in memory, stands as the reference for the streams.
  MemorySource source(file.data(), file.size());
  std::vector<uint16_t> read(READ_CHUNK_BYTES / 2), plane(EGA_PLANE_WORDS + 1);
  Planes got;
  DecodeReport report =
      DecodePlanes(source, PlaneWords(read.data()), PlaneWords(plane.data()), EGA_PLANE_WORDS, got);
  ASSERT_EQ(report.status, DecodeStatus::COMPLETE);
  EXPECT_EQ(report.end_offset, file.size());  // nothing after the fourth end mark
  ASSERT_EQ(got.planes.size(), 4u);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < EGA_PLANE_WORDS; ++j) {
      const uint8_t* screen = m.adapter->Plane(k);
      uint16_t w = static_cast<uint16_t>(screen[2 * j] | screen[2 * j + 1] << 8);
      if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) w = RUN_MARK_SUBSTITUTE;
      if (w == PLANE_END_MARK) w = PLANE_END_SUBSTITUTE;
      ASSERT_EQ(got.planes[k][j], w) << "plane " << k << " word " << j + 1;
    }
}

TEST(ScreenLoader, FiftySixByteFileClearsThePlanesAndSetsThePalette) {
  Machine m;
  m.ClearedGraphicsScreen();
  for (int k = 0; k < 4; ++k)
    for (int o = 0; o < 28000; ++o) m.adapter->MutablePlane(k)[o] = 0xA5;
  std::vector<uint8_t> file = {0x3F, 0x3E, 0x3D, 0x3C, 0x3B, 0x3A, 0x39, 0x38, 0x07,
                               0x14, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x11};
  file.resize(48, 0x99);  // bytes 17 to 47 are not registers
  for (int k = 0; k < 4; ++k) file = Concat(file, END_MARK);
  WriteBytes(m.File("pic.kra"), file);
  LoadBack(m, "PIC", 1);
  for (int k = 0; k < 4; ++k)
    for (int o = 0; o < 28000; ++o) ASSERT_EQ(m.adapter->Plane(k)[o], 0) << k << " " << o;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.adapter->PaletteRegister(i), file[i]) << i;
  EXPECT_EQ(m.adapter->Overscan(), 0x11);
  EXPECT_EQ(m.adapter->MapMask(), 8);
}

TEST(ScreenLoader, RebuildsASavedScreenThroughTheCaseBlindName) {
  Machine m;
  m.ClearedGraphicsScreen();
  DrawBusyScreen(m);
  std::vector<std::vector<uint8_t>> before;
  for (int k = 0; k < 4; ++k) before.emplace_back(m.adapter->Plane(k), m.adapter->Plane(k) + 28000);
  Save(m, "PIC");  // writes PIC.kra; the load opens PIC.Kra
  m.screen->Clear();
  LoadBack(m, "PIC", 1);
  // Plane words 16009 and 16008 come back as 16007, 9999 as 9998; nothing else changes.
  before[2][1000] = 0x87;
  before[2][1002] = 0x87;
  before[2][1004] = 0x0E;
  for (int k = 0; k < 4; ++k)
    for (int o = 0; o < 28000; ++o)
      ASSERT_EQ(m.adapter->Plane(k)[o], before[k][o]) << "plane " << k << " offset " << o;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.adapter->PaletteRegister(i), StandardPaletteBlock()[i]);
}

// A file whose plane 0 has a run mark as the last word of the first chunk: its count is the
// first word of the next chunk. Bytes after the fourth end mark are ignored.
TEST(ScreenLoader, RunMarkAtTheEndOfAChunkAndTrailingBytes) {
  Machine m;
  m.ClearedGraphicsScreen();
  std::vector<uint8_t> file(48, 0);
  auto word = [&file](uint16_t w) {
    file.push_back(static_cast<uint8_t>(w));
    file.push_back(static_cast<uint8_t>(w >> 8));
  };
  for (int j = 0; j < 8191; ++j) word(0x1111);  // chunk words 1 to 8191
  word(ONES_RUN_MARK);                          // chunk word 8192, file offset 48 + 16382
  word(100);                                    // word 1 of the next chunk
  word(0x2222);
  word(PLANE_END_MARK);
  for (int k = 1; k < 4; ++k) word(PLANE_END_MARK);
  for (int j = 0; j < 3000; ++j) word(0x4444);
  WriteBytes(m.File("PIC.KRA"), file);
  LoadBack(m, "PIC", 0);
  const uint8_t* p0 = m.adapter->Plane(0);
  auto at = [p0](int word_number) {
    return p0[2 * word_number - 2] | p0[2 * word_number - 1] << 8;
  };
  EXPECT_EQ(at(1), 0x1111);
  EXPECT_EQ(at(8191), 0x1111);
  EXPECT_EQ(at(8192), 0xFFFF);
  EXPECT_EQ(at(8291), 0xFFFF);
  EXPECT_EQ(at(8292), 0x2222);
  EXPECT_EQ(at(8293), 0);
  EXPECT_EQ(at(14000), 0);
  for (int k = 1; k < 4; ++k)
    for (int o = 0; o < 28000; ++o) ASSERT_EQ(m.adapter->Plane(k)[o], 0);
}

TEST(ScreenLoader, FileEndingEarlyDrawsTheFinishedPlanesAndSetsThePalette) {
  Machine m;
  m.ClearedGraphicsScreen();
  m.adapter->MutablePlane(1)[0] = 0x5A;
  std::vector<uint8_t> file(48, 0);
  file[3] = 0x2A;
  // Plane 0: one literal and the end mark. Plane 1: a literal, then the file ends.
  file = Concat(file, {0x34, 0x12, 0x0F, 0x27, 0x78, 0x56});
  WriteBytes(m.File("PIC.KRA"), file);
  LoadBack(m, "PIC", 1);
  EXPECT_EQ(m.adapter->Plane(0)[0], 0x34);
  EXPECT_EQ(m.adapter->Plane(0)[1], 0x12);
  EXPECT_EQ(m.adapter->Plane(1)[0], 0x5A);  // never handed over, so never drawn
  EXPECT_EQ(m.adapter->PaletteRegister(3), 0x2A);
}

// Watches display-memory writes and notes the palette in force at the first of them.
class PaletteAtFirstDisplayWrite final : public RealModeMemory {
 public:
  PaletteAtFirstDisplayWrite(MemoryModel& inner, AdapterModel& adapter)
      : inner_(inner), adapter_(adapter) {}
  std::vector<uint8_t> seen;
  uint8_t ReadByte(FarAddress a) override { return inner_.ReadByte(a); }
  void WriteByte(FarAddress a, uint8_t v) override {
    if (seen.empty() && a.segment == DISPLAY_SEGMENT)
      for (int i = 0; i < 16; ++i) seen.push_back(adapter_.PaletteRegister(i));
    inner_.WriteByte(a, v);
  }
  uint16_t OwnDataSegment() override { return inner_.OwnDataSegment(); }
  FarAddress ScratchByte() override { return inner_.ScratchByte(); }

 private:
  MemoryModel& inner_;
  AdapterModel& adapter_;
};

// Shorter than its palette block: the read brings all there is, which is no failure.
TEST(ScreenLoader, FileShorterThanThePaletteBlockSetsWhatItHolds) {
  Machine m;
  m.ClearedGraphicsScreen();
  m.adapter->MutablePlane(0)[0] = 0x5A;
  std::vector<uint8_t> file(20, 0x01);
  file[5] = 0x2A;
  WriteBytes(m.File("PIC.KRA"), file);
  LoadBack(m, "PIC", 1);
  EXPECT_EQ(m.adapter->PaletteRegister(5), 0x2A);
  EXPECT_EQ(m.adapter->Overscan(), 0x01);
  EXPECT_EQ(m.adapter->Plane(0)[0], 0x5A);
}

// A read that DOS refuses or that comes back short of what the file's length promises ends the
// test load with the fatal error report; the file and the run time's files are left alone.
TEST(ScreenLoader, AFailedOrShortReadEndsTheProgram) {
  struct Case {
    const char* name;
    uint16_t read_error;
    int64_t read_limit;
  };
  for (const Case& c :
       {Case{"refused", DOS_ACCESS_DENIED, -1}, Case{"short_palette_block", 0, 20},
        Case{"short_chunk", 0, 48 + 3000}, Case{"look_ahead_finds_nothing", 0, 48}}) {
    SCOPED_TRACE(c.name);
    Machine m;
    m.ClearedGraphicsScreen();
    DrawBusyScreen(m);
    Save(m, "PIC");
    const std::vector<uint8_t> saved = ReadBytes(m.File("PIC.kra"));
    m.screen->Clear();
    m.dos->Faults().read_error = c.read_error;
    m.dos->Faults().read_limit = c.read_limit;
    try {
      LoadBack(m, "PIC", 1);
      ADD_FAILURE() << "the load ended as if the file had been read";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.status, 255);
    }
    EXPECT_NE(m.Console().find("Error 57 occurred in module KRALOAD "), std::string::npos)
        << m.Console();
    EXPECT_EQ(ReadBytes(m.File("PIC.kra")), saved);
  }
}

// The loader makes its arrays in the order palette block, plane, read buffer. With room for
// the first two and one paragraph short of the third the program ends with error 7 in KRALOAD
// before it draws anything; one paragraph more and the same file loads.
TEST(ScreenLoader, NoRoomForTheReadBufferEndsTheProgramOutOfMemory) {
  constexpr uint16_t PALETTE_PARAGRAPHS = 4;   // 25 words
  constexpr uint16_t PLANE_PARAGRAPHS = 1751;  // 14001 words
  constexpr uint16_t READ_PARAGRAPHS = 1024;   // 16384 bytes
  constexpr uint16_t HEADER_PARAGRAPHS = 1;    // the memory control block before each block
  for (bool room_for_the_read_buffer : {false, true}) {
    SCOPED_TRACE(room_for_the_read_buffer ? "room for all three" : "one paragraph short");
    Machine m;
    m.ClearedGraphicsScreen();
    DrawBusyScreen(m);
    Save(m, "PIC");
    const std::vector<uint8_t> saved = ReadBytes(m.File("PIC.kra"));
    m.screen->Clear();

    const uint16_t room = PALETTE_PARAGRAPHS + HEADER_PARAGRAPHS + PLANE_PARAGRAPHS +
                          HEADER_PARAGRAPHS + READ_PARAGRAPHS - (room_for_the_read_buffer ? 0 : 1);
    uint16_t largest = 0;
    ASSERT_TRUE(m.dos->Allocate(0xFFFF, largest).carry);
    ASSERT_GT(largest, room + HEADER_PARAGRAPHS);
    ASSERT_FALSE(m.dos->Allocate(largest - room - HEADER_PARAGRAPHS, largest).carry);
    ASSERT_TRUE(m.dos->Allocate(0xFFFF, largest).carry);
    ASSERT_EQ(largest, room) << "the filler block left another amount of memory free";

    if (room_for_the_read_buffer) {
      LoadBack(m, "PIC", 1);
      EXPECT_EQ(m.Console(), "");
      EXPECT_LT(std::count(m.adapter->Plane(0), m.adapter->Plane(0) + 28000, 0), 28000)
          << "nothing drawn";
      continue;
    }
    try {
      LoadBack(m, "PIC", 1);
      ADD_FAILURE() << "loaded without its read buffer";
    } catch (const ProgramExit& e) {
      EXPECT_EQ(e.status, 255);
    }
    EXPECT_NE(m.Console().find("Error 07 occurred in module KRALOAD "), std::string::npos)
        << m.Console();
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(std::count(m.adapter->Plane(k), m.adapter->Plane(k) + 28000, 0), 28000)
          << "plane " << k;
    }
    EXPECT_EQ(ReadBytes(m.File("PIC.kra")), saved);
  }
}

TEST(ScreenLoader, BlankFlagOneKeepsTheDisplayBlackWhileDrawing) {
  for (int16_t flag : {0, 1, 2}) {
    Machine m;
    m.ClearedGraphicsScreen();
    DrawBusyScreen(m);
    Save(m, "PIC");
    PaletteAtFirstDisplayWrite spy(*m.memory, *m.adapter);
    Platform watched{*m.dos, *m.adapter, spy};
    Converter c{watched, *m.screen, *m.runtime};
    const std::string base = "PIC";
    KRALOAD(c, AsText(base), flag);
    ASSERT_EQ(spy.seen.size(), 16u);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(spy.seen[i], flag == 1 ? 0 : StandardPaletteBlock()[i])
          << "flag " << flag << " register " << i;
  }
}

TEST(ScreenLoader, MissingFileLeavesThePlanesAndBlacksTheDisplay) {
  Machine m;
  m.ClearedGraphicsScreen();
  m.adapter->MutablePlane(0)[5] = 0x42;
  LoadBack(m, "NONE", 0);
  EXPECT_EQ(m.adapter->Plane(0)[5], 0x42);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.adapter->PaletteRegister(i), 0) << i;
  EXPECT_EQ(m.adapter->Overscan(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(m.folder));
}

}  // namespace
}  // namespace kra::test
