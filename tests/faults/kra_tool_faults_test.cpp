// SPDX-License-Identifier: MIT
// The kra tool when its files fail it: a full disk in the middle of the output, an output that
// cannot be created, an input that cannot be opened or read. Each run must end with a non-zero
// status (never a crash), leave an earlier output file as it was and leave no partial file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

}  // namespace
}  // namespace kra::test
