// SPDX-License-Identifier: MIT
// PCXLOAD: the PCX reader. Decodes a 16-colour, four-plane PCX picture straight into the
// planes of display memory and sets the palette registers from the header's palette.
#include "convert/converter.h"
#include "lowlevel/services.h"

namespace kra {

namespace {

// The PCX header's 16-colour palette: 16 entries of red, green, blue from this byte on.
constexpr uint32_t PCX_PALETTE_OFFSET = 16;
// The run-length coded picture data starts here.
constexpr uint32_t PCX_DATA_OFFSET = 128;
// A plane line of the 640-pixel picture.
constexpr uint16_t PLANE_LINE_BYTES = 80;
// The coded bytes taken from the run time at a time.
constexpr uint16_t CODED_PIECE_BYTES = 256;
// A first byte above this is a repeat count (plus this value); C0h itself is a data byte.
constexpr uint8_t PCX_RUN_BASE = 192;

// Palette register bits of one colour at levels 1, 2 and 3 (level 0 sets none). Level 1 is the
// colour's secondary, one-third bit; level 2 its primary, two-thirds bit; level 3 both.
constexpr uint8_t RED_BITS[4] = {0x00, 0x20, 0x04, 0x24};
constexpr uint8_t GREEN_BITS[4] = {0x00, 0x10, 0x02, 0x12};
constexpr uint8_t BLUE_BITS[4] = {0x00, 0x08, 0x01, 0x09};

uint8_t Level(uint8_t byte) { return static_cast<uint8_t>(byte >> 6); }

void SetPaletteRegister(Platform& p, uint8_t index, uint8_t value) {
  InterruptRegisters regs = {};
  regs.ax = 0x1000;
  regs.bx = static_cast<uint16_t>(value << 8 | index);
  regs.ds = KEEP_SEGMENT;
  regs.es = KEEP_SEGMENT;
  VideoBiosCall(p, regs);
}

}  // namespace

void PCXLOAD(Converter& c, const Text& picture_name) {
  PCXLOAD(c, c.runtime.OpenBytes(picture_name, MODULE_KRACONV));
}

void PCXLOAD(Converter& c, uint16_t file) {
  Platform& p = c.platform;
  Runtime& rt = c.runtime;
  rt.SeekBytes(file, PCX_PALETTE_OFFSET, MODULE_KRACONV);
  for (uint8_t k = 0; k < 16; ++k) {
    uint8_t red = rt.ReadByte(file, MODULE_KRACONV);
    uint8_t green = rt.ReadByte(file, MODULE_KRACONV);
    uint8_t blue = rt.ReadByte(file, MODULE_KRACONV);
    SetPaletteRegister(p, k,
                       static_cast<uint8_t>(RED_BITS[Level(red)] | GREEN_BITS[Level(green)] |
                                            BLUE_BITS[Level(blue)]));
  }

  rt.SeekBytes(file, PCX_DATA_OFFSET, MODULE_KRACONV);
  // The coded bytes come from the run time a piece at a time into `coded`, and are taken from
  // there as the reads of single bytes would give them: `ended` once a read found the end,
  // after which every byte reads as 0.
  uint8_t coded[CODED_PIECE_BYTES];
  uint16_t coded_next = 0;
  uint16_t coded_filled = 0;
  bool ended = false;
  auto read = [&]() -> uint8_t {
    if (coded_next == coded_filled) {
      coded_next = 0;
      coded_filled = ended ? 0 : rt.ReadBytes(file, coded, CODED_PIECE_BYTES, MODULE_KRACONV);
      if (coded_filled == 0) {
        ended = true;
        return 0;
      }
    }
    return coded[coded_next++];
  };

  uint16_t column = 0;
  uint16_t plane = 0;
  uint32_t line_start = 0;
  // The plane that the map mask enables. It follows the plane only when a store is due, so a
  // plane line of zeros costs no change of the mask; the reader ends with the mask on the
  // current plane all the same.
  uint16_t enabled = 0;
  // The bytes of the current plane line that are decoded but not yet stored: columns `from`
  // to `to` - 1. Neighbouring non-zero items of one plane line go to display memory in one
  // store, which leaves the planes as a store per item would, at a fraction of the cost.
  // A run is filled as eight words whatever its length (at most 63 bytes), past its end:
  // what lies past `to` is never stored, and a later item of the line writes its own bytes
  // over it.
  uint8_t pending[PLANE_LINE_BYTES + 64];
  uint16_t from = 0;
  uint16_t to = 0;
  auto store_pending = [&] {
    if (to > from) {
      if (enabled != plane) {
        VideoSetMapMask(p, static_cast<uint16_t>(1u << plane));
        enabled = plane;
      }
      VideoStore(p, static_cast<uint16_t>(line_start + from), pending + from, to - from);
    }
    from = to = 0;
  };
  // n bytes of value d (not 0) from `at` in the current plane line.
  auto put = [&](uint16_t at, uint16_t n, uint8_t d) {
    if (to > from && to != at) store_pending();
    if (to == from) from = to = at;
    if (n == 1) {
      pending[at] = d;
    } else {
      const uint64_t run = d * 0x0101010101010101ull;
      for (uint16_t i = 0; i < 64; i = static_cast<uint16_t>(i + 8))
        __builtin_memcpy(pending + at + i, &run, sizeof run);
    }
    to = static_cast<uint16_t>(at + n);
  };
  VideoSetMapMask(p, 1);
  for (;;) {
    const uint8_t b = read();
    uint8_t d = b;
    uint16_t n = 1;
    uint16_t remainder = 0;
    if (b > PCX_RUN_BASE) {
      d = read();
      n = static_cast<uint16_t>(b - PCX_RUN_BASE);
      // A run may carry on into the next plane line; the part that does not fit is stored
      // after the change of plane.
      if (column + n > PLANE_LINE_BYTES) {
        remainder = static_cast<uint16_t>(column + n - PLANE_LINE_BYTES);
        n = static_cast<uint16_t>(PLANE_LINE_BYTES - column);
      }
    }
    // The screen was cleared before: zero bytes need no store. Display offsets are 16 bits, so
    // the lines of a picture taller than the screen wrap within each plane's 64 KB.
    if (d != 0) put(column, n, d);
    column = static_cast<uint16_t>(column + n);
    if (column >= PLANE_LINE_BYTES) {
      // The line is complete and goes to the plane it belongs to.
      store_pending();
      ++plane;
      if (plane == 4) {
        plane = 0;
        line_start += PLANE_LINE_BYTES;
      }
      column = static_cast<uint16_t>(column - PLANE_LINE_BYTES);
      if (remainder != 0) {
        if (d != 0) put(column, remainder, d);
        column = static_cast<uint16_t>(column + remainder);
      }
    }
    // The pass in which the end was met is finished first, as a 0 byte or a run of 0.
    if (ended) break;
  }
  store_pending();
  if (enabled != plane) VideoSetMapMask(p, static_cast<uint16_t>(1u << plane));
  rt.CloseAll();
}

}  // namespace kra
