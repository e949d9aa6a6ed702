// SPDX-License-Identifier: MIT
#pragma once
// The converter's PCX reader worked out from its rules alone, without any of its code: what a
// file's bytes make of the sixteen palette registers and of the four planes of 65536 bytes,
// on a cleared screen. The fuzz targets compare the reader, and the PCX writer through it,
// with this.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace kra::fuzz {

inline constexpr uint32_t PLANE_BYTES = 0x10000;
inline constexpr uint32_t LINE_BYTES = 80;
inline constexpr size_t DATA_START = 128;

struct PcxPicture {
  uint8_t planes[4][PLANE_BYTES];
  uint8_t palette[16];
};

// The EGA register value of one header palette entry: each byte's level (byte div 64) sets the
// colour's secondary bit (level 1), primary bit (2) or both (3).
inline uint8_t PaletteValue(uint8_t red, uint8_t green, uint8_t blue) {
  static constexpr uint8_t RED[4] = {0x00, 0x20, 0x04, 0x24};
  static constexpr uint8_t GREEN[4] = {0x00, 0x10, 0x02, 0x12};
  static constexpr uint8_t BLUE[4] = {0x00, 0x08, 0x01, 0x09};
  return RED[red / 64] | GREEN[green / 64] | BLUE[blue / 64];
}

// What the reader's rules make of the file on a cleared screen. Display offsets are 16 bits,
// so a picture of more lines than the screen wraps round each plane.
inline void ReadByTheRules(const uint8_t* data, size_t size, PcxPicture& p) {
  memset(p.planes, 0, sizeof p.planes);
  auto byte_at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  for (int k = 0; k < 16; ++k)
    p.palette[k] = PaletteValue(byte_at(16 + 3 * k), byte_at(17 + 3 * k), byte_at(18 + 3 * k));

  size_t position = DATA_START;
  bool ended = false;
  // A read at the end of the file gives 0 and marks the end.
  auto read = [&]() -> uint8_t {
    if (position < size) return data[position++];
    ended = true;
    return 0;
  };
  auto store = [&](uint32_t plane, uint32_t offset, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count; ++i) p.planes[plane][(offset + i) % PLANE_BYTES] = value;
  };
  uint32_t column = 0, plane = 0, line = 0, line_start = 0;
  do {
    const uint8_t b = read();
    uint8_t d = b;
    uint32_t n = 1, remainder = 0;
    if (b > 192) {
      d = read();
      n = b - 192u;
      if (column + n > LINE_BYTES) {
        remainder = column + n - LINE_BYTES;
        n = LINE_BYTES - column;
      }
    }
    if (d != 0) store(plane, line_start + column, n, d);
    column += n;
    if (column >= LINE_BYTES) {
      if (++plane == 4) {
        plane = 0;
        ++line;
        line_start = LINE_BYTES * line;
      }
      column -= LINE_BYTES;
    }
    if (remainder != 0) {
      if (d != 0) store(plane, line_start + column, remainder, d);
      column += remainder;
    }
  } while (!ended);
}

}  // namespace kra::fuzz
