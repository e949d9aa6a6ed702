// SPDX-License-Identifier: MIT
// The file routines of the low-level library over the DOS model: names, counts, positions, the
// standard handles, and what each injected failure comes back as.
#include <string>

#include "lowlevel/services.h"
#include "tests/lowlevel/test_machine.h"

namespace kra::test {
namespace {

// Tests place and inspect files directly in the host folder, through WriteText, ReadText and
// Entries, so that a fault in one file routine cannot hide behind another. The routines themselves
// meet the same folder through the DOS model.
class FileRoutines : public MachineTest {
 protected:
  // The handle starts at 0, so an open that left it unset fails the check. Handles 0 to 4 are the
  // standard ones, and a file's handle must lie above them.
  int16_t OpenHost(const std::string& name, const std::string& contents) {
    WriteText(Host(name), contents);
    int16_t handle = 0;
    FileOpen(p_, AsText(name), handle);
    EXPECT_GT(handle, 4);
    return handle;
  }
  // Reads up to `count` bytes through FileRead into a buffer block; returns FileRead's result
  // and the bytes that arrived (as many as the result says, when it is a count).
  uint16_t Read(int16_t handle, uint16_t count, std::string* bytes = nullptr) {
    const uint16_t result = FileRead(p_, handle, buffer_, count);
    // The result serves as a length even when it is an error code or the zero-count value, so
    // tests that expect those pass no string.
    if (bytes != nullptr) *bytes = GetMemory(buffer_, result);
    return result;
  }

  // 1000h paragraphs of 16 bytes make 10000h bytes, so the largest 16-bit count, FFFFh, still fits
  // from offset 0.
  FarAddress buffer_{Block(0x1000), 0};  // 64 KB
};

TEST_F(FileRoutines, NameConversionCopiesOneToSixtyFourCharactersUnchanged) {
  const std::string name = "a B.Kra";
  const char* asciiz = ToAsciizName(AsText(name));
  ASSERT_NE(asciiz, nullptr);
  EXPECT_STREQ(asciiz, "a B.Kra");
  const std::string longest(64, 'n');
  EXPECT_STREQ(ToAsciizName(AsText(longest)), longest.c_str());
  // One character too many gives a null pointer, not a name cut to 64; the empty name is refused
  // the same way.
  EXPECT_EQ(ToAsciizName(AsText(std::string(65, 'n'))), nullptr);
  EXPECT_EQ(ToAsciizName(AsText("")), nullptr);
}

// A 65-character name must not reach DOS cut to 64: the file of the first 64 characters is
// there to be destroyed by such a fault.
TEST_F(FileRoutines, NamesOutsideOneToSixtyFourTouchNoFile) {
  const std::string name64(64, 'N');
  const std::string name65 = name64 + "N";
  WriteText(Host(name64), "keep");

  for (const std::string& bad : {name65, std::string()}) {
    SCOPED_TRACE("length " + std::to_string(bad.size()));
    FileCreate(p_, AsText(bad));
    // A starting value that is neither NO_FILE nor 0 shows that the open itself stores NO_FILE for
    // a name it refuses.
    int16_t handle = 123;
    FileOpen(p_, AsText(bad), handle);
    EXPECT_EQ(handle, NO_FILE);
    EXPECT_EQ(ReadText(Host(name64)), "keep");
    EXPECT_EQ(Entries(folder_.path()), std::vector<std::string>{name64});
  }

  // The same 64-character name must work when given in full. This rules out that the loop passed
  // merely because long names never reach the file, and the create at the end shows that "keep"
  // could indeed have been lost.
  int16_t handle = NO_FILE;
  FileOpen(p_, AsText(name64), handle);
  ASSERT_GT(handle, 4);
  std::string bytes;
  EXPECT_EQ(Read(handle, 10, &bytes), 4);
  EXPECT_EQ(bytes, "keep");
  FileClose(p_, handle);
  FileCreate(p_, AsText(name64));
  EXPECT_EQ(ReadText(Host(name64)), "");
}

TEST_F(FileRoutines, CreateThenOpenGivesAnEmptyFileOpenForReadingAndWriting) {
  WriteText(Host("OUT.KRA"), "old contents");
  FileCreate(p_, AsText("OUT.KRA"));
  EXPECT_EQ(ReadText(Host("OUT.KRA")), "");
  // Five handles are the standard ones, 0 to 4. A create that kept its own handle would make this
  // 6 and use up one more with each file.
  EXPECT_EQ(machine_.dos().OpenHandleCount(), 5) << "the create's handle is closed at once";

  int16_t handle = NO_FILE;
  FileOpen(p_, AsText("OUT.KRA"), handle);
  PutMemory(buffer_, "xyz");
  EXPECT_EQ(FileWrite(p_, handle, buffer_, 3), 3);
  EXPECT_EQ(FileLength(p_, handle), 3);
  FileClose(p_, handle);
  EXPECT_EQ(ReadText(Host("OUT.KRA")), "xyz");
  EXPECT_EQ(*machine_.dos().Attributes("OUT.KRA"), ATTR_ARCHIVE);
}

TEST_F(FileRoutines, OpenOfAMissingFileGivesNoFileAndCreatesNothing) {
  // 7 could pass for an open file's handle, so a failed open that left the variable alone would be
  // noticed.
  int16_t handle = 7;
  FileOpen(p_, AsText("MISSING.KRA"), handle);
  EXPECT_EQ(handle, NO_FILE);
  EXPECT_TRUE(Entries(folder_.path()).empty());
}

// The library folds nothing: a name finds a file in another case only because DOS ignores
// letter case, and a create of such a name empties that file rather than making a second one.
TEST_F(FileRoutines, LetterCaseIsLeftToDos) {
  WriteText(Host("pic.KRA"), "picture");
  int16_t handle = NO_FILE;
  FileOpen(p_, AsText("PIC.Kra"), handle);
  ASSERT_GT(handle, 4);
  std::string bytes;
  EXPECT_EQ(Read(handle, 100, &bytes), 7);
  EXPECT_EQ(bytes, "picture");
  FileClose(p_, handle);

  FileCreate(p_, AsText("Pic.kra"));
  // The entry keeps the spelling it had on the host, and there is still one file.
  EXPECT_EQ(Entries(folder_.path()), std::vector<std::string>{"pic.KRA"});
  EXPECT_EQ(ReadText(Host("pic.KRA")), "");
}

TEST_F(FileRoutines, ZeroCountsReturn27AndLeaveFileAndPositionAlone) {
  // Reading 4 of the 10 bytes puts the position at 4. If both zero-count calls leave it there, the
  // last read returns the character "4"; the "@@" in the buffer shows that the empty read stored
  // nothing.
  const int16_t handle = OpenHost("DATA.BIN", "0123456789");
  ASSERT_EQ(Read(handle, 4), 4);
  PutMemory(buffer_, "@@");

  EXPECT_EQ(FileWrite(p_, handle, buffer_, 0), ZERO_COUNT_RESULT);
  EXPECT_EQ(FileRead(p_, handle, buffer_, 0), ZERO_COUNT_RESULT);

  EXPECT_EQ(GetMemory(buffer_, 2), "@@");
  EXPECT_EQ(ReadText(Host("DATA.BIN")), "0123456789") << "a zero-length DOS write would truncate";
  std::string bytes;
  EXPECT_EQ(Read(handle, 1, &bytes), 1);
  EXPECT_EQ(bytes, "4");
}

TEST_F(FileRoutines, ReadsStopAtTheEnd) {
  std::string contents;
  // Multiples of 7 cut to a byte give 100 different values, among them 0 (i = 0), 10 (i = 38, 266
  // - 256) and 13 (i = 75, 525 - 512). A read that stopped at a zero or translated line ends would
  // not match.
  for (int i = 0; i < 100; ++i) contents.push_back(static_cast<char>(i * 7));
  const int16_t handle = OpenHost("HUNDRED.BIN", contents);
  std::string bytes;
  EXPECT_EQ(Read(handle, 16384, &bytes), 100);
  EXPECT_EQ(bytes, contents);
  // At the end a read returns 0, which is a count and not an error, and it does so again when
  // repeated.
  EXPECT_EQ(Read(handle, 16384), 0);
  EXPECT_EQ(Read(handle, 1), 0);
}

TEST_F(FileRoutines, AtEndLooksAheadWithoutMovingThePosition) {
  const int16_t handle = OpenHost("ABC.TXT", "ABC");
  ASSERT_EQ(Read(handle, 2), 2);
  EXPECT_EQ(FileAtEnd(p_, handle), 0);
  std::string bytes;
  // Five bytes are asked for and one arrives: the "C" that the end test looked at is still there
  // to be read.
  EXPECT_EQ(Read(handle, 5, &bytes), 1);
  EXPECT_EQ(bytes, "C");
  EXPECT_EQ(FileAtEnd(p_, handle), -1);
  // A handle that never opened counts as at its end, so a loop that reads until the end stops at
  // once.
  EXPECT_EQ(FileAtEnd(p_, NO_FILE), -1);
}

TEST_F(FileRoutines, LengthKeepsThePosition) {
  const int16_t empty = OpenHost("EMPTY.BIN", "");
  EXPECT_EQ(FileLength(p_, empty), 0);

  const int16_t handle = OpenHost("TEN.BIN", "0123456789");
  ASSERT_EQ(Read(handle, 3), 3);
  EXPECT_EQ(FileLength(p_, handle), 10);
  std::string bytes;
  EXPECT_EQ(Read(handle, 1, &bytes), 1);
  EXPECT_EQ(bytes, "3");
  // -1 keeps a bad handle apart from an empty file, whose length is 0.
  EXPECT_EQ(FileLength(p_, NO_FILE), -1);
}

TEST_F(FileRoutines, CloseLeavesTheStandardHandlesOpen) {
  const int16_t file = OpenHost("OPEN.BIN", "x");
  for (int16_t standard = 0; standard <= 4; ++standard) FileClose(p_, standard);
  FileClose(p_, NO_FILE);
  // Five standard handles and the one file make 6, so none of the closes above took effect.
  EXPECT_EQ(machine_.dos().OpenHandleCount(), 6);
  PutMemory(buffer_, "hi\r\n");
  EXPECT_EQ(FileWrite(p_, 1, buffer_, 4), 4);
  EXPECT_EQ(machine_.dos().StandardOutput(), "hi\r\n");

  FileClose(p_, file);
  EXPECT_EQ(machine_.dos().OpenHandleCount(), 5);
  EXPECT_EQ(Read(file, 1), DOS_INVALID_HANDLE);
}

TEST_F(FileRoutines, FailuresComeBackAsTheDosErrorCode) {
  // Codes and counts share one return value. DOS's code for an invalid handle is 6, which a
  // request for 10 bytes could also return as a count.
  EXPECT_EQ(Read(NO_FILE, 10), DOS_INVALID_HANDLE);
  EXPECT_EQ(FileWrite(p_, NO_FILE, buffer_, 10), DOS_INVALID_HANDLE);
  WriteText(Host("LOCKED.KRA"), "locked");
  ASSERT_TRUE(machine_.dos().SetAttributes("LOCKED.KRA", ATTR_READ_ONLY));
  int16_t handle = 0;
  FileOpen(p_, AsText("LOCKED.KRA"), handle);
  EXPECT_EQ(handle, NO_FILE) << "the open asks for reading and writing";
  // The refused create is silent here; that it failed shows in the contents, which would otherwise
  // be empty.
  FileCreate(p_, AsText("LOCKED.KRA"));
  EXPECT_EQ(ReadText(Host("LOCKED.KRA")), "locked");
}

// Each injected failure meets the routines that a writer or reader calls; what they return is
// what a caller sees, and no file is lost beyond what the operation itself does.
TEST_F(FileRoutines, RefusedCreateLeavesTheOldFileForTheOpen) {
  WriteText(Host("OLD.KRA"), "old");
  // The fault stays set for both creates. A caller that goes on to open then gets the old file
  // with its 3 bytes in one case and NO_FILE in the other.
  machine_.dos().Faults().create_error = DOS_ACCESS_DENIED;
  FileCreate(p_, AsText("OLD.KRA"));
  FileCreate(p_, AsText("NEW.KRA"));
  int16_t old_handle = NO_FILE, new_handle = 0;
  FileOpen(p_, AsText("OLD.KRA"), old_handle);
  FileOpen(p_, AsText("NEW.KRA"), new_handle);
  ASSERT_GT(old_handle, 4);
  EXPECT_EQ(FileLength(p_, old_handle), 3);
  EXPECT_EQ(new_handle, NO_FILE);
  EXPECT_EQ(Entries(folder_.path()), std::vector<std::string>{"OLD.KRA"});
}

TEST_F(FileRoutines, RefusedOpenGivesNoFile) {
  WriteText(Host("THERE.KRA"), "x");
  machine_.dos().Faults().open_error = DOS_TOO_MANY_OPEN_FILES;
  int16_t handle = 0;
  FileOpen(p_, AsText("THERE.KRA"), handle);
  EXPECT_EQ(handle, NO_FILE);
  // NO_FILE can be passed on: the write answers with an error code and the close changes nothing.
  EXPECT_EQ(FileWrite(p_, handle, buffer_, 1), DOS_INVALID_HANDLE);
  FileClose(p_, handle);
  EXPECT_EQ(ReadText(Host("THERE.KRA")), "x");
}

TEST_F(FileRoutines, FullDiskWritesUpToTheLimitThenNothing) {
  machine_.dos().Faults().write_limit = 10;
  FileCreate(p_, AsText("FULL.KRA"));
  int16_t handle = NO_FILE;
  FileOpen(p_, AsText("FULL.KRA"), handle);
  PutMemory(buffer_, "0123456789abcdef");
  // The limit counts over all writes: the first takes 10 of the 16 bytes, the second none. Neither
  // gives an error code, so a writer learns of a full disk by comparing the result with its count.
  EXPECT_EQ(FileWrite(p_, handle, buffer_, 16), 10);
  EXPECT_EQ(FileWrite(p_, handle, buffer_, 16), 0);
  EXPECT_EQ(FileLength(p_, handle), 10);
  FileClose(p_, handle);
  EXPECT_EQ(ReadText(Host("FULL.KRA")), "0123456789");
}

TEST_F(FileRoutines, FailingReadsGiveTheErrorCodeAndEndOfFile) {
  const int16_t handle = OpenHost("BAD.KRA", "data");
  machine_.dos().Faults().read_error = DOS_ACCESS_DENIED;
  EXPECT_EQ(Read(handle, 4), DOS_ACCESS_DENIED);
  // All 4 bytes are still unread, yet a failing read counts as the end, so that a reading loop
  // cannot run forever. The length does not depend on reading and stays 4.
  EXPECT_EQ(FileAtEnd(p_, handle), -1);
  EXPECT_EQ(FileLength(p_, handle), 4);
  EXPECT_EQ(ReadText(Host("BAD.KRA")), "data");
}

TEST_F(FileRoutines, FaultsKeepToTheirNamePattern) {
  // The lower-case pattern matches KRA1.KRA, whose create is refused, but not PIC.KRA, which is
  // created and takes both bytes in spite of the limit of 0.
  machine_.dos().SetFaults(
      {.name_pattern = "kra*.KRA", .create_error = DOS_ACCESS_DENIED, .write_limit = 0});
  FileCreate(p_, AsText("KRA1.KRA"));
  FileCreate(p_, AsText("PIC.KRA"));
  EXPECT_EQ(Entries(folder_.path()), std::vector<std::string>{"PIC.KRA"});
  int16_t handle = NO_FILE;
  FileOpen(p_, AsText("PIC.KRA"), handle);
  PutMemory(buffer_, "ok");
  EXPECT_EQ(FileWrite(p_, handle, buffer_, 2), 2);
  EXPECT_EQ(FileWrite(p_, 1, buffer_, 2), 2) << "the console is not a disk file";
}

TEST_F(FileRoutines, DeleteAndRenameGiveZeroOrTheDosErrorCode) {
  WriteText(Host("PIC.KR$"), "image");
  WriteText(Host("PIC.KRA"), "earlier");
  // A rename does not replace an existing file, so the old target has to be deleted first, as the
  // next steps do.
  EXPECT_EQ(FileRename(p_, AsText("PIC.KR$"), AsText("PIC.KRA")), DOS_ACCESS_DENIED);
  EXPECT_EQ(FileDelete(p_, AsText("pic.kra")), 0);
  EXPECT_EQ(FileDelete(p_, AsText("PIC.KRA")), DOS_FILE_NOT_FOUND);
  // Each name has a buffer of its own: one shared would rename the new name onto itself.
  EXPECT_EQ(FileRename(p_, AsText("PIC.KR$"), AsText("PIC.KRA")), 0);
  EXPECT_EQ(Entries(folder_.path()), std::vector<std::string>{"PIC.KRA"});
  EXPECT_EQ(ReadText(Host("PIC.KRA")), "image");
  const std::string long_name(65, 'N');
  // An unusable new name gives a different code from an unusable old one, and in both cases the
  // file keeps its name.
  EXPECT_EQ(FileRename(p_, AsText("PIC.KRA"), AsText(long_name)), DOS_PATH_NOT_FOUND);
  EXPECT_EQ(FileRename(p_, AsText(long_name), AsText("X.KRA")), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(FileDelete(p_, AsText("")), DOS_FILE_NOT_FOUND);
  EXPECT_EQ(Entries(folder_.path()), std::vector<std::string>{"PIC.KRA"});
}

TEST_F(FileRoutines, CheckedReadAndCloseTellAFailureFromACount) {
  const int16_t handle = OpenHost("DATA.KRA", std::string(100, 'd'));
  machine_.dos().Faults().read_limit = 7;
  EXPECT_EQ(FileReadChecked(p_, handle, buffer_, 10), 7) << "a short read is a count";
  // A zero count gives 0 here, where FileRead gives ZERO_COUNT_RESULT, which could pass for a
  // count.
  EXPECT_EQ(FileReadChecked(p_, handle, buffer_, 0), 0);
  // DOS's error code 5 would pass for a count of 5.
  machine_.dos().Faults().read_error = DOS_ACCESS_DENIED;
  EXPECT_EQ(FileReadChecked(p_, handle, buffer_, 10), -1);
  EXPECT_EQ(FileCloseChecked(p_, handle), 0);
  EXPECT_EQ(FileCloseChecked(p_, handle), DOS_INVALID_HANDLE);
  // FileClose passes over a standard handle silently; the checked close leaves it open too, but
  // reports it as invalid.
  EXPECT_EQ(FileCloseChecked(p_, 1), DOS_INVALID_HANDLE);
  EXPECT_EQ(machine_.dos().OpenHandleCount(), 5) << "the standard handles stay open";
}

}  // namespace
}  // namespace kra::test
