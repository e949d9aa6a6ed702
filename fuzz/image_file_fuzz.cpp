// SPDX-License-Identifier: MIT
// Arbitrary bytes as an image file of either variant, through what `kra info`, `kra to-png` and
// `kra view` do with one before any PNG is made: the analysis and its message, the decode, and
// the planes turned into pixels (png_input_fuzz and to_png_fuzz take pixels back to planes).
// The analysis decides the tool's exit status and the decoder decides what is drawn, so the
// two must agree on whether the file is whole: a file drawn short but called well-formed would
// be a failure reported as success. The PNG writer and reader, whose work is the same for
// every screen, have a slower target of their own (to_png_fuzz).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "fuzz/fuzz_support.h"
#include "tools/image/image_file.h"
#include "tools/image/screen_pixels.h"

namespace {

using kra::fuzz::ExactBuffer;

class IgnoringSink final : public kra::PlaneSink {
 public:
  void PlaneDone(uint16_t, kra::PlaneWords) override {}
};

void Check(const std::vector<uint8_t>& file, kra::image::Variant variant, bool pixels) {
  const kra::image::FileAnalysis analysis = kra::image::AnalyzeImageFile(file, variant);
  if (analysis.WellFormed() != kra::image::DescribeDamage(analysis).empty()) abort();

  if (file.size() > kra::PALETTE_BLOCK_BYTES) {
    static ExactBuffer<uint16_t> read_buffer(kra::READ_CHUNK_BYTES / 2);
    static ExactBuffer<uint16_t> ega_plane(kra::EGA_PLANE_WORDS + 1);
    static ExactBuffer<uint16_t> vga_plane(kra::VGA_PLANE_WORDS + 1);
    const uint16_t n = kra::image::PlaneWordCount(variant);
    kra::MemorySource source(file.data(), file.size());
    IgnoringSink sink;
    const kra::DecodeReport report = kra::DecodePlanes(
        source, kra::PlaneWords(read_buffer.Poisoned()),
        kra::PlaneWords((variant == kra::image::Variant::EGA ? ega_plane : vga_plane).Poisoned()),
        n, sink);
    if (analysis.WellFormed() != (report.status == kra::DecodeStatus::COMPLETE)) abort();
  } else if (analysis.WellFormed()) {
    abort();
  }

  if (!pixels) return;
  // What is drawn is the screen the decoder gave: pixel x of line y has bit k of its colour
  // from bit 7 - x % 8 of byte 80 y + x / 8 of plane k (plane word i holds bytes 2i low and
  // 2i + 1 high). Every pixel's colour is checked to be 0 to 15, and one pixel of each byte
  // column, at a place that moves with the input, against the planes.
  // A screen of each variant for the run, decoded onto afresh by every input.
  static kra::image::Screen ega_screen(kra::image::Variant::EGA),
      vga_screen(kra::image::Variant::VGA);
  kra::image::Screen& screen = variant == kra::image::Variant::EGA ? ega_screen : vga_screen;
  kra::image::DecodeImageFile(file, variant, screen);
  // One buffer for each variant, made at the first input: a screen's pixels are the same size
  // every time, so the buffer stays exactly that size and AddressSanitizer still guards its end.
  // It is poisoned first, so a pixel left unwritten fails the colour check below.
  const int height = kra::image::ScreenHeight(variant);
  const size_t pixel_count = size_t{kra::image::SCREEN_WIDTH} * height;
  static std::vector<uint8_t> ega_pixels, vga_pixels;
  std::vector<uint8_t>& drawn = variant == kra::image::Variant::EGA ? ega_pixels : vga_pixels;
  drawn.assign(pixel_count, kra::fuzz::POISON_BYTE);
  kra::image::PlanesToPixels(screen, drawn);
  if (drawn.size() != pixel_count || drawn.capacity() != pixel_count) abort();
  // Eight pixels a load (a screen's pixels are a multiple of eight).
  uint64_t any = 0;
  for (const uint8_t* p = drawn.data(); p < drawn.data() + pixel_count; p += 8) {
    uint64_t eight;
    memcpy(&eight, p, 8);
    any |= eight;
  }
  if (any & 0xF0F0F0F0F0F0F0F0ull) abort();
  for (int y = 0; y < height; ++y) {
    const int x = (y * 8 + static_cast<int>(file.size() % 8)) % kra::image::SCREEN_WIDTH;
    const size_t byte = static_cast<size_t>(y) * 80 + x / 8;
    uint8_t colour = 0;
    for (int k = 0; k < 4; ++k) {
      const uint16_t word = screen.planes[k][byte / 2];
      const uint8_t plane_byte = static_cast<uint8_t>(byte % 2 ? word >> 8 : word & 0xFF);
      if (plane_byte & (0x80 >> (x % 8))) colour |= static_cast<uint8_t>(1 << k);
    }
    if (drawn[static_cast<size_t>(y) * kra::image::SCREEN_WIDTH + x] != colour) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kra::VGA_MAX_FILE_BYTES + 64) return 0;
  const std::vector<uint8_t> file(data, data + size);
  // The pixels cost the same for any file; one variant an input is enough for them.
  const bool vga_pixels = (size & 1) != 0;
  Check(file, kra::image::Variant::EGA, !vga_pixels);
  Check(file, kra::image::Variant::VGA, vga_pixels);
  return 0;
}
