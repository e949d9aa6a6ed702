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

#include <algorithm>
#include <bit>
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


// Holds each plane the decoder finishes to the plane expected, as it arrives, and notes which
// planes came.
class CheckingSink final : public kra::PlaneSink {
 public:
  CheckingSink(const uint16_t* expected, uint16_t n) : expected_(expected), n_(n) {}
  void PlaneDone(uint16_t plane, kra::PlaneWords words) override {
    if (plane > 3 || memcmp(words.Data(), expected_, n_ * 2u) != 0) abort();
    seen_ |= 1u << plane;
    ++count_;
  }
  // Each of the four planes, once.
  bool AllFour() const { return count_ == 4 && seen_ == 0xF; }

 private:
  const uint16_t* expected_;
  uint16_t n_;
  unsigned seen_ = 0;
  int count_ = 0;
};

void RoundTrip(kra::CodecPath path, uint16_t n, const uint8_t* data, size_t size) {
  // The input is the start of the plane, repeated to fill it, so short inputs still make long
  // runs; the last input byte steers how the plane ends. (Plane words are stored low byte
  // first, as the input's bytes are taken.)
  static uint16_t original[kra::VGA_PLANE_WORDS];
  static uint16_t expected[kra::VGA_PLANE_WORDS];
  const size_t words = size / 2;
  for (size_t at = 0; at < n; at += words) {
    const size_t count = std::min<size_t>(words, n - at);
    if constexpr (std::endian::native == std::endian::little) {
      memcpy(original + at, data, 2 * count);
    } else {
      for (size_t i = 0; i < count; ++i)
        original[at + i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    }
  }
  if (size % 2) {
    // An odd length fills the tail with one value: zero, ones or the pattern's last word.
    uint8_t tail = data[size - 1];
    const uint16_t last = static_cast<uint16_t>(data[2 * words - 2] | data[2 * words - 1] << 8);
    const uint16_t fill = tail % 3 == 0 ? 0x0000 : tail % 3 == 1 ? 0xFFFF : last;
    const uint16_t tail_words = static_cast<uint16_t>(1 + (tail >> 1) % 64);
    for (uint16_t i = tail_words < n ? n - tail_words : 0; i < n; ++i) original[i] = fill;
  }
  for (uint16_t i = 0; i < n; ++i) expected[i] = Substituted(original[i]);

  // What the routines are given is allocated at exactly the size the programs give it.
  auto plane = std::make_unique<uint16_t[]>(n);
  memcpy(plane.get(), original, n * 2);
  auto coded = std::make_unique<uint16_t[]>(n + 1);
  uint16_t k =
      kra::EncodePlaneBy(path, kra::PlaneWords(plane.get()), kra::PlaneWords(coded.get()), n);
  if (k < 1 || k > n + 1) abort();
  if (coded[k - 1] != kra::PLANE_END_MARK) abort();
  if (memcmp(plane.get(), expected, n * 2u) != 0) abort();

  auto reference_plane = std::make_unique<uint16_t[]>(n);
  memcpy(reference_plane.get(), original, n * 2);
  auto reference = std::make_unique<uint16_t[]>(n + 1);
  if (kra::EncodePlaneReference(kra::PlaneWords(reference_plane.get()),
                                kra::PlaneWords(reference.get()), n) != k ||
      memcmp(reference.get(), coded.get(), 2u * k) != 0 ||
      memcmp(reference_plane.get(), plane.get(), 2u * n) != 0)
    abort();

  // A whole file: palette block, this stream for all four planes.
  std::vector<uint8_t> file(kra::PALETTE_BLOCK_BYTES + 4 * 2u * k, 0);
  for (int p = 0; p < 4; ++p)
    memcpy(file.data() + kra::PALETTE_BLOCK_BYTES + p * 2u * k, coded.get(), 2u * k);
  static kra::fuzz::ExactBuffer<uint16_t> read_buffer(kra::READ_CHUNK_BYTES / 2);
  auto out = std::make_unique<uint16_t[]>(n + 1);
  kra::MemorySource source(file.data(), file.size());
  CheckingSink sink(expected, n);
  kra::DecodeReport report = kra::DecodePlanesBy(
      path, source, kra::PlaneWords(read_buffer.Poisoned()), kra::PlaneWords(out.get()), n, sink);
  if (report.status != kra::DecodeStatus::COMPLETE || !sink.AllFour()) abort();

  // And straight from the file in memory.
  CheckingSink memory_sink(expected, n);
  report = kra::DecodeImageInMemoryBy(path, file.data(), file.size(), kra::PlaneWords(out.get()), n,
                                      memory_sink);
  if (report.status != kra::DecodeStatus::COMPLETE || !memory_sink.AllFour()) abort();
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
