// SPDX-License-Identifier: MIT
#include "tools/image/pcx_read.h"

namespace kra::image {

namespace {

constexpr size_t HEADER_BYTES = 128;
// The most bytes of lines that one byte of data can give: a count of 63 and its value give 63.
constexpr uint64_t MOST_BYTES_A_BYTE = 32;

int Word(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }

}  // namespace

bool IsPackedPcx(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < HEADER_BYTES || bytes[0] != 0x0A || bytes[2] != 1) return false;
  const int bits = bytes[3], planes = bytes[65];
  return planes == 1 && (bits == 2 || bits == 4);
}

bool DecodePackedPcx(const std::vector<uint8_t>& bytes, RgbPicture& picture, std::string& error,
                     uint64_t most_pixels) {
  const int bits = bytes[3];
  const int width = Word(bytes, 8) - Word(bytes, 4) + 1;
  const int height = Word(bytes, 10) - Word(bytes, 6) + 1;
  const int line_bytes = Word(bytes, 66);
  if (width <= 0 || height <= 0) {
    error = "the PCX header gives an unusable size";
    return false;
  }
  if (static_cast<uint64_t>(width) * height > most_pixels) {
    error = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
            ", too large to be made a screen";
    return false;
  }
  if (static_cast<int64_t>(line_bytes) * 8 < static_cast<int64_t>(width) * bits) {
    error = "the PCX header's line is shorter than its width";
    return false;
  }
  // A header may claim far more lines than its data could fill: that is known before the
  // picture is allocated.
  if (static_cast<uint64_t>(line_bytes) * height >
      MOST_BYTES_A_BYTE * (bytes.size() - HEADER_BYTES)) {
    error = "the PCX data ends before the picture does";
    return false;
  }
  Rgb palette[16];
  for (int k = 0; k < 16; ++k)
    palette[k] = Rgb{bytes[16 + 3 * k], bytes[17 + 3 * k], bytes[18 + 3 * k]};

  picture.width = width;
  picture.height = height;
  picture.pixels.assign(static_cast<size_t>(width) * height, Rgb{});
  std::vector<uint8_t> line(static_cast<size_t>(line_bytes));
  size_t at = HEADER_BYTES;
  int run = 0;  // bytes of a run that reach into the next line
  uint8_t value = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < line_bytes; ++x) {
      if (run == 0) {
        if (at >= bytes.size()) {
          error = "the PCX data ends before the picture does";
          return false;
        }
        value = bytes[at++];
        run = 1;
        if ((value & 0xC0) == 0xC0) {
          run = value & 0x3F;
          if (at >= bytes.size()) {
            error = "the PCX data ends before the picture does";
            return false;
          }
          value = bytes[at++];
          if (run == 0) {  // a count of nothing
            --x;
            continue;
          }
        }
      }
      line[static_cast<size_t>(x)] = value;
      --run;
    }
    // Pixels stand from the top bits of each byte down.
    const int per_byte = 8 / bits;
    const int mask = (1 << bits) - 1;
    for (int x = 0; x < width; ++x) {
      const int shift = 8 - bits * (x % per_byte + 1);
      const int index = (line[static_cast<size_t>(x / per_byte)] >> shift) & mask;
      picture.pixels[static_cast<size_t>(y) * width + x] = palette[index];
    }
  }
  return true;
}

}  // namespace kra::image
