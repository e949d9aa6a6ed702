// SPDX-License-Identifier: MIT
// The codec over planes in DOS memory blocks, as the real programs hold them: every buffer is
// reached through a segment register. Built for DOS (CODECCHK.COM, run in DOSBox) and for the
// host (codec_check_host); both print the same lines for a working codec, so the DOSBox test
// compares them. Each line is one plane size: K, a checksum of the stream, and the checks.
#include <stdint.h>

#include "codec/format.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"
#include "codec/plane_words.h"

namespace {

using kra::PlaneWords;

uint32_t seed;
uint16_t Random() {
  seed = seed * 1103515245u + 12345u;
  return static_cast<uint16_t>(seed >> 16);
}

uint16_t Substituted(uint16_t w) {
  if (w == kra::ZERO_RUN_MARK || w == kra::ONES_RUN_MARK) return kra::RUN_MARK_SUBSTITUTE;
  return w == kra::PLANE_END_MARK ? kra::PLANE_END_SUBSTITUTE : w;
}

// The planes checked, each a sequence of words: random pieces (runs of 0000h and FFFFh, runs
// of mark values, random literals), and fixed shapes for every case of the encoder.
enum Shape : uint16_t {
  RANDOM_PIECES,
  ALL_ZERO,
  ALL_ONES,
  ALTERNATING_LITERALS,     // 1234h, 5678h, ...: every word a literal, K = n + 1
  ALTERNATING_RUNS,         // 0000h, FFFFh, ...: each word closes the other kind's run
  SHORT_RUNS,               // runs of 1 to 4 words of each kind, after literals and each other
  LONG_RUNS,                // FFFFh first, a zero run of 9999 (the end mark as a count), long runs
  MARK_VALUES,              // marks, substitutes and literals whose high byte a mark shares
  LONE_ONES_AT_END,         // ..., 1234h, FFFFh
  ONES_PAIR_AT_END,         // ..., 1234h, FFFFh, FFFFh
  ZEROS_AFTER_ONES_AT_END,  // ..., five 0000h, FFFFh, FFFFh, 0000h, 0000h, 0000h
  SHAPE_COUNT
};

const char* const SHAPE_NAMES[SHAPE_COUNT] = {
    "random",    "zero",  "ones",          "literals",      "alternating",         "short_runs",
    "long_runs", "marks", "lone_ones_end", "ones_pair_end", "zeros_after_ones_end"};

class PlaneGenerator {
 public:
  PlaneGenerator(Shape shape, uint32_t start, uint16_t n) : shape_(shape), n_(n) { seed = start; }
  uint16_t Next() {
    const uint16_t i = index_++;
    const uint16_t from_end = static_cast<uint16_t>(n_ - i);  // 1 for the last word
    switch (shape_) {
      case RANDOM_PIECES: return NextPiece();
      case ALL_ZERO: return 0x0000;
      case ALL_ONES: return 0xFFFF;
      case ALTERNATING_LITERALS: return i % 2 ? 0x5678 : 0x1234;
      case ALTERNATING_RUNS: return i % 2 ? 0xFFFF : 0x0000;
      case SHORT_RUNS: {
        // Blocks of 1234h, L zeros, L ones, 0007h, L ones, L zeros for L = 1, 2, 3, 4, 1, ...
        const uint16_t length = static_cast<uint16_t>(i / 64 % 4 + 1);
        const uint16_t at = static_cast<uint16_t>(i % 64);
        const uint16_t block = static_cast<uint16_t>(4 * length + 2);
        const uint16_t k = static_cast<uint16_t>(at % block);
        if (k == 0) return 0x1234;
        if (k <= length) return 0x0000;
        if (k <= 2 * length) return 0xFFFF;
        if (k == 2 * length + 1) return 0x0007;
        if (k <= 3 * length + 1) return 0xFFFF;
        return 0x0000;
      }
      case LONG_RUNS:
        if (i < 3) return 0xFFFF;
        if (i == 3 || i == 10003 || i == 13003) return 0xABCD;
        if (i < 10003) return 0x0000;
        return i < 13003 ? 0xFFFF : 0x0000;
      case MARK_VALUES: {
        static const uint16_t kValues[] = {16009,  16008,  9999, 16007, 9998,  0x3E00, 0x27FF,
                                           0x00FF, 0xFF00, 9999, 9999,  16009, 0x0000, 16008};
        return kValues[i % 14];
      }
      case LONE_ONES_AT_END: return from_end == 1 ? 0xFFFF : from_end == 2 ? 0x1234 : 0x0007;
      case ONES_PAIR_AT_END: return from_end <= 2 ? 0xFFFF : from_end == 3 ? 0x1234 : 0x0007;
      case ZEROS_AFTER_ONES_AT_END:
        if (from_end <= 3) return 0x0000;
        if (from_end <= 5) return 0xFFFF;
        return from_end <= 10 ? 0x0000 : 0x0007;
      default: return 0;
    }
  }

 private:
  uint16_t NextPiece() {
    static const uint16_t kSpecial[] = {0x0000, 0xFFFF, 16007, 16008, 16009, 9998, 9999};
    while (left_ == 0) {
      kind_ = Random() % 5;
      left_ = Random() % 4 == 0 ? 200 + Random() % 3000 : Random() % 6;
      value_ = kind_ == 0 ? 0x0000 : kind_ == 1 ? 0xFFFF : kSpecial[Random() % 7];
    }
    --left_;
    return kind_ == 4 ? Random() : value_;
  }

  Shape shape_;
  uint16_t n_;
  uint16_t index_ = 0;
  uint16_t left_ = 0, value_ = 0, kind_ = 0;
};

// The file: a palette block, then the same stream four times, served from the coded buffer.
class StreamSource final : public kra::ByteSource {
 public:
  StreamSource(PlaneWords coded, uint16_t k) : coded_(coded), k_(k) {}
  int32_t Length() override { return kra::PALETTE_BLOCK_BYTES + 4 * 2 * static_cast<int32_t>(k_); }
  uint16_t Read(PlaneWords buffer, uint16_t count) override {
    for (uint16_t i = 0; i < count / 2; ++i) {
      buffer.Set(i, coded_.Get(static_cast<uint16_t>(word_ % k_)));
      ++word_;
    }
    return count;
  }
  bool AtEnd() override {
    return kra::PALETTE_BLOCK_BYTES + 2 * static_cast<int32_t>(word_) >= Length();
  }

 private:
  PlaneWords coded_;
  uint16_t k_;
  uint32_t word_ = 0;
};

class CheckingSink final : public kra::PlaneSink {
 public:
  CheckingSink(Shape shape, uint32_t start, uint16_t n) : shape_(shape), start_(start), n_(n) {}
  void PlaneDone(uint16_t plane, PlaneWords words) override {
    PlaneGenerator expected(shape_, start_, n_);
    for (uint16_t i = 0; i < n_; ++i) {
      if (words.Get(i) != Substituted(expected.Next())) ++bad_words;
    }
    if (plane == planes) ++planes;
  }
  uint16_t bad_words = 0;
  uint16_t planes = 0;

 private:
  Shape shape_;
  uint32_t start_;
  uint16_t n_;
};

// The host stands in a plain array for each DOS memory block.
class Output {
 public:
  void Put(char c);
  void Text(const char* s) {
    while (*s) Put(*s++);
  }
  void Hex(uint16_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) Put("0123456789ABCDEF"[(v >> shift) & 15]);
  }
  void Check(const char* name, bool ok) {
    Put(' ');
    Text(name);
    Text(ok ? "=ok" : "=FAIL");
    failed_ = failed_ || !ok;
  }
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// One plane: encode a generated plane, check the substitution in place and a block fill at
// the top of a buffer, then decode the four-plane file into another block.
void CheckPlane(Output& out, Shape shape, uint16_t n, PlaneWords plane, PlaneWords coded,
                PlaneWords read_buffer, PlaneWords decoded) {
  const uint32_t start = 1000u + n;
  PlaneGenerator generator(shape, start, n);
  for (uint16_t i = 0; i < n; ++i) plane.Set(i, generator.Next());
  const uint16_t k = kra::EncodePlane(plane, coded, n);
  uint16_t sum = 0;
  for (uint16_t i = 0; i < k; ++i) sum = static_cast<uint16_t>(sum * 31u + coded.Get(i));

  PlaneGenerator again(shape, start, n);
  bool substituted = true;
  for (uint16_t i = 0; i < n; ++i)
    substituted = substituted && plane.Get(i) == Substituted(again.Next());

  // The last 201 words of the buffer, beyond offset 8000h for the VGA size, and not the word
  // before them.
  decoded.Set(n - 201, 0x1111);
  decoded.Fill(n - 200, 201, 0x5AA5);
  bool filled = decoded.Get(n - 201) == 0x1111;
  for (uint16_t i = n - 200; i <= n; ++i) filled = filled && decoded.Get(i) == 0x5AA5;

  StreamSource source(coded, k);
  CheckingSink sink(shape, start, n);
  const kra::DecodeReport report = kra::DecodePlanes(source, read_buffer, decoded, n, sink);

  out.Text(SHAPE_NAMES[shape]);
  out.Text(" n=");
  out.Hex(n);
  out.Text(" K=");
  out.Hex(k);
  out.Text(" sum=");
  out.Hex(sum);
  out.Check("substitution", substituted);
  out.Check("fill", filled);
  out.Check("decode", report.status == kra::DecodeStatus::COMPLETE && sink.planes == 4 &&
                          sink.bad_words == 0);
  out.Text("\r\n");
}

}  // namespace

#if defined(KRA_DOS)

extern "C" void __cxa_pure_virtual() {}

namespace {

void Output::Put(char c) {
  asm volatile("int $0x21"
               :
               : "a"(uint16_t{0x0200}), "d"(static_cast<uint16_t>(static_cast<uint8_t>(c)))
               : "memory");
}

// A DOS memory block (int 21h AH=48h) of `words` words; segment 0 when DOS has none.
uint16_t AllocateWords(uint32_t words) {
  uint16_t result, failed;
  asm volatile("int $0x21\n\tsbbw %1, %1"
               : "=a"(result), "=r"(failed)
               : "a"(uint16_t{0x4800}), "b"(static_cast<uint16_t>((words * 2 + 15) / 16))
               : "cc", "memory");
  return failed ? 0 : result;
}

}  // namespace

extern "C" uint8_t DosMain(const char*, uint16_t) {
  Output out;
  const uint16_t plane = AllocateWords(kra::VGA_MAX_STREAM_WORDS);
  const uint16_t coded = AllocateWords(kra::VGA_MAX_STREAM_WORDS);
  const uint16_t read_buffer = AllocateWords(kra::READ_CHUNK_WORDS);
  const uint16_t decoded = AllocateWords(kra::VGA_MAX_STREAM_WORDS);
  if (!plane || !coded || !read_buffer || !decoded) {
    out.Text("FAIL no memory\r\n");
    return 1;
  }
  const uint16_t sizes[] = {kra::EGA_PLANE_WORDS, kra::VGA_PLANE_WORDS};
  for (uint16_t shape = 0; shape < SHAPE_COUNT; ++shape) {
    for (uint16_t n : sizes) {
      CheckPlane(out, static_cast<Shape>(shape), n, PlaneWords(plane), PlaneWords(coded),
                 PlaneWords(read_buffer), PlaneWords(decoded));
    }
  }
  return out.Failed() ? 1 : 0;
}

#else

#include <stdio.h>

#include <vector>

namespace {
void Output::Put(char c) { putchar(c); }
}  // namespace

int main() {
  Output out;
  std::vector<uint16_t> plane(kra::VGA_MAX_STREAM_WORDS), coded(kra::VGA_MAX_STREAM_WORDS),
      read_buffer(kra::READ_CHUNK_WORDS), decoded(kra::VGA_MAX_STREAM_WORDS);
  for (uint16_t shape = 0; shape < SHAPE_COUNT; ++shape) {
    for (uint16_t n : {kra::EGA_PLANE_WORDS, kra::VGA_PLANE_WORDS}) {
      CheckPlane(out, static_cast<Shape>(shape), n, PlaneWords(plane.data()),
                 PlaneWords(coded.data()), PlaneWords(read_buffer.data()),
                 PlaneWords(decoded.data()));
    }
  }
  return out.Failed() ? 1 : 0;
}

#endif
