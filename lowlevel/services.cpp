// SPDX-License-Identifier: MIT
#include "lowlevel/services.h"

namespace kra {

namespace {

// DOS function 3Dh access code: read and write, compatibility sharing, inherited by children.
constexpr uint8_t OPEN_READ_WRITE = 2;
constexpr uint16_t CREATE_ATTRIBUTE = 0x0020;  // archive
constexpr uint8_t SEEK_FROM_START = 0;
constexpr uint8_t SEEK_FROM_CURRENT = 1;
constexpr uint8_t SEEK_FROM_END = 2;
// Handles 0-4 are the standard handles that DOS opens for every program.
constexpr uint16_t LAST_STANDARD_HANDLE = 4;

// The one name buffer of the library: the last converted name and its zero byte.
char name_buffer[MAX_NAME_CHARS + 1];
// The second name of a rename, converted as the first is.
char second_name_buffer[MAX_NAME_CHARS + 1];

const char* CopyAsciizName(const Text& name, char* buffer) {
  if (name.length == 0 || name.length > MAX_NAME_CHARS) return nullptr;
  for (uint16_t i = 0; i < name.length; ++i) buffer[i] = name.chars[i];
  buffer[name.length] = '\0';
  return buffer;
}

}  // namespace

const char* ToAsciizName(const Text& name) { return CopyAsciizName(name, name_buffer); }

void FileOpen(Platform& p, const Text& name, int16_t& handle) {
  const char* asciiz = ToAsciizName(name);
  if (asciiz == nullptr) {
    handle = NO_FILE;
    return;
  }
  const DosResult r = p.dos.Open(asciiz, OPEN_READ_WRITE);
  handle = r.carry ? NO_FILE : static_cast<int16_t>(r.ax);
}

void FileCreate(Platform& p, const Text& name) {
  const char* asciiz = ToAsciizName(name);
  if (asciiz == nullptr) return;
  const DosResult r = p.dos.Create(asciiz, CREATE_ATTRIBUTE);
  // Writers open the file again by name; the create only makes it exist, empty.
  if (!r.carry) p.dos.Close(r.ax);
}

uint16_t FileDelete(Platform& p, const Text& name) {
  const char* asciiz = ToAsciizName(name);
  if (asciiz == nullptr) return DOS_FILE_NOT_FOUND;
  const DosResult r = p.dos.Delete(asciiz);
  return r.carry ? r.ax : 0;
}

uint16_t FileRename(Platform& p, const Text& old_name, const Text& new_name) {
  const char* old_asciiz = ToAsciizName(old_name);
  const char* new_asciiz = CopyAsciizName(new_name, second_name_buffer);
  if (old_asciiz == nullptr) return DOS_FILE_NOT_FOUND;
  if (new_asciiz == nullptr) return DOS_PATH_NOT_FOUND;
  const DosResult r = p.dos.Rename(old_asciiz, new_asciiz);
  return r.carry ? r.ax : 0;
}

uint16_t FileCreateUnique(Platform& p, const Text& directory, char* buffer, Text& name,
                          int16_t& handle) {
  handle = NO_FILE;
  name = Text{0, buffer};
  // DOS takes "" as the root on some systems: the current directory is named as ".\".
  const bool current = directory.length == 0 || directory.chars[directory.length - 1] == ':';
  const uint16_t prefix = static_cast<uint16_t>(directory.length + (current ? 2 : 0));
  // A name of eight characters, a dot and three: the longest that DOS forms here.
  constexpr uint16_t UNIQUE_NAME_CHARS = 12;
  if (prefix + UNIQUE_NAME_CHARS > MAX_NAME_CHARS) return DOS_PATH_NOT_FOUND;
  for (uint16_t i = 0; i < directory.length; ++i) buffer[i] = directory.chars[i];
  if (current) {
    buffer[directory.length] = '.';
    buffer[directory.length + 1] = '\\';
  }
  buffer[prefix] = '\0';
  const DosResult r = p.dos.CreateUnique(buffer, CREATE_ATTRIBUTE);
  if (r.carry) return r.ax;
  uint16_t length = 0;
  while (length < UNIQUE_NAME_BUFFER_CHARS && buffer[length] != '\0') ++length;
  name = Text{length, buffer};
  handle = static_cast<int16_t>(r.ax);
  return 0;
}

uint16_t FileRead(Platform& p, int16_t handle, FarAddress buffer, uint16_t count) {
  // A zero count goes nowhere near DOS, where a zero-length transfer has meaning of its own.
  if (count == 0) return ZERO_COUNT_RESULT;
  return p.dos.Read(static_cast<uint16_t>(handle), buffer, count).ax;
}

uint16_t FileWrite(Platform& p, int16_t handle, FarAddress buffer, uint16_t count) {
  // DOS would truncate the file at its position on a zero-length write.
  if (count == 0) return ZERO_COUNT_RESULT;
  return p.dos.Write(static_cast<uint16_t>(handle), buffer, count).ax;
}

int32_t FileReadChecked(Platform& p, int16_t handle, FarAddress buffer, uint16_t count) {
  if (count == 0) return 0;
  const DosResult r = p.dos.Read(static_cast<uint16_t>(handle), buffer, count);
  return r.carry ? -1 : r.ax;
}

int32_t FileLength(Platform& p, int16_t handle) {
  const uint16_t h = static_cast<uint16_t>(handle);
  uint32_t position = 0;
  uint32_t length = 0;
  uint32_t ignored = 0;
  if (p.dos.Seek(h, SEEK_FROM_CURRENT, 0, position).carry) return -1;
  if (p.dos.Seek(h, SEEK_FROM_END, 0, length).carry) return -1;
  if (p.dos.Seek(h, SEEK_FROM_START, static_cast<int32_t>(position), ignored).carry) return -1;
  return static_cast<int32_t>(length);
}

int16_t FileAtEnd(Platform& p, int16_t handle) {
  const uint16_t h = static_cast<uint16_t>(handle);
  const DosResult r = p.dos.Read(h, p.memory.ScratchByte(), 1);
  if (r.carry || r.ax == 0) return -1;
  uint32_t ignored = 0;
  p.dos.Seek(h, SEEK_FROM_CURRENT, -1, ignored);
  return 0;
}

void FileClose(Platform& p, int16_t handle) {
  if (static_cast<uint16_t>(handle) <= LAST_STANDARD_HANDLE) return;
  p.dos.Close(static_cast<uint16_t>(handle));
}

uint16_t FileCloseChecked(Platform& p, int16_t handle) {
  if (static_cast<uint16_t>(handle) <= LAST_STANDARD_HANDLE) return DOS_INVALID_HANDLE;
  const DosResult r = p.dos.Close(static_cast<uint16_t>(handle));
  return r.carry ? r.ax : 0;
}

void FarMove(Platform& p, uint16_t source_segment, uint16_t source_offset,
             uint16_t destination_segment, uint16_t destination_offset, uint16_t count) {
  p.memory.MoveBytes({source_segment, source_offset}, {destination_segment, destination_offset},
                     count);
}

void FarFillWords(Platform& p, FarAddress destination, uint16_t value, uint16_t count) {
  p.memory.FillWords(destination, value, count);
}

int32_t MinLong(int32_t a, int32_t b) { return a <= b ? a : b; }

uint16_t FarPeek(Platform& p, uint16_t segment, uint16_t offset) {
  return p.memory.ReadByte({segment, static_cast<uint16_t>(offset - 1)});
}

void FarPoke(Platform& p, uint16_t segment, uint16_t offset, uint16_t value) {
  p.memory.WriteByte({segment, static_cast<uint16_t>(offset - 1)},
                     static_cast<uint8_t>(value & 0xFF));
}

#if !defined(KRA_NO_VIDEO_ROUTINES)

void VideoSetMapMask(Platform& p, uint16_t mask) {
  p.adapter.OutByte(SEQUENCER_INDEX_PORT, SEQUENCER_MAP_MASK);
  p.adapter.OutByte(SEQUENCER_DATA_PORT, static_cast<uint8_t>(mask & 0xFF));
}

void VideoFill(Platform& p, uint16_t offset, uint16_t count, uint16_t value) {
  p.memory.FillBytes({DISPLAY_SEGMENT, offset}, static_cast<uint8_t>(value & 0xFF), count);
}

void VideoPoke(Platform& p, uint16_t offset, uint16_t value) {
  p.memory.WriteByte({DISPLAY_SEGMENT, offset}, static_cast<uint8_t>(value & 0xFF));
}

void VideoStore(Platform& p, uint16_t offset, const uint8_t* bytes, uint16_t count) {
  // The part beyond the segment's end wraps to its start, as single stores would.
  const uint32_t first = 0x10000u - offset;
  if (count > first) {
    p.memory.StoreBytes({DISPLAY_SEGMENT, offset}, bytes, static_cast<uint16_t>(first));
    p.memory.StoreBytes({DISPLAY_SEGMENT, 0}, bytes + first, static_cast<uint16_t>(count - first));
    return;
  }
  p.memory.StoreBytes({DISPLAY_SEGMENT, offset}, bytes, count);
}

// FLAGS bits that the record may set: carry, parity, auxiliary carry, zero, sign, trap,
// interrupt, direction and overflow; the undefined bits are cleared.
constexpr uint16_t LOADABLE_FLAGS = 0x0FD5;

void VideoBiosCall(Platform& p, InterruptRegisters& regs) {
  InterruptRegisters call = regs;
  if (call.ds == KEEP_SEGMENT) call.ds = p.memory.OwnDataSegment();
  if (call.es == KEEP_SEGMENT) call.es = p.memory.OwnDataSegment();
  call.flags &= LOADABLE_FLAGS;
  p.adapter.VideoBios(call);
  regs = call;
}

#endif

}  // namespace kra
