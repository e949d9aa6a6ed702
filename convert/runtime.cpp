// SPDX-License-Identifier: MIT
#include "convert/runtime.h"

#include "lowlevel/services.h"

namespace kra {

uint16_t RuntimeErrorForDos(uint16_t dos_error) {
  switch (dos_error) {
    case DOS_FILE_NOT_FOUND: return ERR_FILE_NOT_FOUND;
    case DOS_PATH_NOT_FOUND: return ERR_PATH_NOT_FOUND;
    case DOS_TOO_MANY_OPEN_FILES: return ERR_TOO_MANY_FILES;
    case DOS_ACCESS_DENIED: return ERR_PATH_FILE_ACCESS;
    case DOS_INVALID_HANDLE: return ERR_BAD_FILE_NUMBER;
    case DOS_MCB_DESTROYED:
    case DOS_INSUFFICIENT_MEMORY: return ERR_OUT_OF_MEMORY;
    case DOS_INVALID_ACCESS_CODE: return ERR_BAD_FILE_MODE;
    // A name on a drive that does not exist: the device is not there, as the run time says.
    case DOS_INVALID_DRIVE: return ERR_DEVICE_UNAVAILABLE;
    default: return ERR_DEVICE_IO;
  }
}

bool HasErrorMessage(uint16_t error) {
  switch (error) {
    case ERR_OUT_OF_MEMORY:
    case ERR_BAD_FILE_NUMBER:
    case ERR_FILE_NOT_FOUND:
    case ERR_BAD_FILE_MODE:
    case ERR_DEVICE_IO:
    case ERR_DISK_FULL:
    case ERR_BAD_FILE_NAME:
    case ERR_TOO_MANY_FILES:
    case ERR_DEVICE_UNAVAILABLE:
    case ERR_PATH_FILE_ACCESS:
    case ERR_PATH_NOT_FOUND: return true;
    default: return false;
  }
}

// Each statement that can fail takes its own return address, so that the report names the
// statement of the routine that called it, not a line of the run time.
#define KRA_CALLER __builtin_return_address(0)

__attribute__((noinline)) uint16_t Runtime::OpenBytes(const Text& name, const char* module) {
  const void* caller = KRA_CALLER;
  const char* dos_name = ToAsciizName(name);
  if (dos_name == nullptr) Fatal(ERR_BAD_FILE_NAME, module, caller, &name, FileUse::READ);
  uint16_t slot = 0;
  while (slot < MAX_FILES && files_[slot].handle != NO_FILE) ++slot;
  if (slot == MAX_FILES) Fatal(ERR_TOO_MANY_FILES, module, caller, &name, FileUse::READ);

  DosResult opened = platform_.dos.Open(dos_name, 2);
  // A file that DOS lets us only read (read-only attribute, read-only medium) is still a
  // picture we can convert.
  if (opened.carry && opened.ax == DOS_ACCESS_DENIED) opened = platform_.dos.Open(dos_name, 0);
  if (opened.carry) Fatal(RuntimeErrorForDos(opened.ax), module, caller, &name, FileUse::READ);

  uint16_t largest = 0;
  DosResult block = platform_.dos.Allocate(FILE_BUFFER_BYTES / 16, largest);
  if (block.carry) {
    platform_.dos.Close(opened.ax);
    Fatal(ERR_OUT_OF_MEMORY, module, caller, &name, FileUse::READ);
  }
  files_[slot] = OpenFile{};
  files_[slot].handle = static_cast<int16_t>(opened.ax);
  files_[slot].name = name;
  files_[slot].buffer = block.ax;
  return slot + 1;
}

__attribute__((noinline)) void Runtime::SeekBytes(uint16_t file, uint32_t offset,
                                                  const char* module) {
  const void* caller = KRA_CALLER;
  if (file < 1 || file > MAX_FILES || files_[file - 1].handle == NO_FILE)
    Fatal(ERR_BAD_FILE_NUMBER, module, caller);
  OpenFile& f = files_[file - 1];
  uint32_t position = 0;
  DosResult moved = platform_.dos.Seek(static_cast<uint16_t>(f.handle), 0,
                                       static_cast<int32_t>(offset), position);
  if (moved.carry) Fatal(RuntimeErrorForDos(moved.ax), module, caller, &f.name, FileUse::READ);
  f.filled = 0;
  f.next = 0;
  f.at_end = false;
  f.ahead_filled = 0;
  f.ahead_next = 0;
}

__attribute__((noinline)) uint8_t Runtime::NextByte(uint16_t file, const char* module) {
  const void* caller = KRA_CALLER;
  if (file < 1 || file > MAX_FILES || files_[file - 1].handle == NO_FILE)
    Fatal(ERR_BAD_FILE_NUMBER, module, caller);
  OpenFile& f = files_[file - 1];
  if (f.next < f.filled) return TakeAhead(f);
  return Refill(f, module, caller);
}

__attribute__((noinline)) uint16_t Runtime::ReadBytes(uint16_t file, uint8_t* bytes, uint16_t count,
                                                      const char* module) {
  const void* caller = KRA_CALLER;
  if (file < 1 || file > MAX_FILES || files_[file - 1].handle == NO_FILE)
    Fatal(ERR_BAD_FILE_NUMBER, module, caller);
  OpenFile& f = files_[file - 1];
  uint16_t n = 0;
  while (n < count && f.ahead_next < f.ahead_filled) bytes[n++] = f.ahead[f.ahead_next++];
  if (n == count) return n;
  if (f.next >= f.filled) {
    if (n > 0) return n;
    const uint8_t first = Refill(f, module, caller);
    if (f.at_end) return 0;
    bytes[n++] = first;
    while (n < count && f.ahead_next < f.ahead_filled) bytes[n++] = f.ahead[f.ahead_next++];
    if (n == count || f.next >= f.filled) return n;
  }
  // Straight from the buffer, whole words, so that `next` stays even while bytes are left.
  uint16_t take = static_cast<uint16_t>(f.filled - f.next);
  if (take > count - n) take = static_cast<uint16_t>(count - n);
  if (f.next + take < f.filled) take = static_cast<uint16_t>(take & ~1u);
  PlaneWords words = host_.BlockWords(f.buffer);
  const uint16_t first = static_cast<uint16_t>(f.next / 2);
  uint8_t* to = bytes + n;
  const uint16_t whole = static_cast<uint16_t>(take / 2);
  for (uint16_t i = 0; i < whole; ++i) {
    const uint16_t word = words.Get(static_cast<uint16_t>(first + i));
    to[2 * i] = static_cast<uint8_t>(word & 0xFF);
    to[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  if (take & 1)
    to[take - 1] = static_cast<uint8_t>(words.Get(static_cast<uint16_t>(first + whole)) & 0xFF);
  f.next = static_cast<uint16_t>(f.next + take);
  n = static_cast<uint16_t>(n + take);
  // An odd byte short of the count comes through the look-ahead, which keeps `next` even.
  if (n < count && f.next < f.filled) bytes[n++] = TakeAhead(f);
  return n;
}

uint8_t Runtime::TakeAhead(OpenFile& f) {
  uint16_t count = static_cast<uint16_t>(f.filled - f.next);
  if (count > AHEAD_BYTES) count = AHEAD_BYTES;
  // `next` is even and the block holds whole words, so the last word read stays inside the
  // block even when `count` is odd; its unused byte is left out of the look-ahead.
  PlaneWords words = host_.BlockWords(f.buffer);
  const uint16_t first = static_cast<uint16_t>(f.next / 2);
  const uint16_t whole = static_cast<uint16_t>(count / 2);
  for (uint16_t i = 0; i < whole; ++i) {
    const uint16_t word = words.Get(static_cast<uint16_t>(first + i));
    f.ahead[2 * i] = static_cast<uint8_t>(word & 0xFF);
    f.ahead[2 * i + 1] = static_cast<uint8_t>(word >> 8);
  }
  if (count & 1)
    f.ahead[count - 1] =
        static_cast<uint8_t>(words.Get(static_cast<uint16_t>(first + whole)) & 0xFF);
  f.next = static_cast<uint16_t>(f.next + count);
  f.ahead_filled = static_cast<uint8_t>(count);
  f.ahead_next = 1;
  return f.ahead[0];
}

uint8_t Runtime::Refill(OpenFile& f, const char* module, const void* caller) {
  DosResult read = platform_.dos.Read(static_cast<uint16_t>(f.handle), FarAddress{f.buffer, 0},
                                      FILE_BUFFER_BYTES);
  if (read.carry) Fatal(RuntimeErrorForDos(read.ax), module, caller, &f.name, FileUse::READ);
  f.next = 0;
  f.filled = read.ax;
  f.ahead_filled = 0;
  f.ahead_next = 0;
  if (f.filled == 0) {
    f.at_end = true;
    return 0;
  }
  return TakeAhead(f);
}

void Runtime::CloseAll() {
  for (OpenFile& f : files_) {
    if (f.handle == NO_FILE) continue;
    platform_.dos.Close(static_cast<uint16_t>(f.handle));
    platform_.dos.Free(f.buffer);
    f = OpenFile{};
  }
}

uint16_t Runtime::MakeBlock(uint16_t words, bool zeroed, const char* module, const Text* file,
                            FileUse use, const void* caller) {
  uint16_t paragraphs = static_cast<uint16_t>((static_cast<uint32_t>(words) * 2 + 15) / 16);
  uint16_t largest = 0;
  DosResult block = platform_.dos.Allocate(paragraphs, largest);
  if (block.carry) Fatal(ERR_OUT_OF_MEMORY, module, caller, file, use);
  if (zeroed) FarFillWords(platform_, FarAddress{block.ax, 0}, 0, words);
  return block.ax;
}

__attribute__((noinline)) uint16_t Runtime::MakeArray(uint16_t words, const char* module,
                                                      const Text* file, FileUse use) {
  return MakeBlock(words, true, module, file, use, KRA_CALLER);
}

__attribute__((noinline)) uint16_t Runtime::MakeScratchArray(uint16_t words, const char* module,
                                                             const Text* file, FileUse use) {
  return MakeBlock(words, false, module, file, use, KRA_CALLER);
}

void Runtime::ReleaseArray(uint16_t segment) { platform_.dos.Free(segment); }

namespace {

void HexWord(uint16_t value, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
}

}  // namespace

__attribute__((noinline)) void Runtime::Fail(uint16_t error, const char* module) {
  Fatal(error, module, KRA_CALLER);
}

__attribute__((noinline)) void Runtime::Fail(uint16_t error, const char* module, const Text& file,
                                             FileUse use) {
  Fatal(error, module, KRA_CALLER, &file, use);
}

void Runtime::DropTypedKeys() {
  // More than the keyboard buffer of the BIOS can hold.
  for (int i = 0; i < 32 && screen_.KeyReady(); ++i) screen_.TakeKey();
}

void Runtime::Fatal(uint16_t error, const char* module, const void* return_address,
                    const Text* file, FileUse use) {
  static const char kLineEnd[] = "\r\n";
  host_.ConsoleWrite(kLineEnd, 2);
  if (HasErrorMessage(error)) {
    char first[] = "Error 00 occurred";
    first[6] = static_cast<char>('0' + error / 10 % 10);
    first[7] = static_cast<char>('0' + error % 10);
    host_.ConsoleWrite(first, sizeof first - 1);
  } else {
    static const char unprintable[] = "Unprintable error";
    host_.ConsoleWrite(unprintable, sizeof unprintable - 1);
  }
  static const char in_module[] = " in module ";
  host_.ConsoleWrite(in_module, sizeof in_module - 1);
  host_.ConsoleWrite(module, 8);
  static const char at_address[] = " at address ";
  host_.ConsoleWrite(at_address, sizeof at_address - 1);
  uint16_t high = 0, low = 0;
  host_.StatementAddress(return_address, high, low);
  char address[9];
  HexWord(high, address);
  address[4] = ':';
  HexWord(low, address + 5);
  host_.ConsoleWrite(address, 9);
  host_.ConsoleWrite(kLineEnd, 2);

  if (!host_.Redirected()) {
    static const char hit_key[] = "Hit any key to return to system";
    host_.ConsoleWrite(kLineEnd, 2);
    host_.ConsoleWrite(hit_key, sizeof hit_key - 1);
    host_.Pause();
    // Keys typed before the report must not answer it. The flushes are bounded: a keyboard
    // that is at its end (host input closed) reports a key for ever.
    DropTypedKeys();
    while (!screen_.KeyReady()) {
    }
    screen_.TakeKey();
    DropTypedKeys();
    host_.ConsoleWrite(kLineEnd, 2);
  }
  host_.Explain(error, module, file ? *file : Text{0, ""}, file ? use : FileUse::NONE);
  CloseAll();
  host_.Exit(255);
  __builtin_unreachable();
}

}  // namespace kra
