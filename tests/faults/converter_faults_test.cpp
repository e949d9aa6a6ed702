// SPDX-License-Identifier: MIT
// The converter when DOS fails it, through the DOS model: the picture cannot be opened or read,
// the image file cannot be created or opened, the disk fills up in the middle of a plane, the
// reload cannot read, or a file is read-only. A run must never crash, must not destroy an image
// file that was there before, and must not end as a success when the picture did not reach the
// image file and back.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/format.h"
#include "lowlevel/dos_services.h"
#include "tests/convert/convert_fixture.h"

namespace kra::test {
namespace {

using kra::test::Machine;

const std::filesystem::path SAMPLE =
    std::filesystem::path(KRA_SOURCE_DIR) / "samples" / "HARBOUR.pcx";

// An earlier image file of the same name: a blank screen, 48 palette bytes and four end marks.
std::vector<uint8_t> EarlierImage() {
  std::vector<uint8_t> file(PALETTE_BLOCK_BYTES, 0);
  for (int p = 0; p < 4; ++p) file.insert(file.end(), {0x0F, 0x27});
  file[0] = 0x3F;  // so that it differs from anything the sample gives
  return file;
}

struct Outcome {
  int status;
  std::vector<uint8_t> image;  // PIC.KRA afterwards (empty when there is none)
  bool image_exists;
  bool temporary_exists;  // a file of the saver's own, which no run may leave behind
};

// The saver's temporary file: a file of the folder besides the picture and the image file.
std::optional<std::filesystem::path> TemporaryFile(const Machine& m) {
  for (const auto& entry : std::filesystem::directory_iterator(m.folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "PIC.pcx" && name != "PIC.KRA" && name != "PIC.kra") return entry.path();
  }
  return std::nullopt;
}

// One converter run on the sample picture as PIC.pcx, with `faults` in force and an earlier
// PIC.KRA when asked for; `read_only` names files to mark read-only first.
Outcome Convert(const DosFaults& faults, bool earlier,
                const std::vector<std::string>& read_only = {}) {
  Machine m;
  std::filesystem::copy_file(SAMPLE, m.File("PIC.pcx"));
  if (earlier) WriteBytes(m.File("PIC.KRA"), EarlierImage());
  for (const std::string& name : read_only) EXPECT_TRUE(m.dos->SetAttributes(name, ATTR_READ_ONLY));
  m.dos->SetFaults(faults);
  Outcome o;
  o.status = m.Run(" PIC");
  // The saver names it "PIC.kra"; DOS finds it whatever the case of the earlier one.
  std::optional<std::filesystem::path> image = m.dos->HostPath("PIC.KRA");
  o.image_exists = image.has_value();
  if (o.image_exists) o.image = ReadBytes(*image);
  o.temporary_exists = TemporaryFile(m).has_value();
  return o;
}

// What a fault-free run writes, the reference for the runs that should succeed.
const std::vector<uint8_t>& GoodImage() {
  static const std::vector<uint8_t> image = Convert(DosFaults{}, false).image;
  return image;
}

TEST(ConverterFaults, FaultFreeRunIsTheReference) {
  Outcome o = Convert(DosFaults{}, true);
  EXPECT_EQ(o.status, 0);
  ASSERT_GT(GoodImage().size(), 56u);
  EXPECT_EQ(o.image, GoodImage()) << "an earlier file must be replaced whole";
}

enum class Expect {
  FAILS,     // non-zero status; an earlier image file stays as it was
  SUCCEEDS,  // status 0 and the complete image file
};

struct ConverterFault {
  const char* name;
  DosFaults faults;
  bool earlier;  // an earlier PIC.KRA is there
  std::vector<std::string> read_only;
  Expect expect;
};

void PrintTo(const ConverterFault& f, std::ostream* os) { *os << f.name; }

DosFaults Fault(const char* pattern, uint16_t create, uint16_t open, uint16_t read,
                int64_t limit = -1) {
  DosFaults f;
  f.name_pattern = pattern;
  f.create_error = create;
  f.open_error = open;
  f.read_error = read;
  f.write_limit = limit;
  return f;
}

class ConverterFaultTest : public ::testing::TestWithParam<ConverterFault> {};

TEST_P(ConverterFaultTest, NeverReportsAFailureAsSuccessNorLosesTheEarlierFile) {
  const ConverterFault& f = GetParam();
  Outcome o = Convert(f.faults, f.earlier, f.read_only);
  EXPECT_FALSE(o.temporary_exists) << "the temporary file was left behind";
  if (f.expect == Expect::SUCCEEDS) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.image, GoodImage());
    return;
  }
  EXPECT_NE(o.status, 0) << "the run failed but ended with status 0";
  if (f.earlier) {
    EXPECT_EQ(o.image, EarlierImage()) << "the earlier image file was destroyed";
  } else if (o.image_exists) {
    // A file left by a failed run would be taken for a picture later.
    EXPECT_EQ(o.image, GoodImage()) << "a partial image file was left behind";
  }
}

// The picture's faults end the run with the fatal error report before anything is written.
INSTANTIATE_TEST_SUITE_P(
    Picture, ConverterFaultTest,
    ::testing::Values(
        ConverterFault{
            "open_refused", Fault("PIC.PCX", 0, DOS_ACCESS_DENIED, 0), true, {}, Expect::FAILS},
        ConverterFault{
            "read_fails", Fault("PIC.PCX", 0, 0, DOS_ACCESS_DENIED), true, {}, Expect::FAILS},
        ConverterFault{"read_only", DosFaults{}, true, {"PIC.PCX"}, Expect::SUCCEEDS}),
    [](const auto& i) { return std::string(i.param.name); });

// The saver writes a file of a name that DOS makes up (eight characters) and gives it
// the name PIC.KRA once it is complete; "PIC.KRA|????????" is the fault pattern that hits both.
//
// The image file's faults that end as they should: nothing is saved, the run says so, and an
// earlier file stays as it was, the read-only one too (DOS refuses to delete it).
INSTANTIATE_TEST_SUITE_P(
    Image, ConverterFaultTest,
    ::testing::Values(ConverterFault{"create_refused",
                                     Fault("PIC.KRA|????????", DOS_ACCESS_DENIED, 0, 0),
                                     true,
                                     {},
                                     Expect::FAILS},
                      ConverterFault{"create_refused_no_earlier",
                                     Fault("PIC.KRA|????????", DOS_ACCESS_DENIED, 0, 0),
                                     false,
                                     {},
                                     Expect::FAILS},
                      ConverterFault{"read_only", DosFaults{}, true, {"PIC.KRA"}, Expect::FAILS},
                      ConverterFault{"delete_refused",
                                     [] {
                                       DosFaults f;
                                       f.name_pattern = "PIC.KRA";
                                       f.delete_error = DOS_ACCESS_DENIED;
                                       return f;
                                     }(),
                                     true,
                                     {},
                                     Expect::FAILS}),
    [](const auto& i) { return std::string(i.param.name); });

// The image file's faults in the middle of the save or the reload: the run ends with the fatal
// error report, a partial image never takes the image file's name, an earlier file stays as it
// was, and a reload that cannot read the file back is not taken for a success. The image file
// is 48 palette bytes and four plane streams; 48 + 3000 lies inside plane 0's stream of the
// sample.
DosFaults ReadLimit(int64_t limit) {
  DosFaults f;
  f.name_pattern = "PIC.KRA";
  f.read_limit = limit;
  return f;
}

const auto LOSSY_IMAGE_FAULTS = ::testing::Values(
    ConverterFault{"disk_full_in_plane_0",
                   Fault("PIC.KRA|????????", 0, 0, 0, 48 + 3000),
                   true,
                   {},
                   Expect::FAILS},
    ConverterFault{"disk_full_in_plane_0_no_earlier",
                   Fault("PIC.KRA|????????", 0, 0, 0, 48 + 3000),
                   false,
                   {},
                   Expect::FAILS},
    ConverterFault{"disk_full_in_palette_block",
                   Fault("PIC.KRA|????????", 0, 0, 0, 20),
                   true,
                   {},
                   Expect::FAILS},
    // The saver opens no file by name (DOS hands it the new file open): only the reload's open
    // is refused, which draws nothing, and the image file is complete.
    ConverterFault{"open_refused",
                   Fault("PIC.KRA|????????", 0, DOS_ACCESS_DENIED, 0),
                   true,
                   {},
                   Expect::SUCCEEDS},
    ConverterFault{"open_refused_no_earlier",
                   Fault("PIC.KRA|????????", 0, DOS_TOO_MANY_OPEN_FILES, 0),
                   false,
                   {},
                   Expect::SUCCEEDS},
    ConverterFault{
        "reload_read_fails", Fault("PIC.KRA", 0, 0, DOS_ACCESS_DENIED), false, {}, Expect::FAILS},
    ConverterFault{"reload_read_short", ReadLimit(48 + 3000), false, {}, Expect::FAILS});

INSTANTIATE_TEST_SUITE_P(SaveAndReload, ConverterFaultTest, LOSSY_IMAGE_FAULTS,
                         [](const auto& i) { return std::string(i.param.name); });

// What already holds for each of them: the run ends (no crash, no hang) with status 0 or with
// the fatal error report and 255, with every file closed and the picture untouched.
class ConverterFaultEnds : public ::testing::TestWithParam<ConverterFault> {};

TEST_P(ConverterFaultEnds, EndsWithEveryFileClosedAndThePictureUntouched) {
  const ConverterFault& f = GetParam();
  Machine m;
  std::filesystem::copy_file(SAMPLE, m.File("PIC.pcx"));
  if (f.earlier) WriteBytes(m.File("PIC.KRA"), EarlierImage());
  const int handles = m.dos->OpenHandleCount();
  m.dos->SetFaults(f.faults);
  const int status = m.Run(" PIC");
  if (status == 255) {
    const std::string module = std::string(f.name).starts_with("reload") ? "KRALOAD " : "KRASAVE ";
    EXPECT_NE(m.Console().find(" occurred in module " + module), std::string::npos) << m.Console();
  } else {
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(m.dos->OpenHandleCount(), handles);
  EXPECT_EQ(ReadBytes(m.File("PIC.pcx")), ReadBytes(SAMPLE));
}

INSTANTIATE_TEST_SUITE_P(SaveAndReload, ConverterFaultEnds, LOSSY_IMAGE_FAULTS,
                         [](const auto& i) { return std::string(i.param.name); });

// The rename that gives the complete image its name fails. Without an earlier file the save
// is dropped as any failed save is; with one, the earlier file is already gone, so the
// temporary file, now the only copy of a picture, stays under its own name.
TEST(ConverterFaults, AFailedRenameIsReportedAndKeepsTheOnlyCompleteImage) {
  for (bool earlier : {false, true}) {
    SCOPED_TRACE(earlier);
    DosFaults f;
    f.name_pattern = "????????";
    f.rename_error = DOS_ACCESS_DENIED;
    Machine m;
    std::filesystem::copy_file(SAMPLE, m.File("PIC.pcx"));
    if (earlier) WriteBytes(m.File("PIC.KRA"), EarlierImage());
    m.dos->SetFaults(f);
    EXPECT_EQ(m.Run(" PIC"), 255);
    EXPECT_NE(m.Console().find("Error 75 occurred in module KRASAVE "), std::string::npos)
        << m.Console();
    EXPECT_FALSE(m.dos->HostPath("PIC.KRA").has_value());
    std::optional<std::filesystem::path> temporary = TemporaryFile(m);
    EXPECT_EQ(temporary.has_value(), earlier);
    if (temporary) {
      EXPECT_EQ(ReadBytes(*temporary), GoodImage());
    }
  }
}

}  // namespace
}  // namespace kra::test
