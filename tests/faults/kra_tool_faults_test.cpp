// SPDX-License-Identifier: MIT
// The kra tool when its files fail it: a full disk in the middle of the output, an output that
// cannot be created, an input that cannot be opened or read. Each run must end with a non-zero
// status (never a crash), leave an earlier output file as it was and leave no partial file.
// And when a stop signal comes at the worst moment: every output whole, old or new, and no
// temporary file left.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/faults/run_program.h"

namespace kra::test {
namespace {

const std::filesystem::path SEEDS = std::filesystem::path(KRA_SOURCE_DIR) / "fuzz" / "seeds";

struct ToolFault {
  const char* name;
  std::vector<std::string> args;  // after the program; IN and OUT are the names below
  const char* input;              // a file copied in as "IN.<ext>" ("" for none, "/" for a folder)
  const char* output;             // the output name, relative to the folder
  long file_size_limit;           // -1: none
};

void PrintTo(const ToolFault& f, std::ostream* os) { *os << f.name; }

class KraToolFault : public ::testing::TestWithParam<ToolFault> {};

TEST_P(KraToolFault, FailsLoudlyAndKeepsTheEarlierFile) {
  const ToolFault& f = GetParam();
  TempFolder folder;
  std::string in_name;
  if (std::string(f.input) == "/") {
    in_name = "IN.kra";
    std::filesystem::create_directory(folder / in_name);
  } else if (*f.input) {
    std::filesystem::path from = SEEDS / f.input;
    in_name = "IN" + from.extension().string();
    std::filesystem::copy_file(from, folder / in_name);
  } else {
    in_name = "IN.kra";  // missing
  }
  // An earlier output of that name, unless the output's folder is missing.
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const bool has_earlier = std::filesystem::exists((folder / f.output).parent_path());
  if (has_earlier) WriteBytes(folder / f.output, earlier);
  const std::vector<std::string> before = folder.Files();

  std::vector<std::string> argv = {KRA_TOOL};
  for (const std::string& a : f.args)
    argv.push_back(a == "IN" ? in_name : a == "OUT" ? f.output : a);
  RunResult r = RunProgram(argv, folder.path(), f.file_size_limit);

  EXPECT_TRUE(r.exited) << "killed by signal " << -r.status;
  EXPECT_NE(r.status, 0) << "a failed run reported success";
  if (has_earlier) {
    EXPECT_EQ(ReadBytes(folder / f.output), earlier);
  }
  EXPECT_EQ(folder.Files(), before) << "a partial or temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, KraToolFault,
    ::testing::Values(ToolFault{"to_png_disk_full",
                                {"to-png", "IN", "OUT"},
                                "image_file_fuzz/picture.kra",
                                "OUT.png",
                                600},
                      ToolFault{"to_png_many_disk_full",
                                {"to-png", "IN", "--out-dir", "."},
                                "image_file_fuzz/picture.kra",
                                "IN.png",
                                600},
                      ToolFault{"from_png_disk_full_in_plane_1",
                                {"from-png", "IN", "OUT"},
                                "png_input_fuzz/picture_ega_rgb.png",
                                "OUT.kra",
                                8000},
                      ToolFault{"from_png_create_refused",
                                {"from-png", "IN", "OUT"},
                                "png_input_fuzz/picture_ega_rgb.png",
                                "missing/OUT.kra",
                                -1},
                      ToolFault{"to_png_create_refused",
                                {"to-png", "IN", "OUT"},
                                "image_file_fuzz/picture.kra",
                                "missing/OUT.png",
                                -1},
                      ToolFault{"to_png_open_refused", {"to-png", "IN", "OUT"}, "", "OUT.png", -1},
                      ToolFault{"info_open_refused", {"info", "IN"}, "", "OUT.txt", -1},
                      ToolFault{"to_png_read_fails", {"to-png", "IN", "OUT"}, "/", "OUT.png", -1},
                      ToolFault{
                          "from_png_read_fails", {"from-png", "IN", "OUT"}, "/", "OUT.kra", -1}),
    [](const auto& i) { return std::string(i.param.name); });

// A stop signal at the moment it could do most harm: after a temporary file is made, or
// as it is renamed into place.
struct StopCase {
  const char* name;
  std::vector<std::string> args;                            // after the program
  std::vector<std::pair<const char*, const char*>> inputs;  // seed, copied in as
  std::vector<const char*> outputs;                         // each with an earlier file
  int signal;
  const char* at;  // "mkostemp" or "rename" (see signal_at.c)
  bool ignored;    // the signal ignored from the start: the run ends as if none came
  bool replaced;   // the outputs new (else all as they were)
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class KraStopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(KraStopSignal, EndsTheProcessWithEveryOutputWholeAndNoTemporaryFile) {
  const StopCase& c = GetParam();
  TempFolder folder, clean;
  for (const auto& [seed, as] : c.inputs) {
    std::filesystem::copy_file(SEEDS / seed, folder / as);
    std::filesystem::copy_file(SEEDS / seed, clean / as);
  }
  std::vector<std::string> argv = {KRA_TOOL};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  // What the command writes when nothing stops it.
  ASSERT_EQ(RunProgram(argv, clean.path()).status, 0);
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const char* out : c.outputs) WriteBytes(folder / out, earlier);
  const std::vector<std::string> before = folder.Files();

  RunResult r =
      RunProgram(argv, folder.path(), -1, "/dev/null",
                 {std::string("LD_PRELOAD=") + KRA_SIGNAL_AT_LIBRARY,
                  std::string("KRA_SIGNAL_AT=") + c.at, "KRA_SIGNAL=" + std::to_string(c.signal),
                  // A sanitizer's run-time library is kra's own, not the first loaded.
                  "ASAN_OPTIONS=verify_asan_link_order=0"},
                 c.ignored ? c.signal : 0);

  if (c.ignored) {
    EXPECT_TRUE(r.exited) << "killed by signal " << -r.status;
    EXPECT_EQ(r.status, 0);
  } else {
    EXPECT_FALSE(r.exited) << "the process went on after the signal, ending with " << r.status;
    EXPECT_EQ(-r.status, c.signal);
  }
  for (const char* out : c.outputs) {
    EXPECT_EQ(ReadBytes(folder / out), c.replaced ? ReadBytes(clean / out) : earlier) << out;
  }
  EXPECT_EQ(folder.Files(), before) << "a temporary file was left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KraStopSignal,
    ::testing::Values(StopCase{"to_png_at_rename",
                               {"to-png", "IN.kra", "OUT.png"},
                               {{"image_file_fuzz/picture.kra", "IN.kra"}},
                               {"OUT.png"},
                               SIGINT,
                               "rename",
                               false,
                               true},
                      StopCase{"from_png_at_rename",
                               {"from-png", "IN.png", "OUT.kra"},
                               {{"png_input_fuzz/picture_ega_rgb.png", "IN.png"}},
                               {"OUT.kra"},
                               SIGTERM,
                               "rename",
                               false,
                               true},
                      StopCase{"to_pcx_at_rename",
                               {"to-pcx", "IN.kro", "OUT.pcx"},
                               {{"image_file_fuzz/picture.kro", "IN.kro"}},
                               {"OUT.pcx"},
                               SIGINT,
                               "rename",
                               false,
                               true},
                      StopCase{"to_pcx_ignored_hangup",
                               {"to-pcx", "IN.kra", "OUT.pcx"},
                               {{"image_file_fuzz/picture.kra", "IN.kra"}},
                               {"OUT.pcx"},
                               SIGHUP,
                               "rename",
                               true,
                               true},
                      StopCase{"import_at_temporary_file",
                               {"import", "IN.png", "OUT.kra"},
                               {{"png_input_fuzz/rgb_16_colours.png", "IN.png"}},
                               {"OUT.kra"},
                               SIGTERM,
                               "mkostemp",
                               false,
                               true},
                      StopCase{"import_at_rename",
                               {"import", "IN.png", "OUT.kro", "--palette", "default"},
                               {{"png_input_fuzz/picture_vga_indexed.png", "IN.png"}},
                               {"OUT.kro"},
                               SIGHUP,
                               "rename",
                               false,
                               true},
                      // In the middle of a batch nothing is changed; in its commit, all of it is.
                      StopCase{"import_many_at_temporary_file",
                               {"import", "A.png", "B.png", "--out-dir", ".", "--variant", "ega",
                                "-j", "2"},
                               {{"png_input_fuzz/rgb_16_colours.png", "A.png"},
                                {"png_input_fuzz/picture_ega_rgb.png", "B.png"}},
                               {"A.kra", "B.kra"},
                               SIGINT,
                               "mkostemp",
                               false,
                               false},
                      StopCase{"to_png_many_at_rename",
                               {"to-png", "A.kra", "B.kro", "--out-dir", "."},
                               {{"image_file_fuzz/picture.kra", "A.kra"},
                                {"image_file_fuzz/picture.kro", "B.kro"}},
                               {"A.png", "B.png"},
                               SIGTERM,
                               "rename",
                               false,
                               true},
                      StopCase{"to_png_many_ignored_hangup",
                               {"to-png", "A.kra", "B.kro", "--out-dir", "."},
                               {{"image_file_fuzz/picture.kra", "A.kra"},
                                {"image_file_fuzz/picture.kro", "B.kro"}},
                               {"A.png", "B.png"},
                               SIGHUP,
                               "mkostemp",
                               true,
                               true}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kra::test
