// SPDX-License-Identifier: MIT
#pragma once
// Buffers with guard words around them, plane builders and file assembly for the codec tests.
#include <stdint.h>

#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <random>
#include <vector>

#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "codec/plane_words.h"

namespace kra::test {

// Every test of the encoder and decoder runs against the host's block-wise implementation, and
// again (a second registration in ctest) against the one-pass reference that the DOS build uses.
inline bool UseReference() {
  static const bool reference = [] {
    const char* e = getenv("KRA_CODEC_IMPLEMENTATION");
    return e != nullptr && strcmp(e, "reference") == 0;
  }();
  return reference;
}

inline constexpr uint16_t GUARD = 0xA5C3;
inline constexpr size_t GUARD_WORDS = 8;

// `size` words of `fill` with GUARD_WORDS guard words on each side; the codec sees only the
// middle, so a write outside it shows in the guards.
class GuardedWords {
 public:
  explicit GuardedWords(size_t size, uint16_t fill = 0)
      : size_(size), all_(size + 2 * GUARD_WORDS, GUARD) {
    for (size_t i = 0; i < size; ++i) all_[GUARD_WORDS + i] = fill;
  }
  PlaneWords Words() { return PlaneWords(all_.data() + GUARD_WORDS); }
  uint16_t& operator[](size_t i) { return all_[GUARD_WORDS + i]; }
  std::vector<uint16_t> Head(size_t count) const {
    return {all_.begin() + GUARD_WORDS, all_.begin() + GUARD_WORDS + count};
  }
  bool GuardsIntact() const {
    for (size_t i = 0; i < GUARD_WORDS; ++i) {
      if (all_[i] != GUARD || all_[GUARD_WORDS + size_ + i] != GUARD) return false;
    }
    return true;
  }

 private:
  size_t size_;
  std::vector<uint16_t> all_;
};

// A plane of `n` words `fill` whose first words are `head`.
inline std::vector<uint16_t> PlaneOf(uint16_t n, uint16_t fill,
                                     std::initializer_list<uint16_t> head = {}) {
  std::vector<uint16_t> plane(n, fill);
  size_t i = 0;
  for (uint16_t w : head) plane[i++] = w;
  return plane;
}

// Runs the encoder on a copy of `plane` with a coded buffer of exactly n + 1 words between
// guards. `plane` receives the substituted words.
struct Encoded {
  std::vector<uint16_t> stream;
  bool guards_intact;
};
inline Encoded Encode(std::vector<uint16_t>& plane) {
  const uint16_t n = static_cast<uint16_t>(plane.size());
  GuardedWords buffer(plane.size());
  GuardedWords coded(n + 1u, 0x5A5A);
  for (size_t i = 0; i < plane.size(); ++i) buffer[i] = plane[i];
  const uint16_t k = UseReference() ? EncodePlaneReference(buffer.Words(), coded.Words(), n)
                                    : EncodePlane(buffer.Words(), coded.Words(), n);
  plane = buffer.Head(n);
  return {coded.Head(k), coded.GuardsIntact() && buffer.GuardsIntact()};
}

// A file's bytes: a palette block (bytes 0 to 47 given a recognisable pattern, so that a decoder
// that read it would show) and then `words`, low byte first.
inline std::vector<uint8_t> FileOf(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t i = 0; i < PALETTE_BLOCK_BYTES; ++i)
    bytes.push_back(static_cast<uint8_t>(0x3F - i));
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

inline std::vector<uint16_t> Concat(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Keeps a copy of every plane handed over, with its number.
class CollectingSink final : public PlaneSink {
 public:
  explicit CollectingSink(uint16_t n) : n_(n) {}
  void PlaneDone(uint16_t plane, PlaneWords words) override {
    numbers.push_back(plane);
    planes.emplace_back(words.Data(), words.Data() + n_);
  }
  std::vector<uint16_t> numbers;
  std::vector<std::vector<uint16_t>> planes;

 private:
  uint16_t n_;
};

// Decodes `file` with plane size `n` through guarded buffers. The read buffer starts out full
// of `stale` words and the plane buffer full of `poison`, so words that the decoder takes from
// nowhere, or plane words it forgets to store, show up.
struct Decoded {
  DecodeReport report;
  std::vector<uint16_t> numbers;
  std::vector<std::vector<uint16_t>> planes;
  bool guards_intact;
  uint16_t spare_slot;  // plane buffer word n, which the decoder leaves alone
  unsigned reads;
  unsigned look_aheads;
};
// The same with the decoder `decode` (called as DecodePlanes is), from `given` when it is not
// null.
template <typename Decoder>
Decoded DecodeWith(Decoder decode, const std::vector<uint8_t>& file, uint16_t n, uint16_t stale,
                   uint16_t poison, MemorySource* given) {
  MemorySource own(file.data(), file.size());
  MemorySource& source = given ? *given : own;
  GuardedWords read_buffer(READ_CHUNK_WORDS, stale);
  GuardedWords plane(n + 1u, poison);
  CollectingSink sink(n);
  const DecodeReport report = decode(source, read_buffer.Words(), plane.Words(), n, sink);
  return {report,
          sink.numbers,
          sink.planes,
          read_buffer.GuardsIntact() && plane.GuardsIntact(),
          plane[n],
          source.Reads(),
          source.LookAheads()};
}
inline Decoded Decode(const std::vector<uint8_t>& file, uint16_t n, uint16_t stale = 0x7777,
                      uint16_t poison = 0xBEEF, MemorySource* given = nullptr) {
  return UseReference() ? DecodeWith(DecodePlanesReference, file, n, stale, poison, given)
                        : DecodeWith(DecodePlanes, file, n, stale, poison, given);
}

// The plane a reader gives back for `plane`: the three mark values do not survive.
inline std::vector<uint16_t> Substituted(std::vector<uint16_t> plane) {
  for (uint16_t& w : plane) {
    if (w == 0x3E89 || w == 0x3E88) w = 0x3E87;
    if (w == 0x270F) w = 0x270E;
  }
  return plane;
}

// Planes built from pieces that sit on the coding's edges: runs of 0000h and FFFFh of lengths
// around the mark threshold and around the mark values, the mark values themselves and their
// substitutes, alternations of the two run words and long repeats of other values.
inline std::vector<uint16_t> StructuredPlane(std::mt19937& rng, uint16_t n) {
  static constexpr uint16_t kSpecial[] = {0x0000, 0xFFFF, 16007,  16008,  16009,
                                          9998,   9999,   0x0001, 0xFFFE, 0x8000};
  const auto pick = [&](uint32_t below) { return static_cast<uint32_t>(rng() % below); };
  const auto length = [&]() -> uint32_t {
    switch (pick(8)) {
      case 0: return 9997 + pick(5);
      case 1: return 16006 + pick(5);
      case 2: return pick(300);
      default: return pick(6);
    }
  };
  std::vector<uint16_t> plane;
  while (plane.size() < n) {
    const uint32_t len = length();
    switch (pick(6)) {
      case 0: plane.insert(plane.end(), len, 0x0000); break;
      case 1: plane.insert(plane.end(), len, 0xFFFF); break;
      case 2: plane.insert(plane.end(), len, kSpecial[pick(10)]); break;
      case 3:
        for (uint32_t i = 0; i < len; ++i) plane.push_back(i % 2 ? 0xFFFF : 0x0000);
        break;
      case 4:
        for (uint32_t i = 0; i < len; ++i) plane.push_back(static_cast<uint16_t>(rng()));
        break;
      default: plane.push_back(kSpecial[pick(10)]); break;
    }
  }
  plane.resize(n);
  return plane;
}

}  // namespace kra::test
