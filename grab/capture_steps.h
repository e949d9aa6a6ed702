// SPDX-License-Identifier: MIT
#pragma once
// The steps of one capture, written once over the machine's parts. The host runs them over the
// platform interfaces (CaptureSteps, capture.cpp); the DOS build instantiates them with the
// capture's own final classes and its constant table, so that every port access and BIOS call
// is a direct call or a single instruction and only its own build's colour read is kept: the
// code stays resident for as long as the machine runs.
#include <stdint.h>

#include "codec/plane_encoder.h"
#include "grab/capture.h"
#include "lowlevel/services.h"

namespace kra::capture {

// Search attributes of the existence test: read-only, hidden, system and archive files all
// count as taken, so a capture never empties a file that the user cannot see.
inline constexpr uint16_t TAKEN_NAME_ATTRIBUTES = 0x27;
inline constexpr uint16_t READ_PALETTE_REGISTERS = 0x1009;
inline constexpr uint16_t READ_PALETTE_REGISTER = 0x1007;
inline constexpr uint16_t READ_DAC_BLOCK = 0x1017;
inline constexpr uint16_t READ_COLOUR_PAGE_STATE = 0x101A;
// More than two six-bit palette registers hold.
inline constexpr uint16_t NOTHING_STORED = 0xFFFF;
// The video BIOS keeps the current mode in its data area at 0040:0049h.
inline constexpr FarAddress BIOS_VIDEO_MODE = {0x0040, 0x0049};

// Modes 0-3 and 7 are text modes: plane memory holds characters, attributes and the font
// there, and reading it plane by plane leaves the odd/even text writes going astray until the
// next mode set. Such a screen is no picture, so it is not captured at all.
inline bool IsTextMode(uint8_t mode) { return mode <= 0x03 || mode == 0x07; }

inline Text NameOf(const GrabberState& s) { return Text{s.name_length, s.name_chars}; }

// EGA build: the 16 palette registers and the overscan register. An EGA's registers cannot be
// read back, and its BIOS then stores nothing: the kernel's shadow of what the programs set
// through the BIOS stands in. Palette registers 0 and 1 are six bits wide, so FFFFh in their
// bytes is still there only when nothing was stored.
template <class Devices>
void ReadPaletteRegisters(Devices& devices, GrabberState& s) {
  PlaneWords colours = devices.Words(s.palette_segment);
  colours.Set(0, NOTHING_STORED);
  InterruptRegisters& regs = s.colour_regs;
  regs.ax = READ_PALETTE_REGISTERS;
  regs.bx = 0;
  regs.dx = 0;
  regs.es = s.palette_segment;
  devices.VideoInterrupt(regs);
  if (colours.Get(0) == NOTHING_STORED) devices.CopyPaletteShadow(s.palette_segment);
}

// VGA build: entry k is the colour that colour number k shows, the DAC register that palette
// register k selects with the colour select register supplying the upper bits. With the
// palette registers as the identity and page 0 (what a program that loads DAC 0-15 usually
// leaves), that is DAC register k. A BIOS that cannot report a register leaves the values
// preset here, which give exactly that.
template <class Devices>
void ReadShownDacColours(Devices& devices, GrabberState& s) {
  InterruptRegisters& regs = s.colour_regs;
  regs.ax = READ_COLOUR_PAGE_STATE;
  regs.bx = 0;
  devices.VideoInterrupt(regs);
  const bool sixteen_pages = (regs.bx & 0xFF) != 0;
  const uint8_t page = static_cast<uint8_t>(regs.bx >> 8);
  for (uint16_t k = 0; k < 16; ++k) {
    regs.ax = READ_PALETTE_REGISTER;
    regs.bx = static_cast<uint16_t>(k << 8 | k);
    devices.VideoInterrupt(regs);
    const uint8_t value = static_cast<uint8_t>(regs.bx >> 8);
    regs.ax = READ_DAC_BLOCK;
    regs.bx = sixteen_pages ? static_cast<uint16_t>((page & 0x0F) << 4 | (value & 0x0F))
                            : static_cast<uint16_t>((page & 0x03) << 6 | (value & 0x3F));
    regs.cx = 1;
    regs.dx = static_cast<uint16_t>(3 * k);
    regs.es = s.palette_segment;
    devices.VideoInterrupt(regs);
  }
}

// Step 1: the next number whose name is free. False once the numbers are used up: the number
// is a signed 16-bit word, and past its last value a name would wrap to a negative number,
// which DOS cuts short to an 8-character name that may clash.
template <class Dos, class Memory>
bool ChooseFreeName(Dos& dos, Memory& memory, const GrabberConstants& k, GrabberState& s) {
  dos.SetDta(FarAddress{memory.OwnDataSegment(), CAPTURE_DTA_OFFSET});
  for (;;) {
    if (s.capture_number == LAST_CAPTURE_NUMBER) return false;
    ++s.capture_number;
    FormatCaptureName(k, s, s.capture_number);
    const char* name = ToAsciizName(NameOf(s));
    if (name == nullptr || dos.FindFirst(name, TAKEN_NAME_ATTRIBUTES).carry) return true;
  }
}

// Writes and notes whether every byte went out: a short count is a full or protected disk.
inline void WriteAll(Platform& p, int16_t handle, FarAddress from, uint16_t count, bool& complete) {
  if (FileWrite(p, handle, from, count) != count) complete = false;
}

// Steps 2-6: the file, written and closed. True when every byte went out.
template <class Adapter, class Devices>
bool WriteCaptureFile(Platform& p, Adapter& adapter, Devices& devices, const GrabberConstants& k,
                      GrabberState& s) {
  FileCreate(p, NameOf(s));
  FileOpen(p, NameOf(s), s.handle);
  bool complete = s.handle != NO_FILE;

  if (k.colour_function == READ_DAC_BLOCK) {
    ReadShownDacColours(devices, s);
  } else {
    ReadPaletteRegisters(devices, s);
  }
  WriteAll(p, s.handle, FarAddress{s.palette_segment, 0}, PALETTE_BLOCK_BYTES, complete);

  // A VGA's graphics controller reads back: its index and Read Map Select are given back to
  // the interrupted program, which may be between writing the index and the data. An EGA's
  // registers cannot be read; there the capture leaves index 4 and plane 3.
  const uint8_t index = adapter.InByte(GRAPHICS_INDEX_PORT);
  adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
  const bool reads_back = (adapter.InByte(GRAPHICS_INDEX_PORT) & 0x0F) == GRAPHICS_READ_MAP_SELECT;
  const uint8_t read_map = adapter.InByte(GRAPHICS_DATA_PORT);
  const uint16_t plane_bytes = static_cast<uint16_t>(2 * k.plane_words);
  for (uint8_t plane = 0; plane < 4; ++plane) {
    adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    adapter.OutByte(GRAPHICS_DATA_PORT, plane);
    FarMove(p, DISPLAY_SEGMENT, 0, s.plane_segment, 0, plane_bytes);
    const uint16_t stream_words =
        EncodePlane(devices.Words(s.plane_segment), devices.Words(s.coded_segment), k.plane_words);
    WriteAll(p, s.handle, FarAddress{s.coded_segment, 0}, static_cast<uint16_t>(2 * stream_words),
             complete);
  }
  if (reads_back) {
    adapter.OutByte(GRAPHICS_DATA_PORT, read_map);
    adapter.OutByte(GRAPHICS_INDEX_PORT, index);
  }
  FileClose(p, s.handle);
  return complete;
}

// One capture: the file and the beep, or only the failure tone (see CaptureSteps).
template <class Dos, class Adapter, class Memory, class Devices>
[[gnu::always_inline]] inline bool Run(Platform& p, Dos& dos, Adapter& adapter, Memory& memory,
                                       Devices& devices, const GrabberConstants& k,
                                       GrabberState& s) {
  const bool written = !IsTextMode(memory.ReadByte(BIOS_VIDEO_MODE)) &&
                       ChooseFreeName(dos, memory, k, s) &&
                       WriteCaptureFile(p, adapter, devices, k, s);
  if (written) {
    devices.Tone(BEEP_HERTZ, k.beep_ticks);
  } else {
    devices.Tone(FAILURE_HERTZ, FAILURE_TICKS);
  }
  return written;
}

}  // namespace kra::capture
