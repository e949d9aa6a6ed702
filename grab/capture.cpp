#include "grab/capture.h"

#include "codec/plane_encoder.h"
#include "lowlevel/services.h"

namespace kra {

namespace {

// Search attributes of the existence test: read-only, hidden, system and archive files all
// count as taken, so a capture never empties a file that the user cannot see.
constexpr uint16_t TAKEN_NAME_ATTRIBUTES = 0x27;
constexpr uint16_t READ_DAC_BLOCK = 0x1017;

// The video BIOS keeps the current mode in its data area at 0040:0049h.
constexpr FarAddress BIOS_VIDEO_MODE = {0x0040, 0x0049};

// Modes 0-3 and 7 are text modes: plane memory holds characters, attributes and the font
// there, and reading it plane by plane leaves the odd/even text writes going astray until the
// next mode set. Such a screen is no picture, so it is not captured at all.
bool IsTextMode(uint8_t mode) { return mode <= 0x03 || mode == 0x07; }

Text NameOf(const GrabberState& s) { return Text{s.name_length, s.name_chars}; }

bool NameTaken(Platform& p, const GrabberState& s) {
  const char* name = ToAsciizName(NameOf(s));
  return name != nullptr && !p.dos.FindFirst(name, TAKEN_NAME_ATTRIBUTES).carry;
}

// Writes and notes whether every byte went out: a short count is a full or protected disk.
void WriteAll(Platform& p, int16_t handle, FarAddress from, uint16_t count, bool& complete) {
  if (FileWrite(p, handle, from, count) != count) complete = false;
}

}  // namespace

void FormatCaptureName(const GrabberConstants& k, GrabberState& s, int16_t number) {
  uint16_t n = 0;
  for (uint16_t i = 0; i < k.prefix_length; ++i) s.name_chars[n++] = k.prefix[i];
  // Unsigned magnitude, so that -32768 has its digits too.
  uint16_t magnitude = static_cast<uint16_t>(number);
  if (number < 0) {
    s.name_chars[n++] = '-';
    magnitude = static_cast<uint16_t>(0u - magnitude);
  }
  char digits[5];
  uint16_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count != 0) s.name_chars[n++] = digits[--count];
  for (uint16_t i = 0; i < k.extension_length; ++i) s.name_chars[n++] = k.extension[i];
  s.name_length = n;
}

bool CaptureSteps(Platform& p, CaptureDevices& devices, const GrabberConstants& k,
                  GrabberState& s) {
  if (IsTextMode(p.memory.ReadByte(BIOS_VIDEO_MODE))) {
    devices.Tone(FAILURE_HERTZ, FAILURE_TICKS);
    return false;
  }
  p.dos.SetDta(FarAddress{p.memory.OwnDataSegment(), CAPTURE_DTA_OFFSET});
  do {
    ++s.capture_number;
    FormatCaptureName(k, s, s.capture_number);
  } while (NameTaken(p, s));

  FileCreate(p, NameOf(s));
  FileOpen(p, NameOf(s), s.handle);
  bool complete = s.handle != NO_FILE;

  InterruptRegisters& regs = s.colour_regs;
  regs.ax = k.colour_function;
  regs.bx = 0;
  if (k.colour_function == READ_DAC_BLOCK) regs.cx = 16;
  regs.dx = 0;
  regs.es = s.palette_segment;
  devices.VideoInterrupt(regs);
  WriteAll(p, s.handle, FarAddress{s.palette_segment, 0}, PALETTE_BLOCK_BYTES, complete);

  const uint16_t plane_bytes = static_cast<uint16_t>(2 * k.plane_words);
  for (uint8_t plane = 0; plane < 4; ++plane) {
    p.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    p.adapter.OutByte(GRAPHICS_DATA_PORT, plane);
    FarMove(p, DISPLAY_SEGMENT, 0, s.plane_segment, 0, plane_bytes);
    const uint16_t stream_words = EncodePlane(devices.Words(s.plane_segment),
                                              devices.Words(s.coded_segment), k.plane_words);
    WriteAll(p, s.handle, FarAddress{s.coded_segment, 0},
             static_cast<uint16_t>(2 * stream_words), complete);
  }
  FileClose(p, s.handle);

  if (complete) {
    devices.Tone(BEEP_HERTZ, k.beep_ticks);
  } else {
    devices.Tone(FAILURE_HERTZ, FAILURE_TICKS);
  }
  return complete;
}

}  // namespace kra
