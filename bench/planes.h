// SPDX-License-Identifier: MIT
#pragma once
// The picture-like screen that the capture benchmark runs on: bands, a disc, a dithered patch
// and some text-like stipple, which gives every plane both long runs and stretches of literals.
// scripts/picture draws the same picture as a PPM file.
#include <stdint.h>

#include <vector>

namespace kra::bench {

// Colour number of pixel (x, y).
inline int PictureColour(int x, int y) {
  int dx = x - 420, dy = y - 170;
  if (dx * dx + dy * dy < 110 * 110) return 12;
  if (x < 200 && y > 200) return ((x ^ y) & 1) ? 9 : 1;
  if (y > 300 && ((x * 7 + y * 3) % 11 < 4)) return 15;
  return (y / 22) & 15;
}

// Plane `plane` (0 to 3) of the picture on a screen of `lines` lines, as 16-bit words in
// plane-memory order (low byte first).
inline std::vector<uint16_t> PicturePlane(int plane, int lines) {
  std::vector<uint16_t> words(40 * lines);
  for (int y = 0; y < lines; ++y) {
    for (int xb = 0; xb < 80; ++xb) {
      uint8_t b = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (PictureColour(xb * 8 + bit, y) >> plane & 1) b |= 0x80 >> bit;
      uint16_t& w = words[(80 * y + xb) / 2];
      w = static_cast<uint16_t>(xb % 2 ? (w | b << 8) : b);
    }
  }
  return words;
}

}  // namespace kra::bench
