// SPDX-License-Identifier: MIT
// Arbitrary plane contents through the encoder and back through the decoder. The first two
// input bytes, a number v, give the plane's length n = 1 + v mod 19200 (1 to 19200 words: both
// routines take any, and the programs use 14000 and 19200) and, as v div 19200, which of the
// processor's codec paths encodes and decodes; the rest are the plane's opening words. The coded buffer has
// exactly n + 1 words, the encoder's promised bound. The host's fast encoder must give the
// reference encoder's stream word for word, and what comes back must be the plane with the
// three reserved values replaced by their substitutes, derived here from the format rules
// rather than from the encoder.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "codec/codec_paths.h"
#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "fuzz/fuzz_support.h"

namespace {

using kra::fuzz::Substituted;


class CopySink final : public kra::PlaneSink {
 public:
  CopySink(uint16_t n) : planes_(4, std::vector<uint16_t>(n)), n_(n) {}
  void PlaneDone(uint16_t plane, kra::PlaneWords words) override {
    if (plane > 3) abort();
    memcpy(planes_[plane].data(), words.Data(), n_ * 2);
    ++count_;
  }
  std::vector<std::vector<uint16_t>> planes_;
  uint16_t n_;
  int count_ = 0;
};

void RoundTrip(kra::CodecPath path, uint16_t n, const uint8_t* data, size_t size) {
  // The input is the start of the plane, repeated to fill it, so short inputs still make long
  // runs; the last input byte steers how the plane ends.
  std::vector<uint16_t> original(n);
  size_t words = size / 2;
  for (uint16_t i = 0; i < n; ++i) {
    size_t k = i % words;
    original[i] = static_cast<uint16_t>(data[2 * k] | data[2 * k + 1] << 8);
  }
  if (size % 2) {
    // An odd length fills the tail with one value: zero, ones or the pattern's last word.
    uint8_t tail = data[size - 1];
    const uint16_t last = static_cast<uint16_t>(data[2 * words - 2] | data[2 * words - 1] << 8);
    const uint16_t fill = tail % 3 == 0 ? 0x0000 : tail % 3 == 1 ? 0xFFFF : last;
    const uint16_t tail_words = static_cast<uint16_t>(1 + (tail >> 1) % 64);
    for (uint16_t i = tail_words < n ? n - tail_words : 0; i < n; ++i) original[i] = fill;
  }

  auto plane = std::make_unique<uint16_t[]>(n);
  memcpy(plane.get(), original.data(), n * 2);
  auto coded = std::make_unique<uint16_t[]>(n + 1);
  uint16_t k =
      kra::EncodePlaneBy(path, kra::PlaneWords(plane.get()), kra::PlaneWords(coded.get()), n);
  if (k < 1 || k > n + 1) abort();
  if (coded[k - 1] != kra::PLANE_END_MARK) abort();
  for (uint16_t i = 0; i < n; ++i)
    if (plane[i] != Substituted(original[i])) abort();

  auto reference_plane = std::make_unique<uint16_t[]>(n);
  memcpy(reference_plane.get(), original.data(), n * 2);
  auto reference = std::make_unique<uint16_t[]>(n + 1);
  if (kra::EncodePlaneReference(kra::PlaneWords(reference_plane.get()),
                                kra::PlaneWords(reference.get()), n) != k ||
      memcmp(reference.get(), coded.get(), 2u * k) != 0 ||
      memcmp(reference_plane.get(), plane.get(), 2u * n) != 0)
    abort();

  // A whole file: palette block, this stream for all four planes.
  std::vector<uint8_t> file(kra::PALETTE_BLOCK_BYTES, 0);
  for (int p = 0; p < 4; ++p) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(coded.get());
    file.insert(file.end(), s, s + 2 * k);
  }
  auto read_buffer = std::make_unique<uint16_t[]>(kra::READ_CHUNK_BYTES / 2);
  auto out = std::make_unique<uint16_t[]>(n + 1);
  kra::MemorySource source(file.data(), file.size());
  CopySink sink(n);
  kra::DecodeReport report = kra::DecodePlanesBy(path, source, kra::PlaneWords(read_buffer.get()),
                                                 kra::PlaneWords(out.get()), n, sink);
  if (report.status != kra::DecodeStatus::COMPLETE || sink.count_ != 4) abort();
  for (int p = 0; p < 4; ++p)
    for (uint16_t i = 0; i < n; ++i)
      if (sink.planes_[p][i] != Substituted(original[i])) abort();

  // And straight from the file in memory.
  CopySink memory_sink(n);
  report = kra::DecodeImageInMemoryBy(path, file.data(), file.size(), kra::PlaneWords(out.get()), n,
                                      memory_sink);
  if (report.status != kra::DecodeStatus::COMPLETE || memory_sink.count_ != 4) abort();
  for (int p = 0; p < 4; ++p)
    if (memory_sink.planes_[p] != sink.planes_[p]) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 2 + 2 * kra::VGA_PLANE_WORDS + 1) return 0;
  const unsigned v = data[0] | data[1] << 8;
  const uint16_t n = static_cast<uint16_t>(1 + v % kra::VGA_PLANE_WORDS);
  RoundTrip(kra::fuzz::PathFor(static_cast<uint8_t>(v / kra::VGA_PLANE_WORDS)), n, data + 2,
            size - 2);
  return 0;
}
