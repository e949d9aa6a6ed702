// SPDX-License-Identifier: MIT
#include "tools/image/pcx_write.h"

#include <bit>
#include <cstring>

#include "tools/image/colours.h"

namespace kra::image {

namespace {

constexpr int PLANE_LINE_BYTES = SCREEN_WIDTH / 8;
// A first byte above C0h is a repeat count plus C0h, so a data byte of C0h or more can only be
// written as a run, of one if need be; 63 is the longest run.
constexpr uint8_t RUN_BASE = 0xC0;
constexpr int LONGEST_RUN = 63;

void Put16(std::vector<uint8_t>& out, size_t at, int value) {
  out[at] = static_cast<uint8_t>(value & 0xFF);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Codes one plane line at `out` and returns the end of what it wrote: at most two bytes for
// each of the line's bytes.
uint8_t* EncodeLine(const uint8_t* line, uint8_t* out) {
  const uint8_t* const line_end = line + PLANE_LINE_BYTES;
  for (const uint8_t* at = line; at < line_end;) {
    const uint8_t value = *at;
    const uint8_t* const limit = line_end - at > LONGEST_RUN ? at + LONGEST_RUN : line_end;
    const uint8_t* next = at + 1;
    while (next < limit && *next == value) ++next;
    const int run = static_cast<int>(next - at);
    if (run == 1 && value < RUN_BASE) {
      *out++ = value;
    } else {
      *out++ = static_cast<uint8_t>(RUN_BASE + run);
      *out++ = value;
    }
    at = next;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> EncodePcx(const Screen& screen) {
  std::vector<uint8_t> out;
  EncodePcx(screen, out);
  out.shrink_to_fit();
  return out;
}

void EncodePcx(const Screen& screen, std::vector<uint8_t>& out) {
  const int height = ScreenHeight(screen.variant);
  out.assign(PCX_HEADER_BYTES, 0);
  out[0] = 0x0A;  // manufacturer
  out[1] = 5;     // version: with a palette
  out[2] = 1;     // run-length coded
  out[3] = 1;     // bits per pixel in each plane
  Put16(out, 8, SCREEN_WIDTH - 1);
  Put16(out, 10, height - 1);
  Put16(out, 12, SCREEN_WIDTH);  // resolution: the screen's own
  Put16(out, 14, height);
  const Colours colours = PaletteColours(screen.variant, screen.palette);
  for (int k = 0; k < 16; ++k) {
    out[16 + 3 * k] = colours[k].r;
    out[17 + 3 * k] = colours[k].g;
    out[18 + 3 * k] = colours[k].b;
  }
  out[65] = 4;  // planes
  Put16(out, 66, PLANE_LINE_BYTES);
  Put16(out, 68, 1);  // palette info: colour

  // Room for the longest coding, every byte a run of one, then cut to what was written.
  out.resize(PCX_HEADER_BYTES + static_cast<size_t>(height) * 4 * 2 * PLANE_LINE_BYTES);
  uint8_t* const data = out.data() + PCX_HEADER_BYTES;
  uint8_t* end = data;
  uint8_t line[PLANE_LINE_BYTES];
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < 4; ++k) {
      // Plane word i holds plane bytes 2i (low) and 2i + 1 (high), which is how a machine that
      // stores the low byte first holds the words: there the line is read where it is.
      const uint16_t* words = &screen.planes[k][static_cast<size_t>(y) * PLANE_LINE_BYTES / 2];
      if constexpr (std::endian::native == std::endian::little) {
        end = EncodeLine(reinterpret_cast<const uint8_t*>(words), end);
      } else {
        for (int i = 0; i < PLANE_LINE_BYTES / 2; ++i) {
          line[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
          line[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
        end = EncodeLine(line, end);
      }
    }
  }
  out.resize(PCX_HEADER_BYTES + static_cast<size_t>(end - data));
}

}  // namespace kra::image
