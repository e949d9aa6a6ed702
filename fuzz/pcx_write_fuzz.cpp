// SPDX-License-Identifier: MIT
// Arbitrary screens through `kra to-pcx`'s writer and back through the converter's reader, as
// its rules say it reads (pcx_reader_fuzz holds the reader itself to the same rules): the
// picture must come back as the screen's planes exactly, line for line, with nothing stored
// past its last line, and, on the EGA variant, the palette registers of its block. Its header
// must describe what the converter takes: four planes of one bit, 80 bytes a line, the
// screen's size.
//
// The input: its first byte chooses the variant (bit 0), the next 48 are the palette block,
// and the rest, repeated as far as needed, are the planes' bytes, so a short input still makes
// a whole screen with long runs.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "fuzz/pcx_rules.h"
#include "tools/image/image_file.h"
#include "tools/image/pcx_write.h"

namespace {

using kra::image::Screen;
using kra::image::Variant;

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t BLOCK = kra::PALETTE_BLOCK_BYTES;
  if (size < 2 + BLOCK || size > 2 + BLOCK + 4 * 2 * kra::VGA_PLANE_WORDS) return 0;
  const Variant variant = (data[0] & 1) ? Variant::VGA : Variant::EGA;
  // A screen of each variant for the run: every input fills all of its planes and palette.
  static Screen ega(Variant::EGA), vga(Variant::VGA);
  Screen& screen = variant == Variant::VGA ? vga : ega;
  memcpy(screen.palette.data(), data + 1, BLOCK);
  const uint8_t* pattern = data + 1 + BLOCK;
  const size_t pattern_bytes = size - 1 - BLOCK;
  const size_t plane_bytes = 2u * kra::image::PlaneWordCount(variant);
  // The four planes' bytes, one after the other, from the pattern repeated.
  static uint8_t bytes[4 * 2 * kra::VGA_PLANE_WORDS];
  for (size_t at = 0; at < 4 * plane_bytes; at += pattern_bytes)
    memcpy(bytes + at, pattern, std::min(pattern_bytes, 4 * plane_bytes - at));
  for (int k = 0; k < 4; ++k) {
    const uint8_t* plane = bytes + k * plane_bytes;
    if constexpr (std::endian::native == std::endian::little) {
      memcpy(screen.planes[k].data(), plane, plane_bytes);
    } else {
      for (size_t i = 0; i < plane_bytes / 2; ++i)
        screen.planes[k][i] = static_cast<uint16_t>(plane[2 * i] | plane[2 * i + 1] << 8);
    }
  }

  // One buffer for the run: made once at the size of the longest coding, it is never allocated
  // again. What the reader below reads of it stops at its size.
  static std::vector<uint8_t> pcx;
  kra::image::EncodePcx(screen, pcx);
  const int height = kra::image::ScreenHeight(variant);
  if (pcx.size() < kra::fuzz::DATA_START || pcx[0] != 0x0A || pcx[2] != 1 || pcx[3] != 1 ||
      pcx[65] != 4 || Le16(pcx, 66) != kra::fuzz::LINE_BYTES || Le16(pcx, 4) != 0 ||
      Le16(pcx, 6) != 0 || Le16(pcx, 8) != kra::image::SCREEN_WIDTH - 1 ||
      Le16(pcx, 10) != height - 1)
    abort();

  static kra::fuzz::PcxPicture read;
  kra::fuzz::ReadByTheRules(pcx.data(), pcx.size(), read);
  static const uint8_t zeros[kra::fuzz::PLANE_BYTES] = {};
  for (int k = 0; k < 4; ++k) {
    // Plane word i holds plane bytes 2i (low) and 2i + 1 (high): the bytes the planes were
    // made from, in order. The pass that the end of the file finishes stores nothing.
    if (memcmp(read.planes[k], bytes + k * plane_bytes, plane_bytes) != 0 ||
        memcmp(read.planes[k] + plane_bytes, zeros, kra::fuzz::PLANE_BYTES - plane_bytes) != 0)
      abort();
  }
  if (variant == Variant::EGA)
    for (int k = 0; k < 16; ++k)
      if (read.palette[k] != (screen.palette[k] & 0x3F)) abort();
  return 0;
}
