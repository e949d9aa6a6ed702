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
  Screen screen(variant);
  memcpy(screen.palette.data(), data + 1, BLOCK);
  const uint8_t* pattern = data + 1 + BLOCK;
  const size_t pattern_bytes = size - 1 - BLOCK;
  const size_t plane_bytes = 2u * kra::image::PlaneWordCount(variant);
  size_t at = 0;
  for (int k = 0; k < 4; ++k)
    for (auto& word : screen.planes[k]) {
      const uint8_t low = pattern[at++ % pattern_bytes];
      word = static_cast<uint16_t>(low | pattern[at++ % pattern_bytes] << 8);
    }

  const std::vector<uint8_t> pcx = kra::image::EncodePcx(screen);
  const int height = kra::image::ScreenHeight(variant);
  if (pcx.size() < kra::fuzz::DATA_START || pcx[0] != 0x0A || pcx[2] != 1 || pcx[3] != 1 ||
      pcx[65] != 4 || Le16(pcx, 66) != kra::fuzz::LINE_BYTES || Le16(pcx, 4) != 0 ||
      Le16(pcx, 6) != 0 || Le16(pcx, 8) != kra::image::SCREEN_WIDTH - 1 ||
      Le16(pcx, 10) != height - 1)
    abort();

  static kra::fuzz::PcxPicture read;
  kra::fuzz::ReadByTheRules(pcx.data(), pcx.size(), read);
  for (int k = 0; k < 4; ++k) {
    const uint8_t* got = read.planes[k];
    for (size_t i = 0; i < plane_bytes; i += 2) {
      const uint16_t word = screen.planes[k][i / 2];
      if (got[i] != (word & 0xFF) || got[i + 1] != (word >> 8)) abort();
    }
    // The pass that the end of the file finishes stores nothing.
    for (size_t i = plane_bytes; i < kra::fuzz::PLANE_BYTES; ++i)
      if (got[i] != 0) abort();
  }
  if (variant == Variant::EGA)
    for (int k = 0; k < 16; ++k)
      if (read.palette[k] != (screen.palette[k] & 0x3F)) abort();
  return 0;
}
