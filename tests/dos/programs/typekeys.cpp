// SPDX-License-Identifier: MIT
// TYPEKEYS.COM: types keys for the program that runs after it, by storing them in the BIOS
// keyboard buffer as the keyboard interrupt would. Each blank-separated word of the command
// tail is one key: ENTER, ESC, F1 to F10 (extended: ASCII 0 and the scan code), or a single
// character (its ASCII code, scan code 0). A tail of "@NAME" types the bytes of the file NAME
// instead, one key each (CR is Enter, 1Bh is Esc, a blank is the space bar). Ends with status
// 1 when the buffer is full, 2 when the file cannot be read.
#include "lowlevel/dos/real_platform.h"
#include "lowlevel/dos/start.h"

namespace {

using kra::FarAddress;

constexpr uint16_t BIOS_DATA = 0x0040;
constexpr uint16_t BUFFER_HEAD = 0x001A;
constexpr uint16_t BUFFER_TAIL = 0x001C;
constexpr uint16_t BUFFER_START = 0x0080;  // offsets of the ring's ends, kept by the BIOS
constexpr uint16_t BUFFER_END = 0x0082;

uint16_t ReadWord(kra::RealMemory& m, uint16_t offset) {
  return m.ReadByte({BIOS_DATA, offset}) |
         static_cast<uint16_t>(m.ReadByte({BIOS_DATA, static_cast<uint16_t>(offset + 1)}) << 8);
}

void WriteWord(kra::RealMemory& m, uint16_t offset, uint16_t value) {
  m.WriteByte({BIOS_DATA, offset}, static_cast<uint8_t>(value));
  m.WriteByte({BIOS_DATA, static_cast<uint16_t>(offset + 1)}, static_cast<uint8_t>(value >> 8));
}

bool Same(const char* word, uint16_t length, const char* name) {
  uint16_t i = 0;
  for (; i < length; ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (name[i] != c) return false;
  }
  return name[i] == 0;
}

uint16_t KeyWord(const char* word, uint16_t length) {
  if (Same(word, length, "ENTER")) return 0x1C0D;
  if (Same(word, length, "ESC")) return 0x011B;
  if (length >= 2 && (word[0] == 'F' || word[0] == 'f')) {
    uint16_t n = 0;
    for (uint16_t i = 1; i < length; ++i) n = static_cast<uint16_t>(n * 10 + (word[i] - '0'));
    if (n >= 1 && n <= 10) return static_cast<uint16_t>((0x3A + n) << 8);
  }
  return static_cast<uint8_t>(word[0]);
}

// The key a byte of a keys file stands for.
uint16_t KeyOfByte(uint8_t byte) {
  if (byte == '\r') return 0x1C0D;
  if (byte == 0x1B) return 0x011B;
  if (byte == ' ') return 0x3920;
  return byte;
}

// Stores one key at the tail of the BIOS ring; false when the ring is full.
bool Type(kra::RealMemory& m, uint16_t start, uint16_t end, uint16_t key) {
  asm volatile("cli");
  uint16_t tail_offset = ReadWord(m, BUFFER_TAIL);
  uint16_t next = static_cast<uint16_t>(tail_offset + 2);
  if (next >= end) next = start;
  bool full = next == ReadWord(m, BUFFER_HEAD);
  if (!full) {
    WriteWord(m, tail_offset, key);
    WriteWord(m, BUFFER_TAIL, next);
  }
  asm volatile("sti");
  return !full;
}

}  // namespace

extern "C" uint8_t DosMain(const char* tail, uint16_t length) {
  kra::RealMachine m;
  uint16_t start = ReadWord(m.memory, BUFFER_START);
  uint16_t end = ReadWord(m.memory, BUFFER_END);
  if (start == 0 || end <= start) {  // a BIOS that keeps no ring bounds: the PC's own ring
    start = 0x001E;
    end = 0x003E;
  }
  uint16_t i = 0;
  while (i < length && tail[i] == ' ') ++i;
  if (i < length && tail[i] == '@') {
    char name[80];
    uint16_t n = 0;
    for (++i; i < length && tail[i] != ' ' && tail[i] != '\r' && n < sizeof name - 1; ++i)
      name[n++] = tail[i];
    name[n] = 0;
    const kra::DosResult opened = m.dos.Open(name, 0);
    if (opened.carry) return 2;
    uint8_t bytes[64];
    const kra::DosResult read =
        m.dos.Read(opened.ax, {m.memory.OwnDataSegment(), kra::NearOffset(bytes)}, sizeof bytes);
    m.dos.Close(opened.ax);
    if (read.carry) return 2;
    for (uint16_t k = 0; k < read.ax; ++k)
      if (!Type(m.memory, start, end, KeyOfByte(bytes[k]))) return 1;
    return 0;
  }
  while (i < length) {
    while (i < length && tail[i] == ' ') ++i;
    uint16_t first = i;
    while (i < length && tail[i] != ' ' && tail[i] != '\r') ++i;
    if (i == first) break;
    if (!Type(m.memory, start, end, KeyWord(tail + first, static_cast<uint16_t>(i - first))))
      return 1;
  }
  return 0;
}
