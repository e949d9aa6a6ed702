// SPDX-License-Identifier: MIT
// The host's plane encoder. With vector instructions it gives the stream of the one-pass
// encoder from bit masks of the plane, 64 words to a mask word, so that the stream is a
// selection of the plane's own words with a few words changed afterwards.
//
// Every word other than 0000h and FFFFh is a literal whatever stands around it, and so is the
// first word of a run that directly follows a run of the other kind (it closed that run).
// Every other 0000h or FFFFh word is "counted": it adds one to the count of its run. A stretch
// of counted words of one kind of length c that ends inside the plane is written as it stands
// when c <= 2, and otherwise as the run mark in place of its first word, the count in place
// of its second and nothing for the rest. So the stream drops exactly the counted words with
// two counted words before them, and each stretch of three or more gets its mark and count
// written over its first two words once its length is known: in the block's own pass, or in
// the block where a stretch carried across blocks ends. The run that reaches the plane's end
// follows other rules (a zero run there is left out) and is coded on its own.
//
// What a block costs is then a few compares for its masks, its selection (with AVX2 a byte
// shuffle and a store for each group of 8 words) and a few steps for each stretch of three or
// more that ends in it. A block that keeps every word is copied whole, and one inside a long run
// writes nothing. Mark values are rare in pictures, so the SSE2 and AVX2 paths test a block
// for them once and find their places word by word only when there are some.
#include <string.h>

#include <bit>

#include "codec/codec_paths.h"
#include "codec/format.h"
#include "codec/plane_encoder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KRA_X86 1
#define KRA_TARGET(t) __attribute__((target(t)))
#endif

#define KRA_INLINE inline __attribute__((always_inline))

namespace kra {

namespace {

constexpr uint16_t Substitute(uint16_t w) {
  if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) return RUN_MARK_SUBSTITUTE;
  return w == PLANE_END_MARK ? PLANE_END_SUBSTITUTE : w;
}

#if defined(KRA_X86)
// The mask encoder, which pays only with vector instructions.
constexpr unsigned BLOCK = 64;  // plane words per mask word

// What a block of plane words holds, one bit per word (bit i for word i of the block).
struct Masks {
  uint64_t zero;  // 0000h
  uint64_t ones;  // FFFFh
  uint64_t mark;  // one of the three mark values
};

constexpr bool IsMark(uint16_t w) {
  return w == ZERO_RUN_MARK || w == ONES_RUN_MARK || w == PLANE_END_MARK;
}

KRA_INLINE Masks ClassifyWords(const uint16_t* p, unsigned count) {
  Masks m{0, 0, 0};
  for (unsigned i = 0; i < count; ++i) {
    m.zero |= uint64_t{p[i] == 0x0000} << i;
    m.ones |= uint64_t{p[i] == 0xFFFF} << i;
    m.mark |= uint64_t{IsMark(p[i])} << i;
  }
  return m;
}

// Bits of the positions below `end` within a block.
constexpr uint64_t Below(unsigned end) {
  return end >= BLOCK ? ~uint64_t{0} : (uint64_t{1} << end) - 1;
}

// Writes the words of `p` whose bit is set in `keep` to `out`, in order, and nothing else.
KRA_INLINE unsigned CopySelected(const uint16_t* p, uint64_t keep, uint16_t* out) {
  uint16_t* o = out;
  while (keep != 0) {
    const unsigned first = static_cast<unsigned>(__builtin_ctzll(keep));
    const uint64_t from_first = ~keep >> first;
    const unsigned length = from_first == 0 ? BLOCK - first
                                            : static_cast<unsigned>(__builtin_ctzll(from_first));
    memcpy(o, p + first, 2u * length);
    o += length;
    if (first + length >= BLOCK) break;
    keep &= ~uint64_t{0} << (first + length);
  }
  return static_cast<unsigned>(o - out);
}

// The steps of the mask encoder that need no vector instructions.
struct PlainSteps {
  // Steps back from word `end` over words `v`, a few at a time; what is left is for the caller.
  static KRA_INLINE uint32_t RunStart(const uint16_t* p, uint32_t end, uint16_t v) {
    const uint64_t four = 0x0001000100010001ull * v;
    for (uint64_t x; end >= 4 && (memcpy(&x, p + end - 4, sizeof x), x == four);) end -= 4;
    return end;
  }
  // Writes the selected words of a whole block to `out`; where WRITES_AHEAD, up to 7 words
  // past them too, which the caller allows only where they are written over later.
  static constexpr bool WRITES_AHEAD = false;
  static KRA_INLINE unsigned Select(const uint16_t* p, uint64_t keep, uint16_t* out) {
    return CopySelected(p, keep, out);
  }
  static KRA_INLINE unsigned Count(uint64_t x) {
    return static_cast<unsigned>(__builtin_popcountll(x));
  }
  // The set bits of `x` below bit `i`.
  static KRA_INLINE unsigned CountBelow(uint64_t x, unsigned i) { return Count(x & Below(i)); }
};

// Each path also says how it selects whole blocks: where SPAN is not 0, span by span with
// CopySpan, which stores SPAN words from `from` at `to` (see SelectSpans), and otherwise with
// Select.
struct Sse2Path : PlainSteps {
  static KRA_INLINE uint32_t RunStart(const uint16_t* p, uint32_t end, uint16_t v) {
    const __m128i run = _mm_set1_epi16(static_cast<short>(v));
    while (end >= 16) {
      const __m128i a =
          _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end - 16)), run);
      const __m128i b =
          _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end - 8)), run);
      if (_mm_movemask_epi8(_mm_and_si128(a, b)) != 0xFFFF) break;
      end -= 16;
    }
    return end;
  }
  static constexpr unsigned SPAN = 16;
  static KRA_INLINE void CopySpan(uint16_t* to, const uint16_t* from) {
    for (unsigned k = 0; k < SPAN; k += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
    }
  }
  static KRA_INLINE Masks Classify(const uint16_t* p) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
    // The two run marks differ only in bit 0.
    const __m128i run_mark = _mm_set1_epi16(static_cast<short>(ZERO_RUN_MARK | 1));
    const __m128i end_mark = _mm_set1_epi16(static_cast<short>(PLANE_END_MARK));
    const __m128i low_bit = _mm_set1_epi16(1);
    const auto mark_lanes = [&](__m128i v) {
      return _mm_or_si128(_mm_cmpeq_epi16(_mm_or_si128(v, low_bit), run_mark),
                          _mm_cmpeq_epi16(v, end_mark));
    };
    Masks m{0, 0, 0};
    __m128i marks = zero;
    for (unsigned g = 0; g < BLOCK; g += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g + 8));
      const auto bits = [](__m128i x, __m128i y) {
        return static_cast<uint64_t>(
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(x, y))));
      };
      m.zero |= bits(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)) << g;
      m.ones |= bits(_mm_cmpeq_epi16(a, ones), _mm_cmpeq_epi16(b, ones)) << g;
      marks = _mm_or_si128(marks, _mm_or_si128(mark_lanes(a), mark_lanes(b)));
    }
    // As on AVX2: one test for the block, the places only where there are some.
    if (_mm_movemask_epi8(marks) != 0) m.mark = ClassifyWords(p, BLOCK).mark;
    return m;
  }
};

// Byte shuffles that move the words of an 8-word group whose bit is set to the group's front.
struct SelectTable {
  alignas(16) uint8_t shuffle[256][16];
  constexpr SelectTable() : shuffle() {
    for (unsigned mask = 0; mask < 256; ++mask) {
      unsigned k = 0;
      for (unsigned w = 0; w < 8; ++w) {
        if (mask & (1u << w)) {
          shuffle[mask][2 * k] = static_cast<uint8_t>(2 * w);
          shuffle[mask][2 * k + 1] = static_cast<uint8_t>(2 * w + 1);
          ++k;
        }
      }
      for (unsigned b = 2 * k; b < 16; ++b) shuffle[mask][b] = 0x80;
    }
  }
};
constexpr SelectTable SELECT_TABLE;

// The AVX2 entry takes in every call within it, so that the generic steps are compiled for
// AVX2 along with it.
#define KRA_AVX2 KRA_TARGET("avx2,popcnt,bmi,bmi2")
#define KRA_AVX2_ENTRY __attribute__((target("avx2,popcnt,bmi,bmi2"), flatten))
struct Avx2Path {
  // One bit for each of 32 words from the compares of two vectors loaded by Load32.
  static inline KRA_AVX2 uint64_t Bits(__m256i x, __m256i y) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(x, y)));
  }
  // Words 0-7 and 16-23 from `p` in `a`, words 8-15 and 24-31 in `b`: the pack works within
  // each 128-bit half, so it then gives the 32 words in order without a lane permute.
  static inline KRA_AVX2 void Load32(const uint16_t* p, __m256i& a, __m256i& b) {
    a = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 16),
                            reinterpret_cast<const __m128i*>(p));
    b = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 24),
                            reinterpret_cast<const __m128i*>(p + 8));
  }
  // The lanes that hold the value of either run mark or of the end mark.
  static inline KRA_AVX2 __m256i MarkLanes(__m256i v) {
    // The two run marks differ only in bit 0.
    const __m256i run_mark = _mm256_set1_epi16(static_cast<short>(ZERO_RUN_MARK | 1));
    const __m256i end_mark = _mm256_set1_epi16(static_cast<short>(PLANE_END_MARK));
    return _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_or_si256(v, _mm256_set1_epi16(1)), run_mark),
                           _mm256_cmpeq_epi16(v, end_mark));
  }
  static inline KRA_AVX2 Masks Classify(const uint16_t* p) {
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(-1);
    Masks m{0, 0, 0};
    __m256i marks = zero;
    for (unsigned g = 0; g < BLOCK; g += 32) {
      __m256i a, b;
      Load32(p + g, a, b);
      m.zero |= Bits(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero)) << g;
      m.ones |= Bits(_mm256_cmpeq_epi16(a, ones), _mm256_cmpeq_epi16(b, ones)) << g;
      marks = _mm256_or_si256(marks, _mm256_or_si256(MarkLanes(a), MarkLanes(b)));
    }
    // Mark values are rare in pictures: one test for the block, and their places word by word
    // only where there are some.
    if (!_mm256_testz_si256(marks, marks)) m.mark = ClassifyWords(p, BLOCK).mark;
    return m;
  }
  // Each 8-word group is shuffled and stored whole, so up to 7 words past the selection are
  // written.
  static constexpr bool WRITES_AHEAD = true;
  static inline KRA_AVX2 unsigned Select(const uint16_t* p, uint64_t keep, uint16_t* out) {
    unsigned k = 0;
    for (unsigned g = 0; g < BLOCK; g += 8) {
      const unsigned mask = static_cast<unsigned>(keep >> g) & 0xFF;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g));
      const __m128i s =
          _mm_load_si128(reinterpret_cast<const __m128i*>(SELECT_TABLE.shuffle[mask]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_shuffle_epi8(v, s));
      // A popcount, not a second table lookup: it leaves the next store's place off the
      // chain of loads.
      k += static_cast<unsigned>(_mm_popcnt_u32(mask));
    }
    return k;
  }
  static inline KRA_AVX2 unsigned Count(uint64_t x) {
    return static_cast<unsigned>(_mm_popcnt_u64(x));
  }
  static inline KRA_AVX2 unsigned CountBelow(uint64_t x, unsigned i) {
    return static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(x, i)));
  }
  // The shuffles above beat span copies here, whose branches cost more than they save.
  static constexpr unsigned SPAN = 0;
  static inline KRA_AVX2 uint32_t RunStart(const uint16_t* p, uint32_t end, uint16_t v) {
    const __m256i run = _mm256_set1_epi16(static_cast<short>(v));
    while (end >= 32) {
      const __m256i a = _mm256_cmpeq_epi16(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + end - 32)), run);
      const __m256i b = _mm256_cmpeq_epi16(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + end - 16)), run);
      if (_mm256_movemask_epi8(_mm256_and_si256(a, b)) != -1) break;
      end -= 32;
    }
    return end;
  }
};

#if defined(KRA_AVX512_IN_SOFTWARE)
// A test build runs this path on any processor: its 512-bit operations come from software
// (tests/codec/avx512_in_software.h), so only the smaller extensions are asked for.
#define KRA_AVX512_FEATURES "avx2,popcnt,bmi,bmi2"
#else
#define KRA_AVX512_FEATURES "avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,popcnt,bmi,bmi2"
#endif
#define KRA_AVX512 KRA_TARGET(KRA_AVX512_FEATURES)
#define KRA_AVX512_ENTRY __attribute__((target(KRA_AVX512_FEATURES), flatten))
struct Avx512Path {
  static inline KRA_AVX512 Masks Classify(const uint16_t* p) {
    const __m512i ones = _mm512_set1_epi16(-1);
    const __m512i zero_mark = _mm512_set1_epi16(static_cast<short>(ZERO_RUN_MARK));
    const __m512i end_mark = _mm512_set1_epi16(static_cast<short>(PLANE_END_MARK));
    const __m512i low_bit = _mm512_set1_epi16(1);
    Masks m{0, 0, 0};
    for (unsigned g = 0; g < BLOCK; g += 32) {
      const __m512i v = _mm512_loadu_si512(p + g);
      m.zero |= uint64_t{_mm512_testn_epi16_mask(v, v)} << g;
      m.ones |= uint64_t{_mm512_cmpeq_epi16_mask(v, ones)} << g;
      // The two run marks differ only in bit 0.
      const __mmask32 marks = _mm512_cmpeq_epi16_mask(_mm512_or_si512(v, low_bit), zero_mark) |
                              _mm512_cmpeq_epi16_mask(v, end_mark);
      m.mark |= uint64_t{marks} << g;
    }
    return m;
  }
  // Packs the selected words of each half block with one instruction and stores exactly them.
  static constexpr bool WRITES_AHEAD = false;
  static inline KRA_AVX512 unsigned Select(const uint16_t* p, uint64_t keep, uint16_t* out) {
    unsigned k = 0;
    for (unsigned g = 0; g < BLOCK; g += 32) {
      const __mmask32 mask = static_cast<__mmask32>(keep >> g);
      const __m512i v = _mm512_maskz_compress_epi16(mask, _mm512_loadu_si512(p + g));
      const unsigned count = static_cast<unsigned>(_mm_popcnt_u32(mask));
      _mm512_mask_storeu_epi16(out + k, static_cast<__mmask32>(_bzhi_u32(~0u, count)), v);
      k += count;
    }
    return k;
  }
  static inline KRA_AVX512 unsigned Count(uint64_t x) {
    return static_cast<unsigned>(_mm_popcnt_u64(x));
  }
  static inline KRA_AVX512 unsigned CountBelow(uint64_t x, unsigned i) {
    return Avx2Path::CountBelow(x, i);
  }
  static constexpr unsigned SPAN = 0;
  static inline KRA_AVX512 uint32_t RunStart(const uint16_t* p, uint32_t end, uint16_t v) {
    return Avx2Path::RunStart(p, end, v);
  }
};

// A stretch of counted words whose end is not known yet: it reached the end of a block.
struct OpenStretch {
  bool open = false;
  uint16_t mark = 0;    // its run mark
  uint32_t at = 0;      // stream index of its first word, where the mark goes
  uint32_t length = 0;  // its counted words so far
};

// A stretch of `length` counted words whose first word stands at stream index `at`: from
// three words on, its mark and count go over its first two words.
inline void CloseStretch(uint16_t* out, uint32_t at, uint16_t mark, uint32_t length) {
  if (length > 2) {
    out[at] = mark;
    out[at + 1] = static_cast<uint16_t>(length);
  }
}

// Where a block's selection may be stored with up to `ahead` - 1 words past it: only while at
// least `ahead` words other than 0000h and FFFFh follow, each of which the stream keeps, so
// that the words written ahead are written over before the stream ends. The plane word from
// which that is no longer so.
uint32_t WriteAheadEnd(const uint16_t* plane, uint32_t tail, unsigned ahead) {
  unsigned kept = 0;
  uint32_t i = tail;
  while (i > 0 && kept < ahead) {
    --i;
    if (plane[i] != 0x0000 && plane[i] != 0xFFFF) ++kept;
  }
  return kept < ahead ? 0 : i;
}

// The selected words of a whole block, a span of kept words at a time with SPAN-word copies
// (each writing past its span what the next one writes over), and the marks and counts of the
// block's stretches along with them: where dropped words follow a span, its last two words are
// the first two counted words of a stretch of three or more, which take its mark and count. A
// stretch that began in an earlier block is not one of these; one that reaches the block's end
// gets a count here that is not yet its length, and the caller writes both again when it ends.
// Returns the number of words selected.
template <class Path>
KRA_INLINE unsigned SelectSpans(const uint16_t* p, uint64_t keep, uint64_t counted, uint64_t zero,
                                uint16_t* out) {
  if constexpr (Path::SPAN == 0) {
    return 0;  // never called: such a path has no span copy
  } else {
    unsigned o = 0;
    while (keep != 0) {
      const unsigned first = static_cast<unsigned>(__builtin_ctzll(keep));
      const uint64_t from_first = ~keep >> first;
      const unsigned length = from_first == 0 ? BLOCK - first
                                              : static_cast<unsigned>(__builtin_ctzll(from_first));
      Path::CopySpan(out + o, p + first);
      for (unsigned q = Path::SPAN; q < length; q += Path::SPAN)
        Path::CopySpan(out + o + q, p + first + q);
      o += length;
      const unsigned end = first + length;
      if (end >= BLOCK) break;
      if (end >= 2) {
        const unsigned start = end - 2;
        out[o - 2] = (zero >> start) & 1 ? ZERO_RUN_MARK : ONES_RUN_MARK;
        out[o - 1] = static_cast<uint16_t>(std::countr_zero(~counted >> start));
      }
      keep &= ~uint64_t{0} << end;
    }
    return o;
  }
}

// One pass over the blocks: each block's masks give its substitutions, its selection and the
// marks and counts of its stretches while they are at hand; a stretch that reaches the block's
// end is carried into the next one.
template <class Path>
uint16_t EncodeBy(uint16_t* plane, uint16_t* out, uint16_t n) {
  // The run that reaches the plane's end, words `tail` to n - 1, is coded last. It holds no
  // mark value, so only the words before it need a look.
  uint32_t tail = n;
  if (n > 0 && (plane[n - 1] == 0x0000 || plane[n - 1] == 0xFFFF)) {
    const uint16_t v = plane[n - 1];
    tail = Path::RunStart(plane, tail, v);
    while (tail > 0 && plane[tail - 1] == v) --tail;
  }
  const uint32_t write_ahead_end = Path::WRITES_AHEAD ? WriteAheadEnd(plane, tail, 8) : 0;
  // Where SelectSpans may take whole blocks; nowhere on a path without it.
  const uint32_t span_end = Path::SPAN != 0 ? WriteAheadEnd(plane, tail, Path::SPAN) : 0;

  const unsigned head_blocks = (tail + BLOCK - 1) / BLOCK;
  uint64_t last_zeros = 0, last_ones = 0, last_counted = 0;
  uint32_t k = 0;  // stream words so far
  OpenStretch stretch;
  for (unsigned b = 0; b < head_blocks; ++b) {
    uint16_t* p = plane + b * BLOCK;
    const unsigned count = n - b * BLOCK < BLOCK ? n - b * BLOCK : BLOCK;
    const Masks m = count == BLOCK ? Path::Classify(p) : ClassifyWords(p, count);
    // The substitution is made in the caller's buffer, which then holds what a reader will see.
    for (uint64_t marks = m.mark; marks != 0; marks &= marks - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(marks));
      p[i] = Substitute(p[i]);
    }
    // The counted words and the kept ones: a counted word is dropped when the two words before
    // it are counted too (counted neighbours are always of one kind, since 0000h after FFFFh is
    // not counted).
    const uint64_t valid = Below(tail - b * BLOCK);
    const uint64_t z = m.zero & ~((m.ones << 1) | (last_ones >> 63));
    const uint64_t o = m.ones & ~((m.zero << 1) | (last_zeros >> 63));
    const uint64_t c = (z | o) & valid;
    const uint64_t dropped = c & ((c << 1) | (last_counted >> 63)) &
                             ((c << 2) | (last_counted >> 62));
    const uint64_t keep = ~dropped & valid;

    // Whether this block's stretches that start and end in it are written by SelectSpans.
    bool spans = false;
    if (keep == ~uint64_t{0}) {
      memcpy(out + k, p, 2 * BLOCK);
    } else if (keep == 0) {
      // Inside a long run: nothing of the block is written, and no stretch starts or ends here.
    } else if (count == BLOCK && b * BLOCK + BLOCK <= span_end) {
      SelectSpans<Path>(p, keep, c, m.zero, out + k);
      spans = true;
    } else if (count == BLOCK && (!Path::WRITES_AHEAD || b * BLOCK + BLOCK <= write_ahead_end)) {
      Path::Select(p, keep, out + k);
    } else {
      CopySelected(p, keep, out + k);
    }

    // The stretch carried in goes on over the block's first counted words.
    uint64_t starts = c & ~((c << 1) | (last_counted >> 63));
    if (stretch.open) {
      const uint64_t after = ~c;
      if (after == 0) {
        stretch.length += BLOCK;
      } else {
        stretch.length += static_cast<uint32_t>(__builtin_ctzll(after));
        CloseStretch(out, stretch.at, stretch.mark, stretch.length);
        stretch.open = false;
      }
    }
    // A stretch that reaches the block's end stays open.
    if (c >> 63 && !stretch.open) {
      const unsigned first = ~c == 0 ? 0 : BLOCK - static_cast<unsigned>(__builtin_clzll(~c));
      stretch = {true, (m.zero >> first) & 1 ? ZERO_RUN_MARK : ONES_RUN_MARK,
                 k + Path::CountBelow(keep, first), BLOCK - first};
      starts &= Below(first);
    }
    // The stretches of three or more that start and end in the block.
    if (spans) starts = 0;
    for (starts &= (c >> 1) & (c >> 2); starts != 0; starts &= starts - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(starts));
      const uint32_t at = k + Path::CountBelow(keep, i);
      out[at] = (m.zero >> i) & 1 ? ZERO_RUN_MARK : ONES_RUN_MARK;
      out[at + 1] = static_cast<uint16_t>(__builtin_ctzll(~c >> i));
    }
    k += Path::Count(keep);
    last_zeros = m.zero;
    last_ones = m.ones;
    last_counted = c;
  }
  if (stretch.open) CloseStretch(out, stretch.at, stretch.mark, stretch.length);

  // The run at the plane's end: a zero run is implied by the end mark, an FFFFh run is not.
  if (tail < n) {
    const uint16_t v = plane[tail];
    uint32_t count = n - tail;
    if (tail > 0 && plane[tail - 1] == static_cast<uint16_t>(~v)) {
      out[k++] = v;  // it closed the run before it, as a literal
      --count;
    }
    if (v == 0xFFFF && count >= 2) {
      out[k++] = ONES_RUN_MARK;
      out[k++] = static_cast<uint16_t>(count);
    } else if (v == 0xFFFF && count == 1) {
      out[k++] = v;
    }
  }
  out[k++] = PLANE_END_MARK;
  return static_cast<uint16_t>(k);
}

#endif  // KRA_X86

// Without vector instructions the masks cost more than they save, so there the plane is taken
// as maximal runs of equal words instead: only the runs of 0000h and FFFFh need a decision,
// and that depends on the run's length, on whether it directly follows a run of the other
// kind (then its first word is the literal that closed that run and is not counted) and on
// whether it reaches the plane's end. Runs and literal spans are scanned four words at a time.
constexpr uint64_t LANE_ONES = 0x0001000100010001ull;
constexpr uint64_t LANE_TOPS = 0x8000800080008000ull;

constexpr uint64_t Lanes(uint16_t w) { return LANE_ONES * w; }

uint64_t Load4(const uint16_t* p) {
  uint64_t x;
  memcpy(&x, p, sizeof x);
  return x;
}

// Non-zero when some 16-bit lane of x is 0000h (exact as a yes or no; which lane it names may
// be wrong, so callers find the word itself one at a time).
constexpr uint64_t AnyZeroLane(uint64_t x) { return (x - LANE_ONES) & ~x & LANE_TOPS; }

constexpr uint64_t AnyMarkLane(uint64_t x) {
  return AnyZeroLane(x ^ Lanes(ZERO_RUN_MARK)) | AnyZeroLane(x ^ Lanes(ONES_RUN_MARK)) |
         AnyZeroLane(x ^ Lanes(PLANE_END_MARK));
}

// The end of the run of `value` that starts at `i`.
uint32_t RunEnd(const uint16_t* p, uint32_t i, uint32_t n, uint16_t value) {
  const uint64_t lanes = Lanes(value);
  while (i + 4 <= n && Load4(p + i) == lanes) i += 4;
  while (i < n && p[i] == value) ++i;
  return i;
}


uint16_t EncodeRuns(uint16_t* plane, uint16_t* out, uint16_t n) {
  uint32_t k = 0;
  uint32_t i = 0;
  while (i < n) {
    const uint16_t v = plane[i];
    if (v == 0x0000 || v == 0xFFFF) {
      const uint32_t end = RunEnd(plane, i, n, v);
      uint32_t counted = end - i;
      // Directly after a run of the other kind, the first word closed that run as a literal.
      if (i > 0 && plane[i - 1] == static_cast<uint16_t>(~v)) {
        out[k++] = v;
        --counted;
      }
      const uint16_t mark = v == 0x0000 ? ZERO_RUN_MARK : ONES_RUN_MARK;
      if (end == n) {
        // An open zero run is implied by the end mark; an open FFFFh run is not.
        if (v == 0xFFFF && counted >= 2) {
          out[k++] = mark;
          out[k++] = static_cast<uint16_t>(counted);
        } else if (v == 0xFFFF && counted == 1) {
          out[k++] = v;
        }
      } else if (counted > 2) {
        out[k++] = mark;
        out[k++] = static_cast<uint16_t>(counted);
      } else {
        for (uint32_t c = 0; c < counted; ++c) out[k++] = v;
      }
      i = end;
      continue;
    }
    // A span of literals up to the next 0000h or FFFFh word; blocks without a mark value are
    // copied whole.
    while (i + 4 <= n) {
      uint64_t x = Load4(plane + i);
      if (AnyZeroLane(x) | AnyZeroLane(~x)) break;
      if (AnyMarkLane(x)) {
        for (uint32_t c = 0; c < 4; ++c) plane[i + c] = Substitute(plane[i + c]);
        x = Load4(plane + i);
      }
      memcpy(out + k, &x, sizeof x);
      i += 4;
      k += 4;
    }
    while (i < n && plane[i] != 0x0000 && plane[i] != 0xFFFF) {
      plane[i] = Substitute(plane[i]);
      out[k++] = plane[i++];
    }
  }
  out[k++] = PLANE_END_MARK;
  return static_cast<uint16_t>(k);
}

uint16_t EncodeScalar(uint16_t* plane, uint16_t* out, uint16_t n) {
  return EncodeRuns(plane, out, n);
}
#if defined(KRA_X86)
uint16_t EncodeSse2(uint16_t* plane, uint16_t* out, uint16_t n) {
  return EncodeBy<Sse2Path>(plane, out, n);
}
KRA_AVX2_ENTRY uint16_t EncodeAvx2(uint16_t* plane, uint16_t* out, uint16_t n) {
  return EncodeBy<Avx2Path>(plane, out, n);
}
KRA_AVX512_ENTRY uint16_t EncodeAvx512(uint16_t* plane, uint16_t* out, uint16_t n) {
  return EncodeBy<Avx512Path>(plane, out, n);
}
#endif

}  // namespace

uint16_t EncodePlaneBy(CodecPath path, PlaneWords plane, PlaneWords coded, uint16_t n) {
  switch (path) {
#if defined(KRA_X86)
    case CodecPath::AVX512: return EncodeAvx512(plane.Data(), coded.Data(), n);
    case CodecPath::AVX2: return EncodeAvx2(plane.Data(), coded.Data(), n);
    case CodecPath::SSE2: return EncodeSse2(plane.Data(), coded.Data(), n);
#endif
    default: return EncodeScalar(plane.Data(), coded.Data(), n);
  }
}

uint16_t EncodePlane(PlaneWords plane, PlaneWords coded, uint16_t n) {
  static const CodecPath path = FastestCodecPath();
  return EncodePlaneBy(path, plane, coded, n);
}

}  // namespace kra
