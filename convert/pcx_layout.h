// SPDX-License-Identifier: MIT
#pragma once
// What a PCX picture's header says of its layout, read before the display is switched, so that
// a picture the reader would turn into noise is refused instead of converted.
#include <stdint.h>

namespace kra {

class Runtime;

// The header fields that decide whether the reader can draw a picture as it is.
struct PcxLayout {
  bool complete = false;       // the file holds the whole 128-byte header
  uint16_t length = 0;         // bytes of the header that the file holds (at most 128)
  uint8_t bits_per_pixel = 0;  // per plane
  uint8_t planes = 0;
  uint16_t bytes_per_line = 0;  // per plane line
  int32_t width = 0;            // from the window: xmax - xmin + 1
  int32_t height = 0;           // ymax - ymin + 1
};

// The most lines the reader can store: further lines would wrap round the 64 KB of each plane
// onto the top of the picture.
inline constexpr int32_t PCX_MOST_LINES = 65536 / 80;

// Reads the header of the open file `file` (at position 0) into `layout`.
void ReadPcxLayout(Runtime& rt, uint16_t file, PcxLayout& layout);

// True for a 16-colour picture of four planes of one bit, 640 pixels (80 bytes) a line, of at
// most PCX_MOST_LINES lines: what the reader draws as it is. A picture of more than 350 lines
// shows its top 350, one of fewer leaves the rest of the screen black.
inline bool ReaderDraws(const PcxLayout& l) {
  return l.complete && l.bits_per_pixel == 1 && l.planes == 4 && l.bytes_per_line == 80 &&
         l.width == 640 && l.height >= 1 && l.height <= PCX_MOST_LINES;
}

}  // namespace kra
