// SPDX-License-Identifier: MIT
// KRACONV's main flow over the models: the command tail, the screens between the steps, the
// banner, and the fatal ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>

#include "convert/host/display_frame.h"
#include "convert_fixture.h"

namespace kra::test {
namespace {

std::vector<std::string> FolderNamesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* const USAGE = "Syntax error...\nType KRACONV filename       <- NO extension\n";

struct UsageCase {
  const char* name;
  const char* tail;
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class Usage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(Usage, GivesTheTwoLinesAndDoesNothingElse) {
  Machine m;
  WriteBytes(m.File("PIC.PCX"), std::vector<uint8_t>(200, 0));
  EXPECT_EQ(m.Run(GetParam().tail), KRACONV_USAGE);
  EXPECT_EQ(m.Text(), USAGE);
  EXPECT_EQ(m.Console(), "");
  EXPECT_FALSE(m.adapter->IsGraphicsMode());
  EXPECT_EQ(m.keys.keys_taken, 0);
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(m.folder)) files += entry.exists();
  EXPECT_EQ(files, 1);  // the picture alone
}

INSTANTIATE_TEST_SUITE_P(Tails, Usage,
                         ::testing::Values(UsageCase{"none", ""}, UsageCase{"blanks_only", "    "},
                                           UsageCase{"extension", " pic.pcx"},
                                           UsageCase{"dot_directory", " .\\pic"},
                                           UsageCase{"parent_directory", " ..\\pic"},
                                           UsageCase{"dot_at_end", " PIC."},
                                           UsageCase{"carriage_return_first", "\rPIC"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The picture of the main-flow tests: a different colour in each 40-pixel column and a
// diagonal, so nothing of it is 0 where the boxes and the prompt go, and a palette of its own.
Picture FlowPicture() {
  Picture p;
  p.colour.assign(640 * 350, 0);
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      p.At(x, y) = static_cast<uint8_t>(((x / 40) + (x + y) / 97) % 15 + 1);
  const uint8_t v[4] = {0, 85, 170, 255};
  for (int c = 0; c < 16; ++c) {
    p.palette[c][0] = v[(c * 3) & 3];
    p.palette[c][1] = v[(c >> 1) & 3];
    p.palette[c][2] = v[(c >> 2) & 3];
  }
  return p;
}

// The picture's palette register for colour c, by the level rule.
uint8_t RegisterFor(const Picture& p, int c) {
  const uint8_t red[4] = {0, 0x20, 0x04, 0x24}, green[4] = {0, 0x10, 0x02, 0x12},
                blue[4] = {0, 0x08, 0x01, 0x09};
  return red[p.palette[c][0] / 64] | green[p.palette[c][1] / 64] | blue[p.palette[c][2] / 64];
}

struct Snapshot {
  std::vector<uint8_t> pixels;  // colour numbers, 640 x 350
  uint8_t palette[16];
  bool graphics;
};
Snapshot Take(Machine& m) {
  Snapshot s;
  s.graphics = m.adapter->IsGraphicsMode();
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) s.pixels.push_back(m.adapter->PixelAt(x, y));
  for (int i = 0; i < 16; ++i) s.palette[i] = m.adapter->PaletteRegister(i);
  return s;
}

TEST(MainFlow, ConvertsShowsTheStripAndLoadsTheFileBack) {
  Machine m;
  Picture picture = FlowPicture();
  WritePcxWithNetpbm(picture, m.File("harbour.pcx"));
  std::vector<Snapshot> at_wait;
  m.keys.at_wait = [&](int) { at_wait.push_back(Take(m)); };

  // Three blanks, then the name: lower case becomes upper case.
  ASSERT_EQ(m.Run("   harbour"), 0);
  ASSERT_EQ(at_wait.size(), 2u);
  EXPECT_EQ(m.keys.keys_taken, 2);
  ASSERT_TRUE(std::filesystem::exists(m.File("HARBOUR.kra")));

  // First wait: the picture, the sixteen boxes x = 40k .. 40k+30, y = 0 .. 30 in colour k, the
  // prompt in colour 15 on colour 0 in row 4, column 1 onwards.
  const Snapshot& first = at_wait[0];
  ASSERT_TRUE(first.graphics);
  const std::string prompt = "HIT ANY KEY TO TEST KRA LOAD...";
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t got = first.pixels[y * 640 + x];
      bool in_box = y <= 30 && x % 40 <= 30 && x < 631;
      bool in_prompt = y >= 42 && y < 56 && x < static_cast<int>(prompt.size()) * 8;
      if (in_box) {
        ASSERT_EQ(got, x / 40) << x << "," << y;
      } else if (in_prompt) {
        ASSERT_TRUE(got == 0 || got == 15) << x << "," << y;
      } else {
        ASSERT_EQ(got, picture.At(x, y)) << x << "," << y;
      }
    }
  // Each letter leaves some pixels lit in its cell, each blank none.
  for (size_t i = 0; i < prompt.size(); ++i) {
    int lit = 0;
    for (int y = 42; y < 56; ++y)
      for (int x = static_cast<int>(i) * 8; x < static_cast<int>(i) * 8 + 8; ++x)
        lit += first.pixels[y * 640 + x] == 15;
    if (prompt[i] == ' ') EXPECT_EQ(lit, 0) << "cell " << i;
    else EXPECT_GT(lit, 0) << "cell " << i;
  }
  for (int c = 0; c < 16; ++c) EXPECT_EQ(first.palette[c], RegisterFor(picture, c)) << c;

  // Second wait: the picture from the file alone, in its own colours.
  const Snapshot& second = at_wait[1];
  ASSERT_TRUE(second.graphics);
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      ASSERT_EQ(second.pixels[y * 640 + x], picture.At(x, y)) << x << "," << y;
  for (int c = 0; c < 16; ++c) EXPECT_EQ(second.palette[c], RegisterFor(picture, c)) << c;

  // After it: the text mode, the standard palette and the banner of six lines, the last empty.
  EXPECT_FALSE(m.adapter->IsGraphicsMode());
  const uint8_t standard[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
                                0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(m.adapter->PaletteRegister(c), standard[c]) << c;
  std::string text = m.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_TRUE(text.ends_with("\n\n"));
  EXPECT_EQ(m.Console(), "");
}

TEST(MainFlow, KeysTypedAheadEndTheWaits) {
  Machine m;
  WritePcxWithNetpbm(FlowPicture(), m.File("PIC.PCX"));
  // Two keys already typed, through the headless key source over a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  StreamKeys typed(fds[0]);
  m.screen->SetKeys(typed);
  EXPECT_EQ(m.Run(" PIC"), 0);
  // Both keys were taken: the write end still open, nothing more can be read now.
  EXPECT_FALSE(typed.KeyReady());
  close(fds[1]);
  EXPECT_TRUE(typed.KeyReady());  // end of input: a key for ever
  close(fds[0]);
}

// The fatal error report: its first two lines, with the address as the host gives it.
void ExpectReport(const std::string& console, int error, const std::string& module) {
  char number[3] = {static_cast<char>('0' + error / 10), static_cast<char>('0' + error % 10), 0};
  std::regex report(std::string("\nError ") + number + " occurred in module " + module +
                    " at address [0-9A-F]{4}:[0-9A-F]{4}\n");
  EXPECT_TRUE(std::regex_match(console, report)) << console;
}

struct FatalCase {
  const char* name;
  const char* tail;
  int error;
  std::function<void(Machine&)> setup;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class PictureFails : public ::testing::TestWithParam<FatalCase> {};

TEST_P(PictureFails, StopsBeforeTheDisplayIsSwitchedAndWritesNothing) {
  const FatalCase& c = GetParam();
  Machine m;
  if (c.setup) c.setup(m);
  const int handles = m.dos->OpenHandleCount();
  std::set<std::filesystem::path> before;
  for (auto& e : std::filesystem::recursive_directory_iterator(m.folder)) before.insert(e.path());
  EXPECT_EQ(m.Run(c.tail), 255);
  ExpectReport(m.Console(), c.error, "KRACONV ");
  EXPECT_FALSE(m.adapter->IsGraphicsMode());
  EXPECT_EQ(m.Text(), "");
  std::set<std::filesystem::path> after;
  for (auto& e : std::filesystem::recursive_directory_iterator(m.folder)) after.insert(e.path());
  EXPECT_EQ(after, before);
  EXPECT_EQ(m.dos->OpenHandleCount(), handles);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureFails,
    ::testing::Values(
        FatalCase{"missing", " PIC", 53, nullptr},
        FatalCase{"unreadable", " PIC", 75,
                  [](Machine& m) {
                    WriteBytes(m.File("PIC.PCX"), std::vector<uint8_t>(300, 1));
                    DosFaults f;
                    f.name_pattern = "PIC.PCX";
                    f.open_error = DOS_ACCESS_DENIED;
                    m.dos->SetFaults(f);
                  }},
        FatalCase{"directory_of_that_name", " PIC", 75,
                  [](Machine& m) { std::filesystem::create_directory(m.File("PIC.PCX")); }},
        FatalCase{"directory_missing", " NODIR\\PIC", 76, nullptr},
        FatalCase{"no_free_handle", " PIC", 67,
                  [](Machine& m) {
                    WriteBytes(m.File("PIC.PCX"), std::vector<uint8_t>(300, 1));
                    DosFaults f;
                    f.open_error = DOS_TOO_MANY_OPEN_FILES;
                    m.dos->SetFaults(f);
                  }},
        // 61 characters and ".pcx": more than DOS takes.
        FatalCase{"name_too_long", " AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                  64,
                  [](Machine& m) {
                    WriteBytes(m.File(std::string(61, 'A') + ".PCX"), std::vector<uint8_t>(300, 1));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Header fields of a PCX picture, for pictures of other kinds made from a good one.
struct HeaderPatch {
  uint16_t at;
  std::vector<uint8_t> bytes;
};
std::vector<uint8_t> FlowPcx(Machine& m, const std::vector<HeaderPatch>& patches) {
  WritePcxWithNetpbm(FlowPicture(), m.File("flow.pcx"));
  std::vector<uint8_t> pcx = ReadBytes(m.File("flow.pcx"));
  std::filesystem::remove(m.File("flow.pcx"));
  for (const HeaderPatch& p : patches)
    std::copy(p.bytes.begin(), p.bytes.end(), pcx.begin() + p.at);
  return pcx;
}

struct RefusedCase {
  const char* name;
  std::vector<HeaderPatch> patches;  // to the header of the flow picture
  int64_t length;                    // -1: the whole file, else its first bytes
  const char* says;                  // what the line on standard error says of it
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
class RefusedPicture : public ::testing::TestWithParam<RefusedCase> {};

// A picture that the reader would turn into noise is refused before the display is switched,
// with a line that says what its header holds and points to the tool that converts it.
TEST_P(RefusedPicture, StopsBeforeTheDisplayIsSwitchedAndSaysWhy) {
  const RefusedCase& c = GetParam();
  Machine m;
  std::vector<uint8_t> pcx = FlowPcx(m, c.patches);
  if (c.length >= 0) pcx.resize(static_cast<size_t>(c.length));
  WriteBytes(m.File("PIC.pcx"), pcx);
  const int handles = m.dos->OpenHandleCount();
  EXPECT_EQ(m.Run(" pic"), KRACONV_REFUSED);
  EXPECT_FALSE(m.adapter->IsGraphicsMode());
  EXPECT_EQ(m.Console(), "");
  EXPECT_EQ(m.Text(), "");
  const std::string errors = m.Errors();
  EXPECT_EQ(errors.rfind("kraconv: cannot convert PIC.pcx: " + std::string(c.says), 0), 0u)
      << errors;
  EXPECT_NE(errors.find("`kra import PIC.pcx PIC.kra`"), std::string::npos) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
  EXPECT_EQ(FolderNamesOf(m.folder), std::vector<std::string>{"PIC.pcx"});
  EXPECT_EQ(m.dos->OpenHandleCount(), handles);
}

// Offsets: 3 bits per pixel, 4 to 11 the window (xmin, ymin, xmax, ymax), 65 planes, 66 bytes
// per line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedPicture,
    ::testing::Values(
        RefusedCase{"eight_bits_one_plane",
                    {{3, {8}}, {65, {1}}, {66, {0x80, 0x02}}},
                    -1,
                    "its header gives 8 bits per pixel in 1 plane, 640x350 pixels, 640 bytes"},
        RefusedCase{"two_colours", {{65, {1}}}, -1, "its header gives 1 bit per pixel in 1 plane"},
        RefusedCase{"four_colours",
                    {{3, {2}}, {65, {1}}, {66, {160, 0}}},
                    -1,
                    "its header gives 2 bits per pixel in 1 plane"},
        RefusedCase{"true_colour",
                    {{3, {8}}, {65, {3}}},
                    -1,
                    "its header gives 8 bits per pixel in 3 planes"},
        RefusedCase{"narrower",
                    {{8, {0x3F, 0x01}}, {66, {40, 0}}},
                    -1,
                    "its header gives 1 bit per pixel in 4 planes, 320x350 pixels, 40 bytes"},
        RefusedCase{"wider_lines",
                    {{66, {82, 0}}},
                    -1,
                    "its header gives 1 bit per pixel in 4 planes, 640x350 pixels, 82 bytes"},
        RefusedCase{"taller_than_the_planes",
                    {{10, {0x33, 0x03}}},
                    -1,
                    "its header gives 1 bit per pixel in 4 planes, 640x820 pixels"},
        RefusedCase{"window_upside_down",
                    {{6, {100, 0}}, {10, {50, 0}}},
                    -1,
                    "its header gives 1 bit per pixel in 4 planes, 640x-49 pixels"},
        RefusedCase{"empty", {}, 0, "the file is empty"},
        RefusedCase{"header_cut_short",
                    {},
                    100,
                    "the file ends inside its 128-byte PCX header, after 100 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the reader does not look at, and lines it crops, do not stop it: another version byte,
// and a 480-line picture, whose top 350 lines become the image file.
TEST(MainFlow, PicturesDifferingOnlyWhereTheReaderDoesNotLookAreConverted) {
  Machine m;
  WritePcxWithNetpbm(FlowPicture(), m.File("REF.pcx"));
  std::vector<uint8_t> other_version = ReadBytes(m.File("REF.pcx"));
  other_version[1] = 0;
  WriteBytes(m.File("VER.pcx"), other_version);
  Picture tall = FlowPicture();
  tall.height = 480;
  for (int y = 350; y < 480; ++y)
    for (int x = 0; x < 640; ++x) tall.colour.push_back(static_cast<uint8_t>((x + y) % 16));
  WritePcxWithNetpbm(tall, m.File("TALL.pcx"));
  EXPECT_EQ(m.Run(" REF"), KRACONV_DONE);
  Machine m2, m3;
  WriteBytes(m2.File("VER.pcx"), other_version);
  EXPECT_EQ(m2.Run(" VER"), KRACONV_DONE);
  std::filesystem::copy_file(m.File("TALL.pcx"), m3.File("TALL.pcx"));
  EXPECT_EQ(m3.Run(" TALL"), KRACONV_DONE);
  const std::vector<uint8_t> reference = ReadBytes(m.File("REF.kra"));
  EXPECT_EQ(ReadBytes(m2.File("VER.kra")), reference);
  EXPECT_EQ(ReadBytes(m3.File("TALL.kra")), reference);
  EXPECT_EQ(m.Errors() + m2.Errors() + m3.Errors(), "");
}

TEST(MainFlow, ReadOnlyPictureIsConverted) {
  Machine m;
  WritePcxWithNetpbm(FlowPicture(), m.File("PIC.PCX"));
  ASSERT_TRUE(m.dos->SetAttributes("PIC.PCX", ATTR_READ_ONLY | ATTR_ARCHIVE));
  EXPECT_EQ(m.Run(" PIC"), 0);
  EXPECT_EQ(m.Console(), "");
  EXPECT_TRUE(std::filesystem::exists(m.File("PIC.kra")));
}

TEST(MainFlow, OutOfMemoryInTheSaverKeepsTheOldImageFile) {
  // Find where the program's block starts, then give it all memory but a few kilobytes: room
  // for the reader's buffer, not for the saver's planes.
  uint16_t psp;
  {
    Machine probe;
    psp = probe.dos->ProgramPsp();
  }
  DosModelOptions options;
  options.program_paragraphs = static_cast<uint16_t>(DosModel::MEMORY_TOP - psp - 0x200);
  Machine m(options);
  WritePcxWithNetpbm(FlowPicture(), m.File("PIC.PCX"));
  WriteBytes(m.File("PIC.KRA"), {1, 2, 3, 4, 5});
  EXPECT_EQ(m.Run(" PIC"), 255);
  ExpectReport(m.Console(), 7, "KRASAVE ");
  EXPECT_EQ(ReadBytes(m.File("PIC.KRA")), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

TEST(MainFlow, ImageFileThatCannotBeWrittenIsAFailure) {
  Machine m;
  WritePcxWithNetpbm(FlowPicture(), m.File("PIC.PCX"));
  WriteBytes(m.File("PIC.KRA"), {9, 8, 7});
  ASSERT_TRUE(m.dos->SetAttributes("PIC.KRA", ATTR_READ_ONLY | ATTR_ARCHIVE));
  EXPECT_EQ(m.Run(" PIC"), 255);
  ExpectReport(m.Console(), 75, "KRASAVE ");
  EXPECT_EQ(m.Errors(), "kraconv: cannot write PIC.kra: it is read-only\n");
  EXPECT_EQ(ReadBytes(m.File("PIC.KRA")), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(m.keys.keys_taken, 0);  // no test load of a file that was not written
}

TEST(MainFlow, FullDiskWhileSavingIsAFailure) {
  for (int64_t room : {0, 30, 48, 1000}) {
    Machine m;
    WritePcxWithNetpbm(FlowPicture(), m.File("PIC.PCX"));
    DosFaults f;
    f.write_limit = room;  // the whole disk, whatever the file
    m.dos->SetFaults(f);
    EXPECT_EQ(m.Run(" PIC"), 255) << room;
    ExpectReport(m.Console(), 61, "KRASAVE ");
    EXPECT_EQ(m.keys.keys_taken, 0);
    // Nothing that would be taken for the picture is left, complete or not.
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(m.folder)) files += entry.exists();
    EXPECT_EQ(files, 1) << room;
  }
}

TEST(MainFlow, ReportWaitsForAKeyWhenNothingIsRedirected) {
  Machine m;
  m.redirected = false;
  m.Rewire();
  EXPECT_EQ(m.Run(" NONE"), 255);
  std::string console = m.Console();
  EXPECT_TRUE(console.ends_with("\n\nHit any key to return to system\n")) << console;
  EXPECT_EQ(m.keys.keys_taken, 1 + 32 * 2);  // the key, and the bounded flushes before and after
}

TEST(RuntimeErrors, UnknownNumberIsUnprintable) {
  Machine m;
  try {
    m.runtime->Fatal(99, MODULE_KRALOAD, nullptr);
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 255);
  }
  EXPECT_TRUE(
      std::regex_match(m.Console(), std::regex("\nUnprintable error in module KRALOAD  at address "
                                               "[0-9A-F]{4}:[0-9A-F]{4}\n")))
      << m.Console();
}

}  // namespace
}  // namespace kra::test

namespace kra::test {
namespace {

TEST(WindowFrame, ShowsThePictureInItsOwnColours) {
  Machine m;
  Picture picture = FlowPicture();
  WritePcxWithNetpbm(picture, m.File("PIC.PCX"));
  m.ClearedGraphicsScreen();
  const std::string name = "PIC.PCX";
  PCXLOAD(*m.converter, kra::Text{static_cast<uint16_t>(name.size()), name.data()});
  std::vector<uint32_t> frame(640 * 350);
  RenderDisplay(*m.adapter, frame.data());
  // Each channel of the picture's palette shows at its level: 0, 55h, AAh or FFh.
  auto level = [](uint8_t v) { return static_cast<uint32_t>(v / 64 * 0x55); };
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      const uint8_t* rgb = picture.palette[picture.At(x, y)];
      uint32_t want = level(rgb[0]) << 16 | level(rgb[1]) << 8 | level(rgb[2]);
      ASSERT_EQ(frame[y * 640 + x], want) << x << "," << y;
    }
}

}  // namespace
}  // namespace kra::test
