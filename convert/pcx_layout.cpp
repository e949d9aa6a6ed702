// SPDX-License-Identifier: MIT
#include "convert/pcx_layout.h"

#include "convert/runtime.h"

namespace kra {

namespace {
constexpr uint16_t PCX_HEADER_BYTES = 128;
// Offsets of the fields in the header.
constexpr uint16_t BITS_PER_PIXEL_AT = 3;
constexpr uint16_t WINDOW_AT = 4;  // xmin, ymin, xmax, ymax: four words
constexpr uint16_t PLANES_AT = 65;
constexpr uint16_t BYTES_PER_LINE_AT = 66;
}  // namespace

void ReadPcxLayout(Runtime& rt, uint16_t file, PcxLayout& layout) {
  uint8_t header[PCX_HEADER_BYTES] = {};
  uint16_t n = 0;
  while (n < PCX_HEADER_BYTES) {
    const uint8_t b = rt.ReadByte(file, MODULE_KRACONV);
    if (rt.AtEnd(file)) break;
    header[n++] = b;
  }
  auto word = [&header](uint16_t at) {
    return static_cast<uint16_t>(header[at] | header[at + 1] << 8);
  };
  layout.length = n;
  layout.complete = n == PCX_HEADER_BYTES;
  layout.bits_per_pixel = header[BITS_PER_PIXEL_AT];
  layout.planes = header[PLANES_AT];
  layout.bytes_per_line = word(BYTES_PER_LINE_AT);
  layout.width = static_cast<int32_t>(word(WINDOW_AT + 4)) - word(WINDOW_AT) + 1;
  layout.height = static_cast<int32_t>(word(WINDOW_AT + 6)) - word(WINDOW_AT + 2) + 1;
}

}  // namespace kra
