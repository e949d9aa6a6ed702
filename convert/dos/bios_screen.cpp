// SPDX-License-Identifier: MIT
#include "convert/dos/bios_screen.h"

namespace kra {
namespace {

// Video BIOS functions (AH).
constexpr uint16_t SET_MODE = 0x00;
constexpr uint16_t SET_CURSOR = 0x02;
constexpr uint16_t SCROLL_UP = 0x06;
constexpr uint16_t WRITE_CHAR_ATTRIBUTE = 0x09;
constexpr uint16_t TELETYPE = 0x0E;
constexpr uint16_t SET_ALL_PALETTE = 0x1002;

constexpr uint16_t GRAPHICS_640X350 = 0x10;
constexpr uint16_t TEXT_80X25_COLOUR = 0x03;

constexpr uint16_t BYTES_PER_LINE = GRAPHICS_WIDTH / 8;
constexpr uint16_t VISIBLE_PLANE_BYTES = BYTES_PER_LINE * GRAPHICS_HEIGHT;

}  // namespace

void BiosScreen::Video(InterruptRegisters& regs) {
  uint16_t own = m_.memory.OwnDataSegment();
  regs.ds = own;
  regs.es = own;
  m_.adapter.VideoBios(regs);
}

void BiosScreen::SetMapMask(uint8_t mask) {
  m_.adapter.OutByte(SEQUENCER_INDEX_PORT, SEQUENCER_MAP_MASK);
  m_.adapter.OutByte(SEQUENCER_DATA_PORT, mask);
}

void BiosScreen::GraphicsMode() {
  InterruptRegisters r{SET_MODE << 8 | GRAPHICS_640X350, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Video(r);
  graphics_ = true;
  colour_ = GRAPHICS_TEXT_COLOUR;
}

void BiosScreen::TextMode() {
  InterruptRegisters r{SET_MODE << 8 | TEXT_80X25_COLOUR, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Video(r);
  graphics_ = false;
  colour_ = 7;
}

void BiosScreen::Clear() {
  if (graphics_) {
    // The mode set leaves write mode 0 with every bit enabled, so plain stores of 0 with all
    // four planes enabled clear every pixel.
    SetMapMask(0x0F);
    m_.memory.FillBytes({DISPLAY_SEGMENT, 0}, 0, VISIBLE_PLANE_BYTES);
  } else {
    InterruptRegisters r{
        SCROLL_UP << 8, 0x0700, 0, (TEXT_ROWS - 1) << 8 | (TEXT_COLUMNS - 1), 0, 0, 0, 0, 0, 0};
    Video(r);
  }
  Locate(1, 1);
}

// Read-modify-write of each byte under the box in each plane, through the read map select and
// the map mask alone: the rest of the write state stays as the mode set left it, which the
// loader's plane copies rely on.
void BiosScreen::Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
  if (!ClipBox(x1, y1, x2, y2)) return;
  for (uint16_t plane = 0; plane < 4; ++plane) {
    m_.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    m_.adapter.OutByte(GRAPHICS_DATA_PORT, static_cast<uint8_t>(plane));
    SetMapMask(static_cast<uint8_t>(1u << plane));
    bool set = (colour >> plane) & 1;
    for (int16_t y = y1; y <= y2; ++y) {
      for (int16_t column = x1 / 8; column <= x2 / 8; ++column) {
        int16_t left = column * 8, right = left + 7;
        uint8_t mask = 0xFF;
        if (x1 > left) mask &= static_cast<uint8_t>(0xFF >> (x1 - left));
        if (x2 < right) mask &= static_cast<uint8_t>(0xFF << (right - x2));
        FarAddress a{DISPLAY_SEGMENT, static_cast<uint16_t>(y * BYTES_PER_LINE + column)};
        uint8_t old = m_.memory.ReadByte(a);
        m_.memory.WriteByte(a, static_cast<uint8_t>(set ? (old | mask) : (old & ~mask)));
      }
    }
  }
  SetMapMask(0x0F);
}

void BiosScreen::Locate(uint16_t row, uint16_t column) {
  InterruptRegisters r{SET_CURSOR << 8,
                       0,
                       0,
                       static_cast<uint16_t>((row - 1) << 8 | (column - 1)),
                       0,
                       0,
                       0,
                       0,
                       0,
                       0};
  Video(r);
}

void BiosScreen::WriteLine(const Text& text) {
  if (graphics_) {
    // Teletype output draws each character in colour BL with the adapter's own font and
    // moves the cursor, the line end included.
    for (uint16_t i = 0; i < text.length; ++i) Teletype(static_cast<uint8_t>(text.chars[i]));
    Teletype('\r');
    Teletype('\n');
    return;
  }
  // Text mode: the line goes out through DOS, so that it lands in the file when standard
  // output is redirected. The console writes with the attributes already on the screen, so
  // the cells it will fill get the colour first.
  if (text.length > 0) {
    InterruptRegisters a{
        WRITE_CHAR_ATTRIBUTE << 8 | ' ', colour_, text.length, 0, 0, 0, 0, 0, 0, 0};
    Video(a);
  }
  uint16_t own = m_.memory.OwnDataSegment();
  if (text.length > 0) m_.dos.Write(1, {own, NearOffset(text.chars)}, text.length);
  static const char crlf[2] = {'\r', '\n'};
  m_.dos.Write(1, {own, NearOffset(crlf)}, 2);
}

void BiosScreen::Teletype(uint8_t ch) {
  InterruptRegisters r{static_cast<uint16_t>(TELETYPE << 8 | ch), colour_, 0, 0, 0, 0, 0, 0, 0, 0};
  Video(r);
}

void BiosScreen::StandardPalette() {
  InterruptRegisters r{SET_ALL_PALETTE, 0, 0, NearOffset(STANDARD_PALETTE), 0, 0, 0, 0, 0, 0};
  Video(r);
}

bool BiosScreen::KeyReady() {
  uint8_t none;
  asm volatile("movb $0x01, %%ah\n\tint $0x16" : "=@ccz"(none) : : "ax", "memory");
  return !none;
}

void BiosScreen::TakeKey() {
  if (!KeyReady()) return;
  asm volatile("xorb %%ah, %%ah\n\tint $0x16" : : : "ax", "memory");
}

}  // namespace kra
