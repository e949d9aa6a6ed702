// SPDX-License-Identifier: MIT
// The batch runner and the outputs it commits, on real files in a fresh folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/batch/batch.h"
#include "tools/batch/output_files.h"
#include "tools/batch/progress_bar.h"
#include "tests/support/files.h"

namespace kra::test {
namespace {

namespace fs = std::filesystem;

// Checks on real files which output paths are refused, what a commit leaves on disk, how input
// names become output names, what a batch run reports and how the progress bar draws. An output
// passes through two steps: Write puts the bytes in a hidden temporary file, and only Commit
// brings them to the final name, so several tests look at the folder between the two or after
// giving up. The fixture gives each test a folder of its own, and its helpers turn plain names
// into paths there.
class Batch : public ::testing::Test {
 protected:
  // Some tests take the write permission of the folder away; it is given back so that the folder
  // can be removed.
  void TearDown() override { chmod(dir_.c_str(), 0700); }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }
  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(P(name), std::ios::binary) << text;
  }
  std::string Get(const std::string& name) const { return ReadText(P(name)); }
  std::vector<std::string> Names() const { return folder_.Files(); }
  static std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  }
  TempFolder folder_{"kra-batch"};
  // Refers into folder_, so folder_ must stay declared first: members are constructed in that
  // order.
  const fs::path& dir_ = folder_.path();
};

const OutputRules PNG_RULES{{".kra", ".kro"}, "an image file"};

TEST_F(Batch, RefusesOutputsThatWouldLoseAFile) {
  Put("KRA1.KRA", "capture");
  Put("KRA2.KRA", "another capture, not an input");
  // A hard link has no target to resolve, so only the identity of the file itself can show that it
  // is the input.
  ASSERT_EQ(link(P("KRA1.KRA").c_str(), P("hard.png").c_str()), 0);
  ASSERT_EQ(symlink("KRA1.KRA", P("soft.png").c_str()), 0);
  ASSERT_EQ(symlink("KRA2.KRA", P("other.png").c_str()), 0);
  ASSERT_EQ(symlink("KRA9.kro", P("dangling.png").c_str()), 0);  // leads to a name refused
  ASSERT_EQ(symlink("loop.png", P("loop.png").c_str()), 0);
  fs::create_directory(P("folder.png"));
  struct Case {
    const char* path;
    std::string reason;
  };
  const Case cases[] = {
      {"KRA1.KRA", "one of the inputs"},
      {"hard.png", "one of the inputs"},
      {"soft.png", "one of the inputs"},
      {"other.png", "it leads to " + P("KRA2.KRA") + ", an image file"},
      {"dangling.png", "leads to"},
      {"new.Kro", "the name is that of an image file (.kro)"},
      {"loop.png", "loop"},
      {"folder.png", "it is a folder"},
  };
  // KRA2.KRA is left out of the inputs, so its name alone must protect it.
  OutputFiles outputs({P("KRA1.KRA")}, PNG_RULES);
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(outputs.Write(P(c.path), Bytes("new"), error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
  }
  EXPECT_EQ(Get("KRA1.KRA"), "capture");
  EXPECT_EQ(Get("KRA2.KRA"), "another capture, not an input");
}

TEST_F(Batch, RefusesAnExistingFileTheUserMayNotWrite) {
  Put("locked.png", "old");
  chmod(P("locked.png").c_str(), 0444);
  OutputFiles outputs({}, PNG_RULES);
  std::string error;
  // Replacing a file by renaming needs only a writable folder, so the file's own mode has to be
  // looked at. The superuser gets here too, before the skip below.
  EXPECT_FALSE(outputs.Write(P("locked.png"), Bytes("new"), error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_EQ(Get("locked.png"), "old");
  if (geteuid() == 0) GTEST_SKIP() << "the superuser may write in any folder";
  // A folder the user may not write: no temporary file, no output, the reason given.
  fs::create_directory(P("ro"));
  // TearDown does not reopen this folder; being empty, it can be removed with write permission on
  // its parent alone.
  chmod(P("ro").c_str(), 0555);
  EXPECT_FALSE(outputs.Write(P("ro/a.png"), Bytes("new"), error));
  EXPECT_NE(error.find("cannot create a file in"), std::string::npos) << error;
}

TEST_F(Batch, CommitReplacesWholeFilesKeepingModesAndLinks) {
  Put("old.png", "old");
  // 0640 here and 0604 below both differ from the 0644 a new file gets, so a kept mode cannot be
  // mistaken for a default.
  chmod(P("old.png").c_str(), 0640);
  Put("real.png", "real");
  chmod(P("real.png").c_str(), 0604);
  ASSERT_EQ(symlink("real.png", P("link.png").c_str()), 0);
  fs::create_directory(P("sub"));
  ASSERT_EQ(symlink("sub/made.png", P("ahead.png").c_str()), 0);  // not there yet
  // The umask belongs to the whole process, so it is put back after the commit. With 0022 a new
  // file gets 0666 less 0022, or 0644.
  const mode_t mask = umask(0022);

  OutputFiles outputs({}, PNG_RULES);
  std::string error;
  for (const char* name : {"old.png", "link.png", "ahead.png", "new.png"}) {
    ASSERT_TRUE(outputs.Write(P(name), Bytes(std::string("new ") + name), error)) << error;
  }
  // The same file by another name is written once only.
  EXPECT_FALSE(outputs.Write(P("real.png"), Bytes("twice"), error));
  // link.png has already claimed real.png, so the plain name counts as a second output.
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
  // Nothing has changed before the commit.
  EXPECT_EQ(Get("old.png"), "old");
  EXPECT_FALSE(fs::exists(P("new.png")));

  std::vector<OutputFailure> failures;
  EXPECT_TRUE(outputs.Commit(failures));
  EXPECT_TRUE(failures.empty());
  umask(mask);
  EXPECT_EQ(Get("old.png"), "new old.png");
  EXPECT_EQ(fs::status(P("old.png")).permissions(), fs::perms(0640));
  EXPECT_TRUE(fs::is_symlink(P("link.png")));
  EXPECT_EQ(Get("real.png"), "new link.png");
  EXPECT_EQ(fs::status(P("real.png")).permissions(), fs::perms(0604));
  EXPECT_TRUE(fs::is_symlink(P("ahead.png")));
  EXPECT_EQ(Get("sub/made.png"), "new ahead.png");
  EXPECT_EQ(fs::status(P("new.png")).permissions(), fs::perms(0644));
  EXPECT_EQ(Names(), (std::vector<std::string>{"ahead.png", "link.png", "new.png", "old.png",
                                               "real.png", "sub"}));
}

TEST_F(Batch, AnAbandonedBatchChangesNothingAndLeavesNoTemporaryFile) {
  Put("old.png", "old");
  {
    // Going out of scope without a Commit is what removes the temporary files.
    OutputFiles outputs({}, PNG_RULES);
    std::string error;
    ASSERT_TRUE(outputs.Write(P("old.png"), Bytes("new"), error));
    ASSERT_TRUE(outputs.Write(P("other.png"), Bytes("new"), error));
    EXPECT_EQ(Names().size(), 3u);  // the old file and two hidden ones
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"old.png"});
  EXPECT_EQ(Get("old.png"), "old");
}

TEST_F(Batch, OutputNamesInAFolderMustDifferInAnyCase) {
  std::vector<BatchFile> files;
  std::string error;
  // The input's folder is dropped and only the last ending replaced; the leading dot of .hidden
  // does not start an ending, so .png is added.
  ASSERT_TRUE(OutputsInFolder({"a/KRA1.KRA", "KRA2.kro", "x.y.kra", ".hidden"}, "out/", ".png",
                              files, error));
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].output, "out/KRA1.png");
  EXPECT_EQ(files[1].output, "out/KRA2.png");
  EXPECT_EQ(files[2].output, "out/x.y.png");
  EXPECT_EQ(files[3].output, "out/.hidden.png");
  // The three pairs differ in case, in ending, and not at all. Here out has no trailing slash, yet
  // the message still says out/.
  for (const std::vector<std::string>& clash :
       {std::vector<std::string>{"a/KRA1.KRA", "b/kra1.kra"},
        std::vector<std::string>{"p.kra", "p.kro"}, std::vector<std::string>{"p.kra", "p.kra"}}) {
    EXPECT_FALSE(OutputsInFolder(clash, "out", ".png", files, error)) << clash[1];
    EXPECT_NE(error.find(clash[0] + " and " + clash[1] + " would both be written as out/"),
              std::string::npos)
        << error;
  }
}

TEST_F(Batch, OneFailureIsReportedAndTheOthersAreWritten) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 60; ++i) inputs.push_back("in" + std::to_string(i) + ".kra");
  std::vector<BatchFile> files;
  std::string error;
  fs::create_directory(P("out"));
  ASSERT_TRUE(OutputsInFolder(inputs, P("out"), ".png", files, error));
  OutputFiles outputs({}, PNG_RULES);
  // Atomic because up to four jobs count at once.
  std::atomic<int> calls{0};
  BatchOptions options;
  options.jobs = 4;
  options.warned_as = "from a damaged file";
  ::testing::internal::CaptureStderr();
  const BatchSummary s = RunBatch(
      files, outputs,
      [&](const BatchFile& f) {
        ++calls;
        if (f.input == "in7.kra") return FileResult::Failed(f.input + ": no good");
        std::string e;
        if (!outputs.Write(f.output, Bytes(f.input), e)) return FileResult::Failed(e);
        // Warned only after Write has succeeded, so the file is still written: done is 59 with
        // this one included, and 59 plus 1 failed make 60.
        if (f.input == "in9.kra") return FileResult::Warned(f.input + ": damaged");
        return FileResult::Done();
      },
      options);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls.load(), 60);
  EXPECT_EQ(s.total, 60u);
  EXPECT_EQ(s.done, 59u);
  EXPECT_EQ(s.warned, 1u);
  EXPECT_EQ(s.failed, 1u);
  EXPECT_FALSE(s.AllDone());
  EXPECT_FALSE(fs::exists(P("out/in7.png")));
  // The test never calls Commit, so a file under its final name shows that RunBatch did.
  EXPECT_EQ(Get("out/in59.png"), "in59.kra");
  EXPECT_NE(said.find("kra: in7.kra: no good\n"), std::string::npos) << said;
  EXPECT_NE(said.find("kra: in9.kra: damaged\n"), std::string::npos) << said;
  EXPECT_NE(said.find("kra: 60 files: 59 written (1 of them from a damaged file), 1 failed\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find('\r'), std::string::npos) << "a bar where none was asked for";
}

TEST_F(Batch, TheBarIsTakenOffBeforeEachLineAndAtTheEnd) {
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The bar lives in its own block because its destructor writes the last erase, which must be
    // in the file before it is read.
    ProgressBar bar(2, true, out);
    bar.Step();
    bar.Print("kra: a line");
    bar.Step();
  }
  // A stream must be repositioned between writing and reading.
  std::rewind(out);
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), out));
  std::fclose(out);
  // Back to the start of the line, then clear to its end.
  const std::string erase = "\r\033[K";
  EXPECT_NE(text.find("] 1/2\033[K" + erase + "kra: a line\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] 2/2"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - erase.size()), erase) << text;
}

}  // namespace
}  // namespace kra::test
