// SPDX-License-Identifier: MIT
// The DOS model: name resolution, handle semantics, attributes and find-first, memory control
// blocks, processes, vectors.
#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "lowlevel/host/dos_model.h"
#include "tests/lowlevel/test_machine.h"

namespace kra::test {
namespace {

using namespace std::string_literals;

// Checks the DOS model by calling it directly, mostly without a program running: a test puts files
// in the drive's host folder, makes DOS calls through dos(), and compares the returned carry and
// AX with what is then found in the folder or in the machine's memory. When carry is set, AX holds
// the error code. The calls share state kept in the machine: the current PSP decides whose handle
// table and memory are used, and the DTA receives what FindFirst finds. Name, attribute and rename
// rules are run from tables of cases; handles, memory blocks and processes are followed step by
// step, so the order of calls there matters.
class Dos : public MachineTest {
 protected:
  DosModel& dos() { return machine_.dos(); }
  // Asked anew at each use, because StartProgram, SetPsp, Exit and Keep change which process is
  // current.
  uint16_t Psp() { return dos().GetPsp(); }
  uint8_t PspByte(uint16_t offset) { return machine_.memory().ReadByte({Psp(), offset}); }
  uint16_t Word(FarAddress a) { return machine_.memory().ReadWord(a); }
  // The memory control block before `segment`: signature, owner, size.
  std::tuple<char, uint16_t, uint16_t> Mcb(uint16_t segment) {
    // A block's segment is the paragraph right after its control block, so the header is one
    // segment lower: for the block at 0181h the signature is at 0180:0, the owner at 0180:1 and
    // the size in paragraphs at 0180:3.
    const uint16_t m = static_cast<uint16_t>(segment - 1);
    return {static_cast<char>(machine_.memory().ReadByte({m, 0})), Word({m, 1}), Word({m, 3})};
  }
};

struct NameCase {
  const char* name;
  const char* dos_name;
  bool carry;
  uint16_t ax_or_error;  // the error code; 0 for a handle
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};
class OpenNames : public Dos, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OpenNames, ResolveComponentByComponentIgnoringCase) {
  std::filesystem::create_directory(Host("Sub"));
  WriteText(Host("pic.KRA"), "top");
  WriteText(Host("Sub") / "x.txt", "sub");
  const DosResult r = dos().Open(GetParam().dos_name, 0);
  EXPECT_EQ(r.carry, GetParam().carry);
  if (GetParam().carry) {
    EXPECT_EQ(r.ax, GetParam().ax_or_error);
  } else {
    // Handles 0 to 4 are taken by the standard devices from the start, so a file that is opened
    // gets 5 or more.
    EXPECT_GE(r.ax, 5);
  }
}
// A failure in the last component gives "file not found", one in any component before it "path not
// found". So NONE.KRA and NODIR\PIC.KRA differ, a file used as a directory is a bad path, and so
// is the empty component between two separators. ".\SUB\..\pic.kra" enters SUB and comes back to
// the root, while "..\PIC.KRA" has no parent to go to.
INSTANTIATE_TEST_SUITE_P(
    Names, OpenNames,
    ::testing::Values(NameCase{"other_case", "PIC.Kra", false, 0},
                      NameCase{"drive_and_root", "c:\\PIC.KRA", false, 0},
                      NameCase{"subdirectory_slashes", "C:/sub/X.TXT", false, 0},
                      NameCase{"dot_components", ".\\SUB\\..\\pic.kra", false, 0},
                      NameCase{"missing_file", "NONE.KRA", true, DOS_FILE_NOT_FOUND},
                      NameCase{"missing_directory", "NODIR\\PIC.KRA", true, DOS_PATH_NOT_FOUND},
                      NameCase{"file_as_directory", "PIC.KRA\\X.TXT", true, DOS_PATH_NOT_FOUND},
                      NameCase{"above_the_root", "..\\PIC.KRA", true, DOS_PATH_NOT_FOUND},
                      NameCase{"other_drive", "D:PIC.KRA", true, DOS_PATH_NOT_FOUND},
                      NameCase{"doubled_separator", "SUB\\\\X.TXT", true, DOS_PATH_NOT_FOUND},
                      NameCase{"a_directory", "SUB", true, DOS_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.name); });

// Letter case is folded for the whole alphabet, 'a' and 'z' included, by every call that looks
// a name up: the host holds ZEBRA.A and apple.z.
struct AlphabetEndCase {
  const char* name;
  // Selects the branch of the switch in the test, so one table covers three calls that each look
  // names up.
  enum Call { OPEN, CREATE, FIND_FIRST } call;
  const char* dos_name;
  const char* host_file;  // the file the call must reach
  friend void PrintTo(const AlphabetEndCase& c, std::ostream* os) { *os << c.name; }
};
class AlphabetEnds : public Dos, public ::testing::WithParamInterface<AlphabetEndCase> {};

TEST_P(AlphabetEnds, MatchWithoutRegardToCase) {
  const AlphabetEndCase& c = GetParam();
  WriteText(Host("ZEBRA.A"), "zebra");
  WriteText(Host("apple.z"), "apple");
  // The same buffer takes the bytes read in the OPEN case and serves as the DTA in the FIND_FIRST
  // case.
  const FarAddress buffer{Block(4), 0};
  switch (c.call) {
    case AlphabetEndCase::OPEN: {
      const DosResult r = dos().Open(c.dos_name, 0);
      ASSERT_FALSE(r.carry) << r.ax;
      // "zebra" and "apple" are both five bytes long, so one length reads either file whole and
      // the text tells which of them was reached.
      ASSERT_EQ(dos().Read(r.ax, buffer, 5).ax, 5);
      EXPECT_EQ(GetMemory(buffer, 5), ReadText(Host(c.host_file)));
      break;
    }
    case AlphabetEndCase::CREATE:
      ASSERT_FALSE(dos().Create(c.dos_name, ATTR_ARCHIVE).carry);
      // Create must empty the existing file. The listing after it must still hold two names: a
      // second spelling beside the first would mean the lookup had missed the file.
      EXPECT_EQ(ReadText(Host(c.host_file)), "");
      EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"ZEBRA.A", "apple.z"}));
      break;
    case AlphabetEndCase::FIND_FIRST: {
      dos().SetDta(buffer);
      ASSERT_FALSE(dos().FindFirst(c.dos_name, 0).carry);
      std::string found = c.host_file;
      // The DTA gives names in upper case whatever the host's spelling, so apple.z is expected as
      // APPLE.Z. The cast to unsigned char keeps toupper defined for any char value.
      for (char& ch : found) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      // The name starts at 1Eh of the DTA and ends with a zero byte, which is compared too: for
      // ZEBRA.A that makes 7 + 1 = 8 bytes.
      EXPECT_EQ(GetMemory({buffer.segment, 0x1E}, found.size() + 1), found + '\0');
      break;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(
    Names, AlphabetEnds,
    ::testing::Values(
        AlphabetEndCase{"open_lower_z", AlphabetEndCase::OPEN, "zebra.a", "ZEBRA.A"},
        AlphabetEndCase{"open_upper_a", AlphabetEndCase::OPEN, "APPLE.Z", "apple.z"},
        AlphabetEndCase{"create_lower_z", AlphabetEndCase::CREATE, "zebra.a", "ZEBRA.A"},
        AlphabetEndCase{"create_upper_a", AlphabetEndCase::CREATE, "APPLE.Z", "apple.z"},
        AlphabetEndCase{"find_first_z_star", AlphabetEndCase::FIND_FIRST, "z*.*", "ZEBRA.A"},
        AlphabetEndCase{"find_first_lower_a_extension", AlphabetEndCase::FIND_FIRST, "*.a",
                        "ZEBRA.A"},
        AlphabetEndCase{"find_first_upper_a_question", AlphabetEndCase::FIND_FIRST, "A????.Z",
                        "apple.z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dos, CreateEmptiesAFileOfAnotherCaseAndKeepsTheNameOfANewOne) {
  WriteText(Host("Pic.Kra"), "old");
  const DosResult again = dos().Create("PIC.KRA", ATTR_ARCHIVE);
  ASSERT_FALSE(again.carry);
  // No file of this name exists in any case, so the host file takes the spelling of the call,
  // sub.New, and the attributes given. The upper-case query below must still find it.
  const DosResult fresh = dos().Create("sub.New", ATTR_HIDDEN);
  ASSERT_FALSE(fresh.carry);
  EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"Pic.Kra", "sub.New"}));
  EXPECT_EQ(ReadText(Host("Pic.Kra")), "");
  EXPECT_EQ(*dos().Attributes("SUB.NEW"), ATTR_HIDDEN);
  EXPECT_EQ(dos().Create("NODIR\\A.B", 0).ax, DOS_PATH_NOT_FOUND);
  // A wildcard is not a name that can be created, and the answer is "path not found"; Delete
  // answers the same kind of name with "file not found".
  EXPECT_EQ(dos().Create("*.KRA", 0).ax, DOS_PATH_NOT_FOUND);
}

TEST_F(Dos, ReadOnlyFilesRefuseWriting) {
  WriteText(Host("RO.TXT"), "read only");
  WriteText(Host("HOSTRO.TXT"), "host read only");
  // The two files become read-only in different ways: this one by its host permissions, RO.TXT by
  // an attribute set through the model. The loop demands the same answers for both.
  chmod(Host("HOSTRO.TXT").c_str(), 0444);
  ASSERT_TRUE(dos().SetAttributes("ro.txt", ATTR_READ_ONLY | ATTR_ARCHIVE));
  for (const char* name : {"RO.TXT", "HOSTRO.TXT"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(*dos().Attributes(name) & ATTR_READ_ONLY);
    // The open modes are 0 for reading, 1 for writing and 2 for both. Only 0 succeeds on a
    // read-only file.
    EXPECT_EQ(dos().Open(name, 2).ax, DOS_ACCESS_DENIED);
    EXPECT_EQ(dos().Open(name, 1).ax, DOS_ACCESS_DENIED);
    EXPECT_EQ(dos().Create(name, ATTR_ARCHIVE).ax, DOS_ACCESS_DENIED);
    const DosResult r = dos().Open(name, 0);
    ASSERT_FALSE(r.carry);
    EXPECT_EQ(dos().Write(r.ax, {0x2000, 0}, 1).ax, DOS_ACCESS_DENIED);
    // A write of no bytes is no empty request: on a writable handle it cuts the file off at the
    // position. It therefore has to be refused here like any other write, or the file would be
    // emptied through a read-only handle.
    EXPECT_EQ(dos().Write(r.ax, {0x2000, 0}, 0).ax, DOS_ACCESS_DENIED);
  }
  EXPECT_EQ(ReadText(Host("RO.TXT")), "read only");
  // 3 is no open mode. The file is read-only as well, so this also shows that the bad mode is
  // reported ahead of the denied access.
  EXPECT_EQ(dos().Open("RO.TXT", 3).ax, DOS_INVALID_ACCESS_CODE);
}

TEST_F(Dos, DeleteFindsTheFileWhateverItsCaseAndRefusesReadOnlyFilesAndDirectories) {
  WriteText(Host("Old.Kra"), "old");
  WriteText(Host("RO.KRA"), "ro");
  std::filesystem::create_directory(Host("Sub"));
  ASSERT_TRUE(dos().SetAttributes("RO.KRA", ATTR_READ_ONLY));
  // A drive letter without a backslash is accepted and leads to the current directory of C:, here
  // the root.
  EXPECT_FALSE(dos().Delete("c:OLD.KRA").carry);
  EXPECT_EQ(dos().Delete("OLD.KRA").ax, DOS_FILE_NOT_FOUND) << "already gone";
  EXPECT_EQ(dos().Delete("RO.KRA").ax, DOS_ACCESS_DENIED);
  EXPECT_EQ(dos().Delete("SUB").ax, DOS_ACCESS_DENIED);
  // RO.KRA would match the pattern, but Delete does not expand wildcards: it answers as for a file
  // that does not exist.
  EXPECT_EQ(dos().Delete("*.KRA").ax, DOS_FILE_NOT_FOUND);
  EXPECT_EQ(dos().Delete("NODIR\\X.KRA").ax, DOS_PATH_NOT_FOUND);
  EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"RO.KRA", "Sub"}));
  // SetAttributes replaces the whole set, so giving only ATTR_HIDDEN drops the read-only bit.
  // Being hidden does not stop a delete by name.
  ASSERT_TRUE(dos().SetAttributes("RO.KRA", ATTR_HIDDEN));
  EXPECT_FALSE(dos().Delete("ro.kra").carry) << "no longer read-only";
}

struct RenameCase {
  const char* name;
  const char* old_name;
  const char* new_name;
  uint16_t error;  // 0: renamed
  friend void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.name; }
};
class Renames : public Dos, public ::testing::WithParamInterface<RenameCase> {};

// The folder holds A.KR$ (hidden), B.KRA and the directory SUB; a rename that fails leaves it so.
TEST_P(Renames, MoveAFileWithinTheDriveAndNeverOntoAnother) {
  // Each case starts from the same folder, so a case only has to state the two names and the
  // expected error.
  const RenameCase& c = GetParam();
  std::filesystem::create_directory(Host("SUB"));
  WriteText(Host("a.KR$"), "new");
  WriteText(Host("B.KRA"), "other");
  // The host file is a.KR$, found here by its upper-case name. The hidden bit is set so that a
  // successful rename can show that it travels with the file.
  ASSERT_TRUE(dos().SetAttributes("A.KR$", ATTR_HIDDEN));
  const DosResult r = dos().Rename(c.old_name, c.new_name);
  EXPECT_EQ(r.carry, c.error != 0);
  if (c.error != 0) {
    EXPECT_EQ(r.ax, c.error);
    // After a refusal both the source and the possible target must still hold their own text, so a
    // rename that replaced the target or lost the source is caught.
    EXPECT_EQ(ReadText(Host("a.KR$")), "new");
    EXPECT_EQ(ReadText(Host("B.KRA")), "other");
    return;
  }
  // The old name must be gone, otherwise a copy left behind would pass for a move.
  EXPECT_FALSE(dos().HostPath("A.KR$").has_value());
  const auto moved = dos().HostPath(c.new_name);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(ReadText(*moved), "new");
  EXPECT_EQ(*dos().Attributes(c.new_name), ATTR_HIDDEN) << "the attributes go with the file";
}
// An existing target is refused whatever it is: another file, a directory or the source itself
// under its own name. A target on D: has an error of its own here, "not same device", where Open
// gives "path not found" for that drive. A wildcard in the source is not expanded, and a directory
// cannot be renamed by this call.
INSTANTIATE_TEST_SUITE_P(
    Names, Renames,
    ::testing::Values(RenameCase{"same_directory", "A.KR$", "pic.kra", 0},
                      RenameCase{"into_a_subdirectory", "c:\\a.kr$", "Sub\\PIC.KRA", 0},
                      RenameCase{"same_drive_named", "A.KR$", "C:PIC.KRA", 0},
                      RenameCase{"onto_an_existing_file", "A.KR$", "b.kra", DOS_ACCESS_DENIED},
                      RenameCase{"onto_itself", "A.KR$", "A.KR$", DOS_ACCESS_DENIED},
                      RenameCase{"onto_a_directory", "A.KR$", "SUB", DOS_ACCESS_DENIED},
                      RenameCase{"another_drive", "A.KR$", "D:PIC.KRA", DOS_NOT_SAME_DEVICE},
                      RenameCase{"missing_file", "NONE.KRA", "PIC.KRA", DOS_FILE_NOT_FOUND},
                      RenameCase{"missing_directory", "A.KR$", "NODIR\\PIC.KRA",
                                 DOS_PATH_NOT_FOUND},
                      RenameCase{"wildcard", "*.KR$", "PIC.KRA", DOS_FILE_NOT_FOUND},
                      RenameCase{"a_directory", "SUB", "NEW", DOS_ACCESS_DENIED}),
    [](const auto& info) { return std::string(info.param.name); });

struct UniqueCase {
  const char* name;
  const char* directory;  // as the caller hands it to DOS
  const char* host;       // the host folder, under the drive's, where the file appears
  uint16_t error;         // 0: created
  friend void PrintTo(const UniqueCase& c, std::ostream* os) { *os << c.name; }
};
class UniqueNames : public Dos, public ::testing::WithParamInterface<UniqueCase> {};

// The folder holds X.TXT and the directory SUB holding Y.TXT; DOS adds a new empty file and
// touches nothing else.
TEST_P(UniqueNames, CreateANewFileBesideTheOthers) {
  const UniqueCase& c = GetParam();
  std::filesystem::create_directory(Host("SUB"));
  WriteText(Host("X.TXT"), "x");
  WriteText(Host("SUB/Y.TXT"), "y");
  // CreateUnique writes the name it made behind the directory in this same buffer, so the buffer
  // needs room for the directory, eight characters and the final zero.
  char path[80] = {};
  std::strcpy(path, c.directory);
  const DosResult r = dos().CreateUnique(path, ATTR_ARCHIVE);
  ASSERT_EQ(r.carry, c.error != 0);
  if (c.error != 0) {
    EXPECT_EQ(r.ax, c.error);
    // On failure the caller's buffer is left as it was and no file has been added to the folder.
    EXPECT_STREQ(path, c.directory);
    EXPECT_EQ(Entries(folder_.path()), (std::vector<std::string>{"SUB", "X.TXT"}));
    return;
  }
  const std::string whole = path;
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // directory is kept exactly as the caller spelled it.
  ASSERT_EQ(whole.rfind(c.directory, 0), 0u) << whole;
  // What follows the directory is the new name: with "C:Sub/" the first 6 characters are skipped.
  // It must be eight digits or capitals without an extension.
  const std::string added = whole.substr(std::strlen(c.directory));
  EXPECT_EQ(added.size(), 8u);
  EXPECT_EQ(added.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos)
      << added;
  const std::filesystem::path host = folder_.path() / c.host;
  std::vector<std::string> expected = Entries(host);
  // The root then holds SUB, X.TXT and the new file, which makes 3; SUB holds Y.TXT and the new
  // file, which makes 2.
  EXPECT_EQ(expected.size(), std::string(c.host).empty() ? 3u : 2u);
  EXPECT_EQ(ReadText(host / added), "");
  EXPECT_EQ(dos().HostPath(whole), host / added) << "the name DOS gave finds the file";
  // The handle reads and writes the new file.
  machine_.memory().WriteByte({0x2000, 0}, 'k');
  // Writing through the returned handle and reading the host file back ties the handle to the very
  // file that was named in the buffer.
  EXPECT_EQ(dos().Write(r.ax, {0x2000, 0}, 1).ax, 1);
  EXPECT_FALSE(dos().Close(r.ax).carry);
  EXPECT_EQ(ReadText(host / added), "k");
  EXPECT_EQ(ReadText(Host("X.TXT")), "x");
  EXPECT_EQ(ReadText(Host("SUB/Y.TXT")), "y");
}
INSTANTIATE_TEST_SUITE_P(
    Directories, UniqueNames,
    ::testing::Values(UniqueCase{"current", ".\\", "", 0}, UniqueCase{"current_empty", "", "", 0},
                      UniqueCase{"subdirectory", "sub\\", "SUB", 0},
                      UniqueCase{"drive_and_slash", "C:Sub/", "SUB", 0},
                      UniqueCase{"root", "C:\\", "", 0},
                      UniqueCase{"missing_directory", "NODIR\\", "", DOS_PATH_NOT_FOUND},
                      UniqueCase{"other_drive", "D:\\", "", DOS_PATH_NOT_FOUND}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dos, UniqueNamesDifferFromCallToCall) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    char path[80] = ".\\";
    const DosResult r = dos().CreateUnique(path, ATTR_ARCHIVE);
    ASSERT_FALSE(r.carry);
    // A process has 20 handles and 5 are taken from the start, so without this close the loop
    // would run out after 15 of its 50 files.
    dos().Close(r.ax);
    names.insert(path);
  }
  // The set shows that the names differ; the count of folder entries shows that each call really
  // made a file.
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(Entries(folder_.path()).size(), 50u);
}

// Names are looked up without a scan of the folder per call, yet the answers are those of a
// scan: of several spellings the first in name order wins, and what other programs do in the
// folder is seen at the next call; in a small folder and in one crowded with other names, where
// lookups go different ways.
TEST_F(Dos, LookupsFollowTheFolderWhoeverChangesIt) {
  for (bool crowded : {false, true}) {
    SCOPED_TRACE(crowded ? "crowded folder" : "small folder");
    // Only the second round adds the 400 files. The same checks then run again in the crowded
    // folder.
    for (int i = 0; crowded && i < 400; ++i)
      WriteText(Host("other" + std::to_string(i) + ".dat"), "");
    // A name of few letters and one of many, whose spellings are found in different ways.
    for (std::string name : {"pic.kra", "harbour.kra"}) {
      SCOPED_TRACE(name);
      // For pic.kra the three spellings are PIC.KRA, Pic.kra and pic.kra. Capitals sort before
      // small letters, so that is also their name order: each spelling wins only while those
      // before it are absent. The host folder must tell letter cases apart for them to exist side
      // by side.
      std::string upper = name, mixed = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(c));
      mixed[0] = static_cast<char>(std::toupper(mixed[0]));
      WriteText(Host(name), "lower");
      WriteText(Host(mixed), "mixed");
      // The name asked for has the upper-case spelling, which does not exist yet, so the answer
      // must be the first of the two that do.
      EXPECT_EQ(dos().HostPath(upper), Host(mixed));
      WriteText(Host(upper), "upper");  // another program, behind the model's back
      EXPECT_EQ(dos().HostPath(name), Host(upper));
      // The argument is spelled like the mixed file, yet the file deleted is the winner, the
      // upper-case one. An exact match gets no preference over name order.
      EXPECT_FALSE(dos().Delete(mixed.c_str()).carry);
      EXPECT_EQ(dos().HostPath(name), Host(mixed)) << "the next spelling now wins";
      // Likewise this takes the mixed spelling away although the lower-case name is given, and
      // leaves the lower-case file as the last.
      EXPECT_FALSE(dos().Delete(name.c_str()).carry);
      EXPECT_EQ(dos().HostPath(upper), Host(name));
      // The file is removed on the host and not through Delete, so the model is not told; the next
      // lookup has to notice by itself.
      std::filesystem::remove(Host(name));  // another program again
      EXPECT_FALSE(dos().HostPath(upper).has_value());
      EXPECT_EQ(dos().Open(upper.c_str(), 0).ax, DOS_FILE_NOT_FOUND);
      WriteText(Host("x" + name), "x");  // a longer name is not a spelling of it
      EXPECT_FALSE(dos().HostPath(upper).has_value());
      std::filesystem::remove(Host("x" + name));
    }
  }

  // The model's own rename and create are known at once.
  WriteText(Host("a.txt"), "a");
  // The lookup before the rename lets the model learn about A.TXT first, so that an answer kept
  // too long would show in the check after the rename.
  EXPECT_TRUE(dos().HostPath("A.TXT").has_value());
  EXPECT_FALSE(dos().Rename("A.TXT", "b.txt").carry);
  EXPECT_FALSE(dos().HostPath("a.txt").has_value());
  // The new file has the spelling that Rename was given, b.txt, and is found under any other.
  EXPECT_EQ(dos().HostPath("B.TXT"), Host("b.txt"));
  const DosResult created = dos().Create("new.txt", ATTR_ARCHIVE);
  ASSERT_FALSE(created.carry);
  dos().Close(created.ax);
  EXPECT_EQ(dos().HostPath("NEW.TXT"), Host("new.txt"));
}

// A file that another program puts in place just before a rename is never replaced by it.
TEST_F(Dos, RenameNeverReplacesAFileThatAppearedMeanwhile) {
  WriteText(Host("tmp.dat"), "mine");
  // This lookup comes first on purpose: the model has then seen the name as free, and the rename
  // must not rely on that once the file below has appeared.
  EXPECT_FALSE(dos().HostPath("PIC.KRA").has_value());
  WriteText(Host("PIC.kra"), "theirs");
  EXPECT_EQ(dos().Rename("TMP.DAT", "PIC.kra").ax, DOS_ACCESS_DENIED);
  EXPECT_EQ(ReadText(Host("PIC.kra")), "theirs");
  EXPECT_EQ(ReadText(Host("tmp.dat")), "mine");
}

// What a lookup or the model's own create, delete or rename has found out about a name's
// spellings is used again by later calls, which answer as a scan of the folder would; so they
// do when another program then creates a spelling, renames a file onto one or takes the winner
// away, and a rename onto any spelling there is refused.
TEST_F(Dos, WhatIsKnownOfANameFollowsOtherProgramsChanges) {
  namespace fs = std::filesystem;
  const std::string upper = "PIC.KRA";
  // The answer to compare with, worked out by a plain scan that uses nothing the model knows. It
  // takes the first match, so it relies on Entries listing the names in name order.
  auto first_spelling = [&]() -> std::optional<fs::path> {
    for (const std::string& name : Entries(folder_.path())) {
      std::string u = name;
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (u == upper) return Host(name);
    }
    return std::nullopt;
  };
  auto clear = [&] {
    for (const std::string& name : Entries(folder_.path())) {
      // Every spelling of PIC.KRA has 7 characters, so the length alone picks them out, while the
      // crowd stays: other0.dat already has 10. That saves writing 400 files again for each
      // combination.
      if (name.size() == upper.size() || name == "tmp.dat") fs::remove(Host(name));
    }
  };
  // What the model comes to know, each time with Pic.kra or nothing in the folder first.
  const std::vector<std::pair<const char*, std::function<void()>>> learnings = {
      {"lookup finds one",
       [&] {
         WriteText(Host("Pic.kra"), "Pic");
         EXPECT_EQ(dos().HostPath("pic.kra"), Host("Pic.kra"));
       }},
      {"lookup finds none", [&] { EXPECT_FALSE(dos().HostPath("pic.kra").has_value()); }},
      {"own delete",
       [&] {
         WriteText(Host("Pic.kra"), "Pic");
         // A small p sorts after a capital one, so the delete below takes Pic.kra and this file is
         // left. What the model remembers after its own delete must be this next spelling and not
         // "none".
         WriteText(Host("pIC.KRA"), "the next");
         EXPECT_FALSE(dos().Delete("PIC.KRA").carry);
       }},
      {"own rename",
       [&] {
         WriteText(Host("tmp.dat"), "tmp");
         EXPECT_FALSE(dos().Rename("TMP.DAT", "Pic.kra").carry);
       }},
      {"own create",
       [&] {
         const DosResult created = dos().Create("Pic.kra", ATTR_ARCHIVE);
         // A failed ASSERT inside a lambda leaves only the lambda; the loop that called it goes on
         // with its checks.
         ASSERT_FALSE(created.carry);
         dos().Close(created.ax);
       }},
  };
  // Each change is made on the host, after the model has learnt something. PIC.KRA and PIc.kra
  // sort before Pic.kra and so take its place as the winner; pic.krA sorts after it and wins only
  // when no earlier spelling is there.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"changes nothing", [] {}},
      {"creates the first spelling", [&] { WriteText(Host("PIC.KRA"), "PIC"); }},
      {"creates a later spelling", [&] { WriteText(Host("pic.krA"), "krA"); }},
      {"renames onto a spelling",
       [&] {
         WriteText(Host("theirs.dat"), "theirs");
         // Here the spelling arrives by a host rename of a finished file, not by the creation of a
         // new one, so both ways in which a name can appear are covered.
         fs::rename(Host("theirs.dat"), Host("PIc.kra"));
       }},
      {"takes every spelling away", [&] { clear(); }},
  };
  for (bool crowded : {false, true}) {
    for (int i = 0; crowded && i < 400; ++i)
      WriteText(Host("other" + std::to_string(i) + ".dat"), "");
    // Each of the 5 learnings is paired with each of the 5 changes, in the small and in the
    // crowded folder: 50 combinations.
    for (const auto& [learned, learn] : learnings) {
      for (const auto& [changed, change] : changes) {
        SCOPED_TRACE(std::string(crowded ? "crowded: " : "small: ") + learned + ", then " +
                     changed);
        // The order is the point of the test: an empty start, then what the model learns, then the
        // change it is not told of. The expected answer is taken from the folder only after all
        // three.
        clear();
        learn();
        change();
        const std::optional<fs::path> expected = first_spelling();
        // None of the files made above is spelled this way, so the lookup can succeed only by
        // ignoring case.
        EXPECT_EQ(dos().HostPath("pIc.KrA"), expected);
        const DosResult in = dos().Open("pic.kra", 0);
        EXPECT_EQ(in.carry, !expected.has_value());
        if (!in.carry) {
          const FarAddress buffer{Block(1), 0};
          const std::string text = ReadText(*expected);
          // 16 bytes are asked for and every text used here is shorter, so the count is the file's
          // length and the text identifies the spelling that was opened.
          EXPECT_EQ(dos().Read(in.ax, buffer, 16).ax, text.size());
          EXPECT_EQ(GetMemory(buffer, text.size()), text);
          dos().Close(in.ax);
        }
        // The source is written afresh, so it surely exists and a refusal can only be due to the
        // target.
        WriteText(Host("tmp.dat"), "tmp");
        EXPECT_EQ(dos().Rename("TMP.DAT", "pic.KRA").carry, expected.has_value());
        if (expected) {
          // A refused rename must leave the same spelling in front.
          EXPECT_EQ(first_spelling(), expected) << "nothing replaced";
        }
      }
    }
  }
}

// Small reads are served from a block read ahead; they still give what the file holds at the
// time: what a write through another handle changed, what a create emptied, the end, and what
// another program adds past it.
TEST_F(Dos, ReadsInSmallPiecesSeeEveryChangeTheModelMakes) {
  std::string text;
  // The byte at position p is the letter p % 26 places after 'a', so a read from a wrong position
  // shows in its text.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  WriteText(Host("R.BIN"), text);
  const uint16_t reader = dos().Open("R.BIN", 0).ax;
  // The file is opened twice, so the write goes through a handle that is not the reader's. Each
  // handle keeps its own position.
  const uint16_t writer = dos().Open("R.BIN", 1).ax;
  const FarAddress buffer{Block(1), 0};
  EXPECT_EQ(dos().Read(reader, buffer, 512).ax, 512);
  EXPECT_EQ(GetMemory(buffer, 512), text.substr(0, 512));
  uint32_t position = 0;
  ASSERT_FALSE(dos().Seek(writer, 0, 600, position).carry);
  PutMemory(buffer, "XYZ");
  ASSERT_EQ(dos().Write(writer, buffer, 3).ax, 3);
  // The reader goes back to one byte before the change. Byte 599 is 'b' (599 % 26 = 1) and byte
  // 603 is 'f' (603 % 26 = 5), so the five bytes must be "bXYZf"; older bytes from the block read
  // ahead would give the plain alphabet.
  ASSERT_FALSE(dos().Seek(reader, 0, 599, position).carry);
  EXPECT_EQ(dos().Read(reader, buffer, 5).ax, 5);
  EXPECT_EQ(GetMemory(buffer, 5), text.substr(599, 1) + "XYZ" + text.substr(603, 1));
  ASSERT_FALSE(dos().Seek(reader, 0, 2990, position).carry);
  // From 2990 only 10 of the 3000 bytes are left. A short count without an error marks the end,
  // and the next read gives 0.
  EXPECT_EQ(dos().Read(reader, buffer, 512).ax, 10) << "the end of the file";
  EXPECT_EQ(dos().Read(reader, buffer, 512).ax, 0);
  // The reader stands at 3000, so only the four added bytes can come back. Having met the end
  // before must not make it final.
  WriteText(Host("R.BIN"), text + "more");  // another program adds to the file
  EXPECT_EQ(dos().Read(reader, buffer, 512).ax, 4) << "what lies past the end is read again";
  EXPECT_EQ(GetMemory(buffer, 4), "more");
  ASSERT_FALSE(dos().Seek(reader, 0, 100, position).carry);
  // This read leaves the reader at 104 with more of the file following. The create below then
  // empties the file, and the next read must give nothing rather than bytes read earlier.
  EXPECT_EQ(dos().Read(reader, buffer, 4).ax, 4);
  const DosResult created = dos().Create("R.BIN", ATTR_ARCHIVE);  // empties it
  ASSERT_FALSE(created.carry);
  EXPECT_EQ(dos().Read(reader, buffer, 4).ax, 0) << "nothing is left to read";
  dos().Close(created.ax);
  dos().Close(writer);
  dos().Close(reader);
}

// Transfers of many bytes land where moves of single bytes would put them: in plain memory,
// round the end of a segment, and through the display window.
TEST_F(Dos, LargeTransfersMoveEveryByteWhereverTheBufferLies) {
  std::string text;
  // The product alone would repeat every 256 bytes; the added i >> 8 shifts each run by one, so
  // byte 0 is 0 and byte 256 is 1. Data that lands a multiple of 256 bytes off is therefore
  // noticed.
  for (int i = 0; i < 20000; ++i) text += static_cast<char>(i * 13 + (i >> 8));
  WriteText(Host("BIG.BIN"), text);
  const uint16_t block = Block(0x1000);
  // The second buffer has 1000h = 4096 bytes up to the end of its segment; the other 15904 must
  // continue at offset 0 of the same segment. The third lies in the display window.
  for (FarAddress buffer :
       {FarAddress{block, 0}, FarAddress{block, 0xF000}, FarAddress{0xA000, 0}}) {
    SCOPED_TRACE(buffer.offset);
    const uint16_t in = dos().Open("BIG.BIN", 0).ax;
    ASSERT_EQ(dos().Read(in, buffer, 20000).ax, 20000);
    dos().Close(in);
    EXPECT_EQ(GetMemory(buffer, 20000), text);
    // The copy is written from the buffer that was just filled, so the way out of memory is
    // checked for the same three places. Create empties the copy of the round before.
    const DosResult out = dos().Create("COPY.BIN", ATTR_ARCHIVE);
    ASSERT_EQ(dos().Write(out.ax, buffer, 20000).ax, 20000);
    dos().Close(out.ax);
    EXPECT_EQ(ReadText(Host("COPY.BIN")), text);
  }
}

TEST_F(Dos, WriteOnlyHandlesRefuseReading) {
  WriteText(Host("W.TXT"), "w");
  const DosResult r = dos().Open("W.TXT", 1);
  ASSERT_FALSE(r.carry);
  EXPECT_EQ(dos().Read(r.ax, {0x2000, 0}, 1).ax, DOS_ACCESS_DENIED);
}

TEST_F(Dos, TwentyHandlesPerProcess) {
  WriteText(Host("F.TXT"), "f");
  std::vector<uint16_t> handles;
  // 20 handles less the 5 standard ones leave 15, numbered 5 to 19. They all refer to the same
  // file, since each open takes a handle of its own.
  for (int i = 0; i < 15; ++i) {
    const DosResult r = dos().Open("F.TXT", 0);
    ASSERT_FALSE(r.carry) << i;
    handles.push_back(r.ax);
  }
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 19);
  EXPECT_EQ(dos().Open("F.TXT", 0).ax, DOS_TOO_MANY_OPEN_FILES);
  WriteText(Host("KEEP.TXT"), "keep");
  // The file exists, and creating it would normally empty it. The check for a free handle has to
  // come before that, or the text would be lost although the call fails.
  EXPECT_EQ(dos().Create("KEEP.TXT", 0).ax, DOS_TOO_MANY_OPEN_FILES);
  EXPECT_EQ(ReadText(Host("KEEP.TXT")), "keep")
      << "a create refused for want of a handle truncates nothing";

  EXPECT_FALSE(dos().Close(9).carry);
  EXPECT_EQ(dos().Close(9).ax, DOS_INVALID_HANDLE);
  EXPECT_EQ(dos().Open("F.TXT", 0).ax, 9) << "the lowest free handle";
  EXPECT_EQ(dos().Close(20).ax, DOS_INVALID_HANDLE);
}

// Handle 20 lies past the table of 20 even when the byte after the table (in the PSP, the low
// byte of the environment segment) happens to hold the number of a live file: Close, Read and
// Write refuse it with 6 and leave that file open.
TEST_F(Dos, HandleTwentyIsRefusedWhateverFollowsTheTable) {
  WriteText(Host("F.TXT"), "live");
  const uint16_t live = dos().Open("F.TXT", 2).ax;
  // The pointer has its offset at 34h and its segment at 36h, and the table is read through it
  // rather than taken to be at a fixed place.
  const FarAddress handle_pointer{Psp(), 0x34};  // the PSP's far pointer to its handle table
  const FarAddress table{machine_.memory().ReadWord({handle_pointer.segment, 0x36}),
                         machine_.memory().ReadWord(handle_pointer)};
  const FarAddress after{table.segment,
                         static_cast<uint16_t>(table.offset + DosModel::HANDLES_PER_PROCESS)};
  // The byte belongs to another field of the PSP, so it is kept and put back after the calls.
  const uint8_t kept = machine_.memory().ReadByte(after);
  // The entry of the live handle is copied to where an entry for handle 20 would lie. A call that
  // indexed the table without a check of the range would then reach the live file.
  machine_.memory().WriteByte(
      after,
      machine_.memory().ReadByte({table.segment, static_cast<uint16_t>(table.offset + live)}));
  const FarAddress buffer{Block(1), 0};

  struct Call {
    const char* name;
    DosResult (*call)(DosModel&, FarAddress);
  };
  for (const Call& c :
       {Call{"close", [](DosModel&d, FarAddress) { return d.Close(20); }},
        Call{"read", [](DosModel&d, FarAddress b) { return d.Read(20, b, 4); }},
        Call{"write", [](DosModel&d, FarAddress b) { return d.Write(20, b, 4); }}}) {
    const DosResult r = c.call(dos(), buffer);
    EXPECT_TRUE(r.carry) << c.name;
    EXPECT_EQ(r.ax, DOS_INVALID_HANDLE) << c.name;
  }
  machine_.memory().WriteByte(after, kept);
  // All 4 bytes must still be there to read: a close would make the handle invalid, and a read
  // through handle 20 would have moved the position to the end. The file's text then shows that no
  // write got through.
  EXPECT_EQ(dos().Read(live, buffer, 4).ax, 4) << "the live file was closed through handle 20";
  EXPECT_EQ(ReadText(Host("F.TXT")), "live");
}

TEST_F(Dos, TransfersAndSeeksAtTheHandlePosition) {
  WriteText(Host("D.BIN"), "0123456789");
  const uint16_t h = dos().Open("D.BIN", 2).ax;
  const FarAddress buffer{Block(1), 0};
  uint32_t position = 0;
  // Origin 2 counts from the end: 10 - 3 = 7, which leaves 3 bytes for the read that asks for 100.
  EXPECT_FALSE(dos().Seek(h, 2, -3, position).carry);
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(dos().Read(h, buffer, 100).ax, 3);
  EXPECT_EQ(GetMemory(buffer, 3), "789");
  EXPECT_FALSE(dos().Seek(h, 0, 2, position).carry);
  PutMemory(buffer, "ab");
  EXPECT_EQ(dos().Write(h, buffer, 2).ax, 2);
  // Origin 1 counts from the position. The write of 2 bytes at 2 ended at 4, so one more gives 5.
  EXPECT_FALSE(dos().Seek(h, 1, 1, position).carry);
  EXPECT_EQ(position, 5u);
  // As DOS does, a write of no bytes ends the file at the position.
  EXPECT_EQ(dos().Write(h, buffer, 0).ax, 0);
  EXPECT_EQ(ReadText(Host("D.BIN")), "01ab4");

  // 5 - 6 would lie before the start of the file, and 3 is no origin. Both are refused, and moving
  // by 0 afterwards asks for the position without changing it.
  EXPECT_TRUE(dos().Seek(h, 1, -6, position).carry);
  EXPECT_TRUE(dos().Seek(h, 3, 0, position).carry);
  EXPECT_FALSE(dos().Seek(h, 1, 0, position).carry);
  EXPECT_EQ(position, 5u) << "a failed seek leaves the position";
  // A position past the end is allowed and does not by itself lengthen the file. The write then
  // fills the gap with zeros: bytes 5 to 11, seven of them, and 'z' at 12.
  EXPECT_FALSE(dos().Seek(h, 0, 12, position).carry);
  PutMemory(buffer, "z");
  EXPECT_EQ(dos().Write(h, buffer, 1).ax, 1);
  // The length 13 is given because the string holds zero bytes and would otherwise end at the
  // first.
  EXPECT_EQ(ReadText(Host("D.BIN")), std::string("01ab4\0\0\0\0\0\0\0z", 13));
}

TEST_F(Dos, StandardHandlesAreTheConsole) {
  dos().SetStandardInput("ab");
  const FarAddress buffer{Block(1), 0};
  EXPECT_EQ(dos().Read(0, buffer, 10).ax, 2);
  EXPECT_EQ(GetMemory(buffer, 2), "ab");
  // Once the two prepared characters are used up, a read gives 0 bytes, as at the end of a file.
  EXPECT_EQ(dos().Read(0, buffer, 10).ax, 0);
  PutMemory(buffer, "out");
  EXPECT_EQ(dos().Write(1, buffer, 3).ax, 3);
  EXPECT_EQ(dos().Write(2, buffer, 2).ax, 2);
  // Handle 4 accepts the byte and reports it as written, but it goes neither to the output nor to
  // the error text; it is only counted.
  EXPECT_EQ(dos().Write(4, buffer, 1).ax, 1);
  EXPECT_EQ(dos().StandardOutput(), "out");
  EXPECT_EQ(dos().StandardError(), "ou");
  EXPECT_EQ(dos().DiscardedBytes(), 1u);
}

struct FindCase {
  const char* name;
  uint16_t file_attributes;
  uint16_t search_attributes;
  bool found;
  friend void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }
};
class FindAttributes : public Dos, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindAttributes, HiddenSystemAndDirectoriesOnlyWhenAsked) {
  // The directory bit cannot be given to a file, so that case makes a real directory and leaves
  // SetAttributes out.
  if (GetParam().file_attributes & ATTR_DIRECTORY) {
    std::filesystem::create_directory(Host("ENTRY.X"));
  } else {
    WriteText(Host("ENTRY.X"), "e");
    dos().SetAttributes("ENTRY.X", GetParam().file_attributes);
  }
  const DosResult r = dos().FindFirst("ENTRY.X", GetParam().search_attributes);
  EXPECT_EQ(!r.carry, GetParam().found);
  if (r.carry) {
    EXPECT_EQ(r.ax, DOS_NO_MORE_FILES);
  }
}
// Each hidden (02h), system (04h) or directory (10h) bit of the entry must also be in the search
// attributes, while read-only (01h) and archive (20h) never hide a file. So 26h searched with 02h
// fails for want of 04h, and a directory searched with 27h fails for want of 10h. A search with
// 08h asks for volume labels and passes ordinary files over.
INSTANTIATE_TEST_SUITE_P(Attributes, FindAttributes,
                         ::testing::Values(FindCase{"normal_plain_search", 0x00, 0x00, true},
                                           FindCase{"archive_plain_search", 0x20, 0x00, true},
                                           FindCase{"read_only_plain_search", 0x21, 0x00, true},
                                           FindCase{"hidden_plain_search", 0x22, 0x00, false},
                                           FindCase{"system_plain_search", 0x24, 0x00, false},
                                           FindCase{"hidden_searched_27h", 0x22, 0x27, true},
                                           FindCase{"system_searched_27h", 0x24, 0x27, true},
                                           FindCase{"hidden_system_searched_hidden", 0x26, 0x02,
                                                    false},
                                           FindCase{"directory_searched_27h", 0x10, 0x27, false},
                                           FindCase{"directory_searched_10h", 0x10, 0x10, true},
                                           FindCase{"volume_label_search", 0x20, 0x08, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dos, FindFirstFillsTheDtaAsDosLaysItOut) {
  // 300 bytes are 012Ch, so the size field must hold 2C 01 00 00 with the low byte first; a size
  // below 256 would not show the byte order.
  WriteText(Host("kra1.kra"), std::string(300, 'k'));
  struct tm when {};
  when.tm_year = 2024 - 1900;
  // Months count from 0 in struct tm, so 2 is March, which the DOS date below holds as 3.
  when.tm_mon = 2;
  when.tm_mday = 15;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 30;
  // -1 leaves it to mktime to find out whether summer time applies, so the local time stays
  // 13:45:30 in any time zone.
  when.tm_isdst = -1;
  const time_t t = mktime(&when);
  const struct utimbuf times { t, t };
  utime(Host("kra1.kra").c_str(), &times);

  // The offset is not 0, so fields placed from the start of the segment instead of from the DTA
  // would be noticed.
  const FarAddress dta{Block(4), 0x10};
  dos().SetDta(dta);
  EXPECT_EQ(dos().GetDta().segment, dta.segment);
  ASSERT_FALSE(dos().FindFirst("KRA1.KRA", 0x27).carry);
  EXPECT_EQ(machine_.memory().ReadByte({dta.segment, 0x10 + 0x15}), ATTR_ARCHIVE);
  // Hours sit above bit 11 and minutes above bit 5; seconds are stored halved, so 30 becomes 15.
  EXPECT_EQ(Word({dta.segment, 0x10 + 0x16}), (13 << 11) | (45 << 5) | 15);
  // Years count from 1980, so 2024 is 44; the month sits above bit 5 and the day in the low bits.
  EXPECT_EQ(Word({dta.segment, 0x10 + 0x18}), (44 << 9) | (3 << 5) | 15);
  EXPECT_EQ(GetMemory({dta.segment, 0x10 + 0x1A}, 4), std::string("\x2C\x01\x00\x00", 4));
  EXPECT_EQ(GetMemory({dta.segment, 0x10 + 0x1E}, 9), std::string("KRA1.KRA\0", 9));

  EXPECT_FALSE(dos().FindFirst("KRA?.*", 0).carry);
  EXPECT_FALSE(dos().FindFirst("*.KRA", 0).carry);
  EXPECT_EQ(dos().FindFirst("KRA2.KRA", 0x27).ax, DOS_NO_MORE_FILES);
  EXPECT_EQ(dos().FindFirst("NODIR\\*.*", 0x27).ax, DOS_PATH_NOT_FOUND);
}

// The chain as a fresh machine has it: the program's environment (10h paragraphs) at 0170h,
// its PSP block of 1000h paragraphs at 0181h, and the free rest up to A000h from 1182h.
TEST_F(Dos, MemoryBlocksFormAChainFromTheFirstMcb) {
  const FarAddress lol = dos().ListOfLists();
  // The word just before the list of lists holds the segment of the first control block, which is
  // where a walk of the chain begins.
  EXPECT_EQ(Word({lol.segment, static_cast<uint16_t>(lol.offset - 2)}), DosModel::FIRST_MCB);
  EXPECT_EQ(Psp(), 0x0181);
  // Each block is followed by one paragraph of control block: 0170h + 10h + 1 = 0181h, and 0181h +
  // 1000h + 1 = 1182h. The free rest is A000h - 1182h = 8E7Eh. The signature 'Z' marks the last
  // block, 'M' the others, and owner 0 means free.
  EXPECT_EQ(Mcb(0x0170), std::make_tuple('M', uint16_t{0x0181}, uint16_t{0x10}));
  EXPECT_EQ(Mcb(0x0181), std::make_tuple('M', uint16_t{0x0181}, uint16_t{0x1000}));
  EXPECT_EQ(Mcb(0x1182), std::make_tuple('Z', uint16_t{0}, uint16_t{0x8E7E}));

  uint16_t largest = 0;
  const DosResult a = dos().Allocate(0x100, largest);
  ASSERT_FALSE(a.carry);
  EXPECT_EQ(a.ax, 0x1182) << "first fit";
  EXPECT_EQ(Mcb(a.ax), std::make_tuple('M', Psp(), uint16_t{0x100}));
  const DosResult b = dos().Allocate(0x200, largest);
  // 1182h + 100h + 1 = 1283h. The free rest then starts at 1283h + 200h + 1 = 1484h, smaller by
  // 302h: the two blocks and a control block for each.
  EXPECT_EQ(b.ax, 0x1283);
  EXPECT_EQ(Mcb(0x1484), std::make_tuple('Z', uint16_t{0}, uint16_t{0x8E7E - 0x302}));

  EXPECT_TRUE(dos().Allocate(0x9000, largest).carry);
  EXPECT_EQ(dos().Allocate(0x9000, largest).ax, DOS_INSUFFICIENT_MEMORY);
  // A failed request still reports the largest free block, so a caller can ask again for what
  // there is.
  EXPECT_EQ(largest, 0x8E7E - 0x302);

  // Freed, the first block is found first again by a request that fits.
  EXPECT_FALSE(dos().Free(a.ax).carry);
  EXPECT_EQ(dos().Allocate(0x80, largest).ax, 0x1182);
  // The 100h paragraphs are split into the 80h asked for, one for a new control block, and 7Fh
  // that stay free at 1182h + 80h + 1 = 1203h.
  EXPECT_EQ(Mcb(0x1203), std::make_tuple('M', uint16_t{0}, uint16_t{0x7F}));
  // 1234h lies inside the free block at 1203h and has no control block before it, so it cannot be
  // freed.
  EXPECT_EQ(dos().Free(0x1234).ax, DOS_INVALID_BLOCK);
}

TEST_F(Dos, ResizeShrinksGrowsAndGrowsAsFarAsItCan) {
  uint16_t largest = 0;
  const uint16_t a = dos().Allocate(0x100, largest).ax;
  const uint16_t b = dos().Allocate(0x100, largest).ax;
  EXPECT_FALSE(dos().Resize(a, 0x40, largest).carry);
  EXPECT_EQ(Mcb(a), std::make_tuple('M', Psp(), uint16_t{0x40}));
  // What is given back loses one paragraph to its own control block: 100h - 40h - 1 = BFh.
  EXPECT_EQ(Mcb(static_cast<uint16_t>(a + 0x41)),
            std::make_tuple('M', uint16_t{0}, uint16_t{0xBF}));
  // Growing first joins the block with the free one behind it, 40h + 1 + BFh = 100h, and then
  // splits it again. With FFh one paragraph is left over.
  EXPECT_FALSE(dos().Resize(a, 0xFF, largest).carry);
  EXPECT_EQ(Mcb(a), std::make_tuple('M', Psp(), uint16_t{0xFF}));
  // Block b follows with one paragraph's gap, too small for another MCB and a byte more.
  EXPECT_EQ(dos().Resize(a, 0x110, largest).ax, DOS_INSUFFICIENT_MEMORY);
  // The call fails, yet the block has changed: it has taken the last free paragraph and now has
  // the reported 100h. Block b behind it stays untouched.
  EXPECT_EQ(largest, 0x100);
  EXPECT_EQ(Mcb(a), std::make_tuple('M', Psp(), uint16_t{0x100}));
  EXPECT_EQ(Mcb(b), std::make_tuple('M', Psp(), uint16_t{0x100}));

  // The program shrinks its own block and the memory above it becomes free.
  EXPECT_FALSE(dos().Resize(Psp(), 0x1DF, largest).carry);
  // The first fit is now the space cut from the program's own block, which lies below a and b:
  // 0181h + 1DFh is its control block and the paragraph after it the memory.
  EXPECT_EQ(dos().Allocate(0x10, largest).ax, 0x0181 + 0x1DF + 1);
}

TEST_F(Dos, AProgramStartsWithItsPsp) {
  EXPECT_EQ(machine_.memory().OwnDataSegment(), Psp());
  // CDh 20h is the instruction INT 20h, which ends a program that jumps to the start of its PSP.
  EXPECT_EQ(PspByte(0), 0xCD);
  EXPECT_EQ(PspByte(1), 0x20);
  // The handle table starts at 18h with the five standard handles; FFh marks a free entry. The
  // next check looks at the last of the 20.
  EXPECT_EQ(GetMemory({Psp(), 0x18}, 6), "\x00\x01\x02\x03\x04\xFF"s);
  EXPECT_EQ(PspByte(0x18 + 19), 0xFF);
  EXPECT_EQ(Word({Psp(), 0x16}), DosModel::SHELL_PSP);
  EXPECT_EQ(Word({Psp(), 0x2C}), 0x0170) << "environment";
  EXPECT_EQ(dos().GetDta().segment, Psp());
  EXPECT_EQ(dos().GetDta().offset, 0x80);
  // An empty command tail has the length 0 followed by a carriage return.
  EXPECT_EQ(GetMemory({Psp(), 0x80}, 2), "\x00\x0D"s);

  TempFolder other;
  HostMachine with_tail(AdapterFlavour::EGA, other.path(),
                        {.program_paragraphs = 0, .command_tail = " PIC"});
  const uint16_t psp = with_tail.dos().GetPsp();
  // The length counts the four characters of " PIC" but not the carriage return that follows them.
  EXPECT_EQ(with_tail.memory().ReadByte({psp, 0x80}), 4);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(with_tail.memory().ReadByte({psp, static_cast<uint16_t>(0x81 + i)}), " PIC\r"[i]);
  // It starts at 1 so that the 0 expected below can only have been stored by the call.
  uint16_t largest = 1;
  EXPECT_TRUE(with_tail.dos().Allocate(1, largest).carry) << "a .COM program owns all memory";
  EXPECT_EQ(largest, 0);
}

TEST_F(Dos, FilesBelongToTheHandleTableOfTheCurrentPsp) {
  WriteText(Host("MINE.TXT"), "m");
  const uint16_t program = Psp();
  // StartProgram makes the new program the current one, so the file below is opened in its table
  // and not in that of the first program.
  const uint16_t other = dos().StartProgram(0x100);
  ASSERT_NE(other, 0);
  const uint16_t h = dos().Open("MINE.TXT", 0).ax;
  EXPECT_EQ(h, 5);
  dos().SetPsp(program);
  // The number 5 is free in the first program's table, so the same number is invalid there. Back
  // in the other program it still names the open file.
  EXPECT_EQ(dos().Close(h).ax, DOS_INVALID_HANDLE);
  dos().SetPsp(other);
  EXPECT_FALSE(dos().Close(h).carry);
}

TEST_F(Dos, ExitClosesFilesAndFreesMemoryKeepLeavesThem) {
  WriteText(Host("F.TXT"), "f");
  const uint16_t shell_free_before = [&] {
    uint16_t l = 0;
    // No block can have FFFFh paragraphs, so the request surely fails and serves only to learn the
    // largest free block.
    dos().Allocate(0xFFFF, l);
    return l;
  }();

  const uint16_t resident = dos().StartProgram(0x800);
  const uint16_t kept_handle = dos().Open("F.TXT", 0).ax;
  uint16_t largest = 0;
  const uint16_t buffer = dos().Allocate(0x100, largest).ax;
  // The program ends but stays resident with 1DFh paragraphs. Only its PSP block is cut to that
  // size; the buffer it allocated keeps its size and its owner.
  dos().Keep(0, 0x1DF);
  EXPECT_TRUE(dos().End().kept);
  EXPECT_EQ(dos().End().kept_paragraphs, 0x1DF);
  EXPECT_EQ(Psp(), machine_.dos().ProgramPsp());
  EXPECT_EQ(Mcb(resident), std::make_tuple('M', resident, uint16_t{0x1DF}));
  EXPECT_EQ(Mcb(buffer), std::make_tuple('M', resident, uint16_t{0x100}));
  // Handles are looked up in the current PSP's table, so the ended program is made current to see
  // whether its file is still open, and the first program is put back after that.
  dos().SetPsp(resident);
  EXPECT_FALSE(dos().Close(kept_handle).carry) << "files stay open when a program is kept";
  dos().SetPsp(machine_.dos().ProgramPsp());

  const uint16_t transient = dos().StartProgram(0x800);
  const uint16_t h = dos().Open("F.TXT", 0).ax;
  dos().Allocate(0x100, largest);
  // Exit, unlike Keep, closes the program's file and frees its blocks. The largest free block
  // measured below would be smaller if any block it held had stayed behind.
  dos().Exit(3);
  EXPECT_FALSE(dos().End().kept);
  EXPECT_EQ(dos().End().return_code, 3);
  dos().SetPsp(transient);
  EXPECT_EQ(dos().Close(h).ax, DOS_INVALID_HANDLE);
  dos().SetPsp(machine_.dos().ProgramPsp());
  uint16_t after = 0;
  dos().Allocate(0xFFFF, after);
  // The kept program holds its environment, its shrunk PSP block and its buffer, which lies
  // above the 800h paragraphs the program had before it shrank; the largest free block is
  // what lies above that buffer.
  EXPECT_EQ(after, shell_free_before - (0x11 + 0x801 + 0x101))
      << "only the kept program's memory is gone";
}

TEST_F(Dos, VectorsLiveInTheVectorTable) {
  dos().SetVector(0x1C, {0x1234, 0x5678});
  // A vector takes four bytes, so 1Ch lies at 1Ch * 4 = 70h, with the offset first and the segment
  // in the word after it.
  EXPECT_EQ(Word({0, 0x70}), 0x5678);
  EXPECT_EQ(Word({0, 0x72}), 0x1234);
  EXPECT_EQ(dos().GetVector(0x1C).segment, 0x1234);
  const FarAddress unset = dos().GetVector(0x60);
  EXPECT_EQ(machine_.memory().ReadByte(unset), 0xCF) << "an IRET";
  // The InDOS byte is 0 because no DOS call is in progress at this point.
  EXPECT_EQ(machine_.memory().ReadByte(dos().InDosAddress()), 0);
}

}  // namespace
}  // namespace kra::test
