// SPDX-License-Identifier: MIT
// The kraconv program itself, run as a user runs it: headless, in a folder of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "convert_fixture.h"

namespace kra::test {
namespace {

struct Result {
  int status;
  std::string out;
};

// Runs kraconv in `folder` with `args` (shell words), standard input from /dev/null.
Result RunKraconv(const std::filesystem::path& folder, const std::string& args) {
  std::string command = "cd '" + folder.string() +
                        "' && SDL_VIDEODRIVER=dummy '" KRACONV_PATH "' " + args +
                        " < /dev/null 2>&1";
  Result r{-1, {}};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class Program : public ::testing::Test {
 protected:
  TempFolder temp_folder_{"kraconv-test"};
  const std::filesystem::path folder_ = temp_folder_.path();
};

// What a script sees: the usage lines with status 2, --help and --version with 0, an unknown
// option with 2, and nothing written in any case.
TEST_F(Program, CommandLineConventions) {
  struct Case {
    const char* args;
    int status;
    const char* starts;  // what the output starts with
  } cases[] = {
      {"pic.pcx", 2, "Syntax error...\nType KRACONV filename       <- NO extension\n"},
      {"", 2, "Syntax error...\n"},
      {"--help", 0, "Usage: kraconv NAME\n"},
      {"--version", 0, "kraconv 1."},
      {"--frobnicate", 2, "kraconv: unknown option --frobnicate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = RunKraconv(folder_, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(Program, ConvertsTheSamplePicture) {
  std::filesystem::copy_file(KRA_SAMPLES "/HARBOUR.pcx", folder_ / "HARBOUR.pcx");
  Result r = RunKraconv(folder_, "harbour");
  EXPECT_EQ(r.status, 0) << r.out;
  // Output is not a terminal: the banner alone, no colour codes, no echo of the prompt; it
  // names the two files.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("Picture:    HARBOUR.pcx\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Image file: HARBOUR.kra\n"), std::string::npos) << r.out;
  std::vector<uint8_t> kra = ReadBytes(folder_ / "HARBOUR.kra");
  EXPECT_GT(kra.size(), 56u);
  EXPECT_LE(kra.size(), 112056u);
}

// A path to an existing picture, the name in any case: the image file goes beside the picture
// under the picture's own name, whatever case the argument gave.
TEST_F(Program, APathToAPictureConvertsItBesideItUnderItsOwnName) {
  std::filesystem::create_directories(folder_ / "pics" / "sub");
  std::filesystem::copy_file(KRA_SAMPLES "/HARBOUR.pcx", folder_ / "pics" / "sp55_f10.pcx");
  std::filesystem::copy_file(KRA_SAMPLES "/HARBOUR.pcx", folder_ / "pics" / "sub" / "Pic.PCX");
  std::filesystem::copy_file(KRA_SAMPLES "/HARBOUR.pcx", folder_ / "lower.pcx");
  struct Case {
    std::string args;
    std::filesystem::path image;
  } cases[] = {
      {"'" + (folder_ / "pics" / "SP55_F10.PCX").string() + "'", folder_ / "pics" / "sp55_f10.kra"},
      {"./pics/sub/pic", folder_ / "pics" / "sub" / "Pic.kra"},
      {"LOWER", folder_ / "lower.kra"},
  };
  std::vector<uint8_t> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = RunKraconv(folder_, c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(std::filesystem::exists(c.image)) << r.out;
    if (reference.empty()) reference = ReadBytes(c.image);
    EXPECT_EQ(ReadBytes(c.image), reference);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_ / "pics" / "sub"),
                          std::filesystem::directory_iterator()),
            2);
  // What is said of a picture named by a path names it by that path.
  WriteBytes(folder_ / "pics" / "Empty.pcx", {});
  Result r = RunKraconv(folder_, "pics/EMPTY.PCX");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("kraconv: cannot convert pics/Empty.pcx: the file is empty;", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("`kra import pics/Empty.pcx pics/Empty.kra`"), std::string::npos) << r.out;
}

// Keys typed on a terminal while the output goes to a file: the prompt shows on standard
// error, where the user looks, and the output keeps the banner alone.
TEST_F(Program, KeysFromATerminalWithTheOutputRedirectedStillShowThePrompt) {
  std::filesystem::copy_file(KRA_SAMPLES "/HARBOUR.pcx", folder_ / "HARBOUR.pcx");
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string out = (folder_ / "out.txt").string(), err = (folder_ / "err.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string picture = (folder_ / "HARBOUR.pcx").string();
  char* argv[] = {const_cast<char*>(KRACONV_PATH), const_cast<char*>(picture.c_str()), nullptr};
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "DISPLAY=", 8) != 0 && strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
      env_strings.push_back(*e);
  }
  std::vector<char*> env;
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, KRACONV_PATH, &actions, &attributes, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(slave);
  // One key for each wait, typed as the program waits.
  for (int key = 0; key < 2; ++key) {
    usleep(300 * 1000);
    ASSERT_EQ(write(master, " ", 1), 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto text = [](const std::string& path) {
    std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(text(err), "HIT ANY KEY TO TEST KRA LOAD...\n");
  EXPECT_NE(text(out).find("Image file: HARBOUR.kra\n"), std::string::npos) << text(out);
  EXPECT_EQ(text(out).find("HIT ANY KEY"), std::string::npos);
}

TEST_F(Program, MissingPictureReportNamesTheFailingStatement) {
  Result r = RunKraconv(folder_, "none");
  EXPECT_EQ(r.status, 255);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(r.out, match,
                               std::regex("\nError 53 occurred in module KRACONV  at address "
                                          "([0-9A-F]{4}):([0-9A-F]{4})\n"
                                          "kraconv: cannot read NONE.pcx: it does not exist\n")))
      << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  // The address is an offset into the executable that addr2line turns into the statement.
  std::string offset = "0x" + match[1].str() + match[2].str();
  FILE* p = popen(("addr2line -e '" KRACONV_PATH "' " + offset).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  EXPECT_NE(std::string(line).find("kraconv.cpp:"), std::string::npos) << line;
}

// Two conversions of one picture at once, as two users (or a script) start them: both end
// well, the image file is there after every pair and holds the picture, and no other file is
// left. Thirty pairs give the two runs' deletes and renames many chances to meet.
TEST_F(Program, PairsOfConversionsAtOnceNeverLoseTheImageFile) {
  std::filesystem::copy_file(KRA_SAMPLES "/HARBOUR.pcx", folder_ / "HARBOUR.pcx");
  ASSERT_EQ(RunKraconv(folder_, "harbour").status, 0);
  const std::vector<uint8_t> image = ReadBytes(folder_ / "HARBOUR.kra");
  const std::string run = "cd '" + folder_.string() +
                          "' && SDL_VIDEODRIVER=dummy '" KRACONV_PATH
                          "' harbour < /dev/null > /dev/null";
  for (int pair = 0; pair < 30; ++pair) {
    SCOPED_TRACE(pair);
    const std::string both =
        "(" + run + ") & a=$!; (" + run + ") & b=$!; " + "wait $a; x=$?; wait $b; echo $x $?";
    FILE* p = popen(both.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char statuses[64] = {};
    const bool read = fgets(statuses, sizeof statuses, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read);
    EXPECT_STREQ(statuses, "0 0\n");
    ASSERT_TRUE(std::filesystem::exists(folder_ / "HARBOUR.kra"));
    EXPECT_EQ(ReadBytes(folder_ / "HARBOUR.kra"), image);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names, (std::vector<std::string>{"HARBOUR.kra", "HARBOUR.pcx"}));
  }
}

}  // namespace
}  // namespace kra::test
