// SPDX-License-Identifier: MIT
#pragma once
// The low-level services library: the routines through which the programs reach DOS file
// handles, real-mode memory, plane memory and the video BIOS. Each does one task and reports
// failure only through its result; none prints or asks anything.
#include "lowlevel/platform.h"

namespace kra {

// A handle variable's value when no file is open.
inline constexpr int16_t NO_FILE = -1;
// What FileRead and FileWrite return for a count of 0. They make no DOS call then, because a
// DOS write of 0 bytes cuts the file at its position. The result is not 0, which a read gives
// at the end of a file, and it is part of the routines' interface that callers compare with,
// so it stays 27 although a transfer of 27 bytes gives the same number.
inline constexpr uint16_t ZERO_COUNT_RESULT = 27;
// Longest file name that the name conversion accepts.
inline constexpr uint16_t MAX_NAME_CHARS = 64;

// Copies a name of 1 to 64 characters, unchanged, into the library's name buffer with a zero
// after it. Returns the buffer, or nullptr when the name is empty or too long.
const char* ToAsciizName(const Text& name);

void FileOpen(Platform& p, const Text& name, int16_t& handle);
void FileCreate(Platform& p, const Text& name);
// Deletes the named file (DOS 41h): 0 when it is gone, otherwise DOS's error code (2 for a
// name that does not convert, without a DOS call).
uint16_t FileDelete(Platform& p, const Text& name);
// Renames `old_name` to `new_name` (DOS 56h), which must not exist yet: 0 when done, otherwise
// DOS's error code (2 or 3 for an old or new name that does not convert, without a DOS call).
uint16_t FileRename(Platform& p, const Text& old_name, const Text& new_name);
// Room for a name that FileCreateUnique forms: DOS appends up to 13 characters, its zero
// included, to the directory.
inline constexpr uint16_t UNIQUE_NAME_BUFFER_CHARS = MAX_NAME_CHARS + 14;
// Creates a file of a name that no file in `directory` has, and opens it for reading and
// writing (DOS 5Ah): nothing that exists is touched. `directory` is the folder part of a name
// as DOS takes it: empty for the current directory, or ending in "\", "/" or ":". The new
// file's whole name goes into `buffer` (UNIQUE_NAME_BUFFER_CHARS) and `name`, its handle into
// `handle`. Returns 0, or DOS's error code with the handle NO_FILE (3 without a DOS call for a
// directory that leaves no room for the new name within 64 characters).
uint16_t FileCreateUnique(Platform& p, const Text& directory, char* buffer, Text& name,
                          int16_t& handle);
uint16_t FileRead(Platform& p, int16_t handle, FarAddress buffer, uint16_t count);
// As FileRead, but the bytes read or -1 when DOS refuses the read, so that a caller can tell a
// failure from a short count; a count of 0 reads nothing and gives 0.
int32_t FileReadChecked(Platform& p, int16_t handle, FarAddress buffer, uint16_t count);
uint16_t FileWrite(Platform& p, int16_t handle, FarAddress buffer, uint16_t count);
int32_t FileLength(Platform& p, int16_t handle);
// Reads one byte ahead into the platform's scratch byte (RealModeMemory::ScratchByte) and
// steps back over it: 0 when a byte came, -1 otherwise.
int16_t FileAtEnd(Platform& p, int16_t handle);
void FileClose(Platform& p, int16_t handle);
// As FileClose, with the outcome: 0 when DOS closed the file, otherwise DOS's error code
// (6 for the standard handles 0 to 4, which are never closed).
uint16_t FileCloseChecked(Platform& p, int16_t handle);

void FarMove(Platform& p, uint16_t source_segment, uint16_t source_offset,
             uint16_t destination_segment, uint16_t destination_offset, uint16_t count);
void FarFillWords(Platform& p, FarAddress destination, uint16_t value, uint16_t count);
int32_t MinLong(int32_t a, int32_t b);
// Offsets counted from 1: the byte touched is segment:(offset - 1).
uint16_t FarPeek(Platform& p, uint16_t segment, uint16_t offset);
void FarPoke(Platform& p, uint16_t segment, uint16_t offset, uint16_t value);

// Display-memory routines and the video BIOS entry: the converter only (KRA_NO_VIDEO_ROUTINES
// leaves them out of the grabbers).
#if !defined(KRA_NO_VIDEO_ROUTINES)
void VideoSetMapMask(Platform& p, uint16_t mask);
void VideoFill(Platform& p, uint16_t offset, uint16_t count, uint16_t value);
void VideoPoke(Platform& p, uint16_t offset, uint16_t value);
// Stores `count` bytes of the program's own into display memory from A000h:offset upward, as
// a VideoPoke of each would (offsets wrap within the segment).
void VideoStore(Platform& p, uint16_t offset, const uint8_t* bytes, uint16_t count);
void VideoBiosCall(Platform& p, InterruptRegisters& regs);
#endif

}  // namespace kra
