// SPDX-License-Identifier: MIT
#pragma once
// DOS services (interrupt 21h) as the programs use them: one call per DOS function, with DOS's
// own result convention. Behind it stand the real int 21h (DOS build) or the host model.
#include "lowlevel/types.h"

namespace kra {

// What an int 21h function gives back: the carry flag, and AX (the result, or on failure the
// DOS error code).
struct DosResult {
  bool carry;
  uint16_t ax;
};

// DOS error codes that the programs and models meet.
enum DosError : uint16_t {
  DOS_INVALID_FUNCTION = 1,
  DOS_FILE_NOT_FOUND = 2,
  DOS_PATH_NOT_FOUND = 3,
  DOS_TOO_MANY_OPEN_FILES = 4,
  DOS_ACCESS_DENIED = 5,
  DOS_INVALID_HANDLE = 6,
  DOS_MCB_DESTROYED = 7,
  DOS_INSUFFICIENT_MEMORY = 8,
  DOS_INVALID_BLOCK = 9,
  DOS_INVALID_ACCESS_CODE = 12,
  DOS_INVALID_DRIVE = 15,
  DOS_NOT_SAME_DEVICE = 17,
  DOS_NO_MORE_FILES = 18,
  DOS_FILE_EXISTS = 80,
};

// File attribute bits (create and find-first).
enum DosAttribute : uint16_t {
  ATTR_READ_ONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_VOLUME = 0x08,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
};

class DosServices {
 public:
  // 3Ch: create or empty a file; AX = handle. `name` is zero-terminated.
  virtual DosResult Create(const char* name, uint16_t attribute) = 0;
  // 3Dh: open an existing file; AL = access code (0 read, 1 write, 2 both). AX = handle.
  virtual DosResult Open(const char* name, uint8_t access) = 0;
  // 3Eh
  virtual DosResult Close(uint16_t handle) = 0;
  // 3Fh / 40h: AX = bytes moved. A count of 0 is passed on as DOS would take it (a write of 0
  // bytes truncates the file at its position).
  virtual DosResult Read(uint16_t handle, FarAddress buffer, uint16_t count) = 0;
  virtual DosResult Write(uint16_t handle, FarAddress buffer, uint16_t count) = 0;
  // 42h: method 0 start, 1 current, 2 end; on success `position` gets DX:AX, the new position.
  virtual DosResult Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) = 0;
  // 41h: delete a file (DS:DX, zero-terminated). A read-only file or a directory is refused
  // with 5, a name that is not there with 2.
  virtual DosResult Delete(const char* name) = 0;
  // 56h: rename the file `old_name` (DS:DX) to `new_name` (ES:DI), which may name another
  // directory of the same drive. A new name that already exists is refused with 5, one on
  // another drive with 17.
  virtual DosResult Rename(const char* old_name, const char* new_name) = 0;
  // 5Ah: create a file of a name that no file in the directory has, and open it for reading
  // and writing; AX = handle. `path` names the directory and ends in "\" (or "/"); DOS
  // appends the new name to it, in place, so it needs room for 13 more characters.
  virtual DosResult CreateUnique(char* path, uint16_t attribute) = 0;
  // 4Eh: find the first file matching `name` with the search attributes; fills the current DTA.
  virtual DosResult FindFirst(const char* name, uint16_t attributes) = 0;
  // 1Ah / 2Fh
  virtual void SetDta(FarAddress dta) = 0;
  virtual FarAddress GetDta() = 0;
  // 48h: AX = segment of the new block; on failure BX (here `largest`) = the largest free block.
  virtual DosResult Allocate(uint16_t paragraphs, uint16_t& largest) = 0;
  // 49h
  virtual DosResult Free(uint16_t segment) = 0;
  // 4Ah: resize the block at `segment` (ES); on failure `largest` = the most it can have.
  virtual DosResult Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) = 0;
  // 25h / 35h
  virtual void SetVector(uint8_t vector, FarAddress handler) = 0;
  virtual FarAddress GetVector(uint8_t vector) = 0;
  // 34h: the InDOS byte.
  virtual FarAddress InDosAddress() = 0;
  // 52h: ES:BX of the list of lists; the word before it is the first memory control block.
  virtual FarAddress ListOfLists() = 0;
  // 50h / 51h
  virtual void SetPsp(uint16_t psp) = 0;
  virtual uint16_t GetPsp() = 0;
  // 31h and 4Ch: do not return on DOS. A host model records the request and returns.
  virtual void Keep(uint8_t return_code, uint16_t paragraphs) = 0;
  virtual void Exit(uint8_t return_code) = 0;

 protected:
  ~DosServices() = default;
};

}  // namespace kra
