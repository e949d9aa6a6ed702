// SPDX-License-Identifier: MIT
#include "convert/host/host_screen.h"

#include "convert/host/font.h"
#include "lowlevel/services.h"

namespace kra {

namespace {

constexpr uint16_t LINE_BYTES = GRAPHICS_WIDTH / 8;
constexpr uint16_t VISIBLE_PLANE_BYTES = LINE_BYTES * GRAPHICS_HEIGHT;
constexpr uint8_t TEXT_MODE_COLOUR = 7;

// ANSI foreground codes of the sixteen text colours (the adapter's order is blue, green, red;
// ANSI's is red, green, blue).
constexpr int ANSI_COLOUR[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};

}  // namespace

HostScreen::HostScreen(Platform& platform, KeySource& keys, FILE* text_out, bool ansi,
                       bool echo_graphics_text)
    : p_(platform), keys_(&keys), text_out_(text_out), ansi_(ansi),
      echo_graphics_text_(echo_graphics_text) {}

void HostScreen::SetMode(uint8_t mode) {
  InterruptRegisters regs = {};
  regs.ax = mode;
  regs.ds = KEEP_SEGMENT;
  regs.es = KEEP_SEGMENT;
  VideoBiosCall(p_, regs);
}

void HostScreen::GraphicsMode() {
  SetMode(0x10);
  graphics_ = true;
  if (on_graphics_mode_) on_graphics_mode_();
  row_ = 1;
  column_ = 1;
  colour_ = GRAPHICS_TEXT_COLOUR;
}

void HostScreen::TextMode() {
  SetMode(0x03);
  graphics_ = false;
  if (on_text_mode_) on_text_mode_();
  row_ = 1;
  column_ = 1;
  colour_ = TEXT_MODE_COLOUR;
}

void HostScreen::Clear() {
  row_ = 1;
  column_ = 1;
  // The terminal is the user's: its earlier lines are left alone.
  if (!graphics_) return;
  VideoSetMapMask(p_, 0x0F);
  VideoFill(p_, 0, VISIBLE_PLANE_BYTES, 0);
}

void HostScreen::Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
  if (!graphics_) return;
  if (!ClipBox(x1, y1, x2, y2)) return;
  const uint16_t first = static_cast<uint16_t>(x1 / 8);
  const uint16_t last = static_cast<uint16_t>(x2 / 8);
  const uint8_t left_bits = static_cast<uint8_t>(0xFF >> (x1 % 8));
  const uint8_t right_bits = static_cast<uint8_t>(0xFF << (7 - x2 % 8));
  const uint16_t width = static_cast<uint16_t>(last - first + 1);
  // Each plane's stretch from the first byte of a group of the box's lines to the last is read
  // whole, changed here, and written back whole under the map mask of that plane alone. The
  // bytes between the box's lines go back as they were read, so only the box's pixels change,
  // as they would byte by byte.
  uint8_t stretch[1024];
  const uint16_t group = static_cast<uint16_t>((sizeof stretch - width) / LINE_BYTES + 1);
  for (uint8_t k = 0; k < 4; ++k) {
    p_.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
    p_.adapter.OutByte(GRAPHICS_DATA_PORT, k);
    VideoSetMapMask(p_, static_cast<uint16_t>(1u << k));
    const bool set = (colour >> k & 1) != 0;
    for (int16_t y = y1; y <= y2; y = static_cast<int16_t>(y + group)) {
      const uint16_t lines = static_cast<uint16_t>(y2 - y + 1 < group ? y2 - y + 1 : group);
      const uint16_t start = static_cast<uint16_t>(y * LINE_BYTES + first);
      const uint16_t span = static_cast<uint16_t>((lines - 1) * LINE_BYTES + width);
      p_.memory.LoadBytes({DISPLAY_SEGMENT, start}, stretch, span);
      for (uint16_t line = 0; line < lines; ++line) {
        uint8_t* row = stretch + line * LINE_BYTES;
        for (uint16_t i = 0; i < width; ++i) {
          uint8_t bits = 0xFF;
          if (i == 0) bits = static_cast<uint8_t>(bits & left_bits);
          if (i == width - 1) bits = static_cast<uint8_t>(bits & right_bits);
          row[i] = static_cast<uint8_t>(set ? (row[i] | bits) : (row[i] & ~bits));
        }
      }
      VideoStore(p_, start, stretch, span);
    }
  }
  // The adapter is left as the byte-wise drawing leaves it: every plane enabled for writing,
  // plane 3 selected for reading.
  p_.adapter.OutByte(GRAPHICS_INDEX_PORT, GRAPHICS_READ_MAP_SELECT);
  p_.adapter.OutByte(GRAPHICS_DATA_PORT, 3);
  VideoSetMapMask(p_, 0x0F);
}

void HostScreen::Locate(uint16_t row, uint16_t column) {
  if (row >= 1 && row <= TEXT_ROWS) row_ = row;
  if (column >= 1 && column <= TEXT_COLUMNS) column_ = column;
}

void HostScreen::TextColour(uint8_t colour) { colour_ = static_cast<uint8_t>(colour & 0x0F); }

void HostScreen::DrawGlyph(uint16_t row, uint16_t column, uint8_t ch) {
  // The whole cell is written: the glyph in the text colour on colour 0, as the BIOS does. The
  // planes of the colour's set bits take the glyph, the others 0.
  const uint8_t set_planes = colour_;
  const uint8_t clear_planes = static_cast<uint8_t>(~colour_ & 0x0F);
  for (uint8_t planes : {set_planes, clear_planes}) {
    if (planes == 0) continue;
    VideoSetMapMask(p_, planes);
    for (uint16_t y = 0; y < CELL_HEIGHT; ++y) {
      uint16_t offset =
          static_cast<uint16_t>(((row - 1) * CELL_HEIGHT + y) * LINE_BYTES + (column - 1));
      p_.memory.WriteByte(FarAddress{DISPLAY_SEGMENT, offset},
                          planes == set_planes ? TEXT_FONT[ch][y] : static_cast<uint8_t>(0));
    }
  }
  VideoSetMapMask(p_, 0x0F);
}

void HostScreen::TerminalLine(const Text& text, FILE* out, bool ansi) {
  if (ansi && text.length > 0) fprintf(out, "\x1b[%dm", ANSI_COLOUR[colour_]);
  fwrite(text.chars, 1, text.length, out);
  if (ansi && text.length > 0) fputs("\x1b[0m", out);
  fputc('\n', out);
  fflush(out);
}

void HostScreen::WriteLine(const Text& text) {
  if (!graphics_) {
    TerminalLine(text, text_out_, ansi_);
    return;
  }
  for (uint16_t i = 0; i < text.length; ++i) {
    DrawGlyph(row_, column_, static_cast<uint8_t>(text.chars[i]));
    if (++column_ > TEXT_COLUMNS) {
      column_ = 1;
      if (row_ < TEXT_ROWS) ++row_;
    }
  }
  column_ = 1;
  if (row_ < TEXT_ROWS) ++row_;
  if (echo_graphics_text_) {
    if (echo_out_ != nullptr) {
      TerminalLine(text, echo_out_, false);
    } else {
      TerminalLine(text, text_out_, ansi_);
    }
  }
}

void HostScreen::StandardPalette() {
  // The BIOS takes the seventeen bytes from real-mode memory: a small block of our own.
  uint16_t largest = 0;
  DosResult block = p_.dos.Allocate(2, largest);
  if (block.carry) return;
  for (uint16_t i = 0; i < 17; ++i)
    p_.memory.WriteByte(FarAddress{block.ax, i}, STANDARD_PALETTE[i]);
  InterruptRegisters regs = {};
  regs.ax = 0x1002;
  regs.dx = 0;
  regs.ds = KEEP_SEGMENT;
  regs.es = block.ax;
  VideoBiosCall(p_, regs);
  p_.dos.Free(block.ax);
}

bool HostScreen::KeyReady() { return keys_->KeyReady(); }
void HostScreen::TakeKey() { keys_->TakeKey(); }

}  // namespace kra
