// SPDX-License-Identifier: MIT
#pragma once
// The converter's run-time services: the file statements of the PCX reader, the arrays of the
// saver and the loader, and the fatal error report that ends the program when one of them
// fails. The routines never see a failure: a statement that fails does not return.
//
// Everything here is portable; the few things that differ between the host and DOS (console
// output, the redirection test, where the failing statement lies, how the program ends, how a
// memory block is reached as words) are the RuntimeHost's.
#include <stdint.h>

#include "codec/plane_words.h"
#include "convert/pcx_layout.h"
#include "convert/screen.h"
#include "lowlevel/platform.h"

namespace kra {

// Run-time error numbers. The fatal error report prints the number; the names are ours.
enum RuntimeError : uint16_t {
  ERR_OUT_OF_MEMORY = 7,
  ERR_BAD_FILE_NUMBER = 52,
  ERR_FILE_NOT_FOUND = 53,
  ERR_BAD_FILE_MODE = 54,
  ERR_DEVICE_IO = 57,
  ERR_DISK_FULL = 61,
  ERR_BAD_FILE_NAME = 64,
  ERR_TOO_MANY_FILES = 67,
  ERR_DEVICE_UNAVAILABLE = 68,
  ERR_PATH_FILE_ACCESS = 75,
  ERR_PATH_NOT_FOUND = 76,
};

// The run-time error number for a DOS error code.
uint16_t RuntimeErrorForDos(uint16_t dos_error);
// True when the run time has a message for `error`; the report prints "Unprintable error"
// for any other number.
bool HasErrorMessage(uint16_t error);

// Module names as the fatal error report prints them: eight characters, blank-padded.
inline constexpr const char* MODULE_KRACONV = "KRACONV ";
inline constexpr const char* MODULE_KRASAVE = "KRASAVE ";
inline constexpr const char* MODULE_KRALOAD = "KRALOAD ";

// What the program was doing with the file named in a fatal error.
enum class FileUse : uint8_t { NONE, READ, WRITE };

// What differs between the host and DOS under the run-time services.
class RuntimeHost {
 public:
  // DOS console output (handle 1), on whatever screen is showing.
  virtual void ConsoleWrite(const char* chars, uint16_t length) = 0;
  // True when standard input or standard output is redirected.
  virtual bool Redirected() = 0;
  // The short pause before the "Hit any key" wait.
  virtual void Pause() = 0;
  // Where the statement lies whose call returns to `return_address`, as the report prints it:
  // CS:IP in DOS; on the host the offset from the program's load base, high word:low word.
  virtual void StatementAddress(const void* return_address, uint16_t& high, uint16_t& low) = 0;
  // A DOS memory block as the codec's word accessor.
  virtual PlaneWords BlockWords(uint16_t segment) = 0;
  // A picture that the reader cannot draw as it is, refused before the display is switched:
  // says so, and what its header holds.
  virtual void PictureRefused(const Text& name, const PcxLayout& layout) = 0;
  // After the fatal error report: says in words what went wrong with `file` (`use` NONE: no
  // file is concerned). DOS has nothing to add to the report.
  virtual void Explain(uint16_t error, const char* module, const Text& file, FileUse use) {
    (void)error, (void)module, (void)file, (void)use;
  }
  // Ends the program with `status`; DOS closes whatever is still open. Does not return.
  [[noreturn]] virtual void Exit(uint8_t status) = 0;

 protected:
  ~RuntimeHost() = default;
};

class Runtime {
 public:
  // Files the run time can hold open at once.
  static constexpr uint16_t MAX_FILES = 4;
  // Bytes read from DOS at a time for the byte statements.
  static constexpr uint16_t FILE_BUFFER_BYTES = 512;

  Runtime(Platform& platform, Screen& screen, RuntimeHost& host)
      : platform_(platform), screen_(screen), host_(host) {}

  // Opens an existing file for reading and writing of single bytes, or for reading alone when
  // DOS refuses writing, at position 0. Returns its file number (1 to MAX_FILES). A file that
  // does not exist is not created: that is error 53.
  uint16_t OpenBytes(const Text& name, const char* module);
  // Moves the file's read position to byte `offset` and clears its end flag.
  void SeekBytes(uint16_t file, uint32_t offset, const char* module);
  // The next byte, or 0 with the end flag set when the read finds the end of the file.
  uint8_t ReadByte(uint16_t file, const char* module) {
    // A byte already in the look-ahead needs no call; a free slot's look-ahead is empty.
    if (file >= 1 && file <= MAX_FILES) {
      OpenFile& f = files_[file - 1];
      if (f.ahead_next < f.ahead_filled) return f.ahead[f.ahead_next++];
    }
    return NextByte(file, module);
  }
  // Up to `count` of the file's next bytes into `bytes`, as ReadByte would hand them out one
  // by one; returns how many. Fewer come when the file's read buffer runs out first, which the
  // next call reads again (so DOS is asked for more only when a byte is wanted). None come at
  // the end of the file, which sets the end flag as ReadByte does.
  uint16_t ReadBytes(uint16_t file, uint8_t* bytes, uint16_t count, const char* module);
  // True when the last read of the file found its end.
  bool AtEnd(uint16_t file) const {
    if (file < 1 || file > MAX_FILES) return true;
    return files_[file - 1].at_end;
  }
  // Closes every file that the run time holds open.
  void CloseAll();

  // A zero-filled DOS memory block of `words` 16-bit words (at least 1); returns its segment.
  // Not enough memory is error 7; `file` names the file the array is made for, if any.
  uint16_t MakeArray(uint16_t words, const char* module, const Text* file = nullptr,
                     FileUse use = FileUse::NONE);
  // The same block left as memory holds it, for an array whose every word the caller stores
  // before it reads one: clearing it would touch memory that the program may never use.
  uint16_t MakeScratchArray(uint16_t words, const char* module, const Text* file = nullptr,
                            FileUse use = FileUse::NONE);
  void ReleaseArray(uint16_t segment);
  PlaneWords ArrayWords(uint16_t segment) { return host_.BlockWords(segment); }

  void RefusePicture(const Text& name, const PcxLayout& layout) {
    host_.PictureRefused(name, layout);
  }

  // The fatal error report: "Error NN occurred in module XXXXXXXX at address SSSS:OOOO",
  // the "Hit any key" step when nothing is redirected, all files closed, exit status 255.
  // `file`, when given, is the file concerned, for the host's line in words after the report.
  [[noreturn]] void Fatal(uint16_t error, const char* module, const void* return_address,
                          const Text* file = nullptr, FileUse use = FileUse::NONE);
  // The same report for a failure that a routine finds itself, located at its call.
  [[noreturn]] void Fail(uint16_t error, const char* module);
  [[noreturn]] void Fail(uint16_t error, const char* module, const Text& file, FileUse use);

 private:
  // Bytes of the read buffer copied at a time into the file's own look-ahead, so that a byte
  // statement is a plain array access and the buffer block is reached once per copy. Even, so
  // that every copy starts on a word of the block.
  static constexpr uint16_t AHEAD_BYTES = 64;

  struct OpenFile {
    int16_t handle = -1;       // DOS handle; NO_FILE when the slot is free
    Text name = {0, nullptr};  // as the caller gave it; its characters are the caller's
    uint16_t buffer = 0;       // segment of its read buffer
    uint16_t filled = 0;       // bytes in the buffer
    uint16_t next = 0;         // next byte of the buffer to copy into the look-ahead
    bool at_end = false;
    uint8_t ahead_filled = 0;  // bytes in the look-ahead
    uint8_t ahead_next = 0;    // next byte of the look-ahead to hand out
    uint8_t ahead[AHEAD_BYTES] = {};
  };
  uint16_t MakeBlock(uint16_t words, bool zeroed, const char* module, const Text* file, FileUse use,
                     const void* return_address);
  void DropTypedKeys();
  // ReadByte when the look-ahead is empty: the checks of the file number and the refills.
  uint8_t NextByte(uint16_t file, const char* module);
  // Copies the buffer's next bytes (there must be some) into the look-ahead and hands out the
  // first of them.
  uint8_t TakeAhead(OpenFile& f);
  uint8_t Refill(OpenFile& f, const char* module, const void* return_address);

  Platform& platform_;
  Screen& screen_;
  RuntimeHost& host_;
  OpenFile files_[MAX_FILES];
};

}  // namespace kra
