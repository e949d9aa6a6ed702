// The host's block-wise plane decoder: the planes, hand-overs and report of the reference
// decoder (plane_decoder.cpp), with spans of literals found several words at a time and copied
// whole.
#include <string.h>

#include "codec/codec_paths.h"
#include "codec/format.h"
#include "codec/plane_decoder.h"
#include "codec/plane_decoder_state.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KRA_X86 1
// The 256-bit helpers are only ever compiled into the AVX2 entry, where the vector ABI is
// the same on both sides.
#pragma GCC diagnostic ignored "-Wpsabi"
#define KRA_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2")))
// The AVX2 entry takes in every call within it, so that the decoder's steps are compiled for
// AVX2 along with it.
#define KRA_AVX2_ENTRY __attribute__((target("avx2,popcnt,bmi,bmi2"), flatten))
#endif
#define KRA_INLINE inline __attribute__((always_inline))

namespace kra {

namespace {

constexpr uint64_t LANE_ONES = 0x0001000100010001ull;
constexpr uint64_t LANE_TOPS = 0x8000800080008000ull;

constexpr uint64_t Lanes(uint16_t w) { return LANE_ONES * w; }

// Non-zero when some 16-bit lane of x is 0000h (exact as a yes or no, not as to which lane).
constexpr uint64_t AnyZeroLane(uint64_t x) { return (x - LANE_ONES) & ~x & LANE_TOPS; }

bool IsMark(uint16_t w) { return w == ZERO_RUN_MARK || w == ONES_RUN_MARK || w == PLANE_END_MARK; }

// The first of words[from] to words[end - 1] that is a mark, or `end`.
uint16_t NextMark(const uint16_t* words, uint16_t from, uint16_t end) {
  while (from + 4u <= end) {
    uint64_t x;
    memcpy(&x, words + from, sizeof x);
    if (AnyZeroLane(x ^ Lanes(ZERO_RUN_MARK)) | AnyZeroLane(x ^ Lanes(ONES_RUN_MARK)) |
        AnyZeroLane(x ^ Lanes(PLANE_END_MARK))) {
      break;
    }
    from += 4;
  }
  while (from < end && !IsMark(words[from])) ++from;
  return from;
}

// Spans of literals found four words at a time, copied whole.
struct ScalarBlocks {
  // Copies literals from read-buffer word `j` on straight into the plane, a vector at a time,
  // while a whole vector fits before the chunk's end and the plane's; stops at the first mark
  // and returns its index (or where it stopped). Plane words from `next` up to n - 1 are not
  // yet the plane's, so a vector may be stored whole even when a mark ends the literals in it.
  static KRA_INLINE uint16_t CopyLiterals(const uint16_t*, uint16_t j, uint16_t, uint16_t*,
                                          uint16_t&, uint16_t) {
    return j;
  }
  // Stores a run of `count` words `value` when it fits one vector with room to spare in the
  // plane, and says whether it did.
  static KRA_INLINE bool StoreShortRun(uint16_t*, uint16_t&, uint16_t, uint16_t, uint16_t) {
    return false;
  }
};

#if defined(KRA_X86)
// What every vector type offers the decoder, over its Load, Store, Splat and Marks: a copy of
// one vector; of four, unless one holds a mark; a copy that returns its marks; and a fill.
#define KRA_VECTOR_COPIES(ATTRIBUTES)                                                       \
  static inline ATTRIBUTES void Copy(uint16_t* to, const uint16_t* from) {                \
    Store(to, Load(from));                                                                \
  }                                                                                       \
  static inline ATTRIBUTES void Copy4(uint16_t* to, const uint16_t* from) {               \
    const auto a = Load(from), b = Load(from + LANES);                                    \
    const auto c = Load(from + 2 * LANES), d = Load(from + 3 * LANES);                    \
    Store(to, a);                                                                         \
    Store(to + LANES, b);                                                                 \
    Store(to + 2 * LANES, c);                                                             \
    Store(to + 3 * LANES, d);                                                             \
  }                                                                                       \
  static inline ATTRIBUTES bool Copy4UnlessMarked(uint16_t* to, const uint16_t* from) {   \
    const auto a = Load(from), b = Load(from + LANES);                                    \
    const auto c = Load(from + 2 * LANES), d = Load(from + 3 * LANES);                    \
    if (AnyMark(a, b, c, d)) return false;                                                \
    Store(to, a);                                                                         \
    Store(to + LANES, b);                                                                 \
    Store(to + 2 * LANES, c);                                                             \
    Store(to + 3 * LANES, d);                                                             \
    return true;                                                                          \
  }                                                                                       \
  static inline ATTRIBUTES uint32_t CopyFindMarks(uint16_t* to, const uint16_t* from) {   \
    const auto v = Load(from);                                                            \
    Store(to, v);                                                                         \
    return Marks(v);                                                                      \
  }                                                                                       \
  static inline ATTRIBUTES void Fill(uint16_t* to, uint16_t value) { Store(to, Splat(value)); }

// The steps of the vector decoders. They hand only words and pointers to the vector type's
// own functions, which alone are compiled for its instruction set.
template <class Vector>
struct VectorBlocks {
  static constexpr uint16_t LANES = Vector::LANES;
  static KRA_INLINE uint16_t CopyLiterals(const uint16_t* words, uint16_t j, uint16_t end,
                                          uint16_t* plane, uint16_t& next, uint16_t n) {
    uint32_t from = j, to = next;
    // Most spans of literals end within their first vector; a span that does not is taken
    // four vectors at a time while none holds a mark.
    if (from + LANES <= end && to + LANES <= n) {
      const uint32_t marks = Vector::CopyFindMarks(plane + to, words + from);
      if (marks != 0) {
        const uint32_t literals = Vector::FirstMarked(marks);
        next = static_cast<uint16_t>(to + literals);
        return static_cast<uint16_t>(from + literals);
      }
      from += LANES;
      to += LANES;
    }
    while (from + 4 * LANES <= end && to + 4 * LANES <= n) {
      if (!Vector::Copy4UnlessMarked(plane + to, words + from)) break;
      from += 4 * LANES;
      to += 4 * LANES;
    }
    while (from + LANES <= end && to + LANES <= n) {
      const uint32_t marks = Vector::CopyFindMarks(plane + to, words + from);
      if (marks != 0) {
        const uint32_t literals = Vector::FirstMarked(marks);
        next = static_cast<uint16_t>(to + literals);
        return static_cast<uint16_t>(from + literals);
      }
      from += LANES;
      to += LANES;
    }
    next = static_cast<uint16_t>(to);
    return static_cast<uint16_t>(from);
  }
  // One bit for each of the 64 words from `first` that holds a mark value (bit i for word
  // first + i), whether the stream takes it as a mark or as a count; none for words from
  // `count` on.
  static KRA_INLINE uint64_t MarkBits(const uint16_t* words, unsigned first, uint16_t count) {
    if (first + 64u <= count) return Vector::MarkBits64(words + first);
    uint64_t bits = 0;
    for (unsigned i = first; i < count; ++i) bits |= uint64_t{IsMark(words[i])} << (i - first);
    return bits;
  }
  // Copies `count` words a vector at a time, so up to a vector less one past them is written
  // and read: the caller makes sure both buffers have those words.
  static KRA_INLINE void CopyWords(uint16_t* to, const uint16_t* from, uint16_t count) {
    // Most spans between marks are short: one vector, with no decision on the length.
    Vector::Copy(to, from);
    if (count <= LANES) return;
    unsigned k = LANES;
    for (; k + 4 * LANES <= count; k += 4 * LANES) Vector::Copy4(to + k, from + k);
    for (; k < count; k += LANES) Vector::Copy(to + k, from + k);
  }
  // Runs of up to four vectors are stored whole when the plane has room for all four.
  static KRA_INLINE bool StoreShortRun(uint16_t* plane, uint16_t& next, uint16_t n,
                                       uint16_t value, uint16_t count) {
    if (count > 4 * LANES || next + 4 * LANES > n) return false;
    uint16_t* to = plane + next;
    Vector::Fill(to, value);
    if (count > LANES) {
      Vector::Fill(to + LANES, value);
      if (count > 2 * LANES) {
        Vector::Fill(to + 2 * LANES, value);
        Vector::Fill(to + 3 * LANES, value);
      }
    }
    next += count;
    return true;
  }
};

struct Sse2Vector {
  static constexpr uint16_t LANES = 8;
  static KRA_INLINE __m128i Load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static KRA_INLINE void Store(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static KRA_INLINE __m128i Splat(uint16_t w) { return _mm_set1_epi16(static_cast<short>(w)); }
  // All ones in each word that is a mark. The two run marks differ only in bit 0.
  static KRA_INLINE __m128i MarkWords(__m128i v) {
    static_assert((ZERO_RUN_MARK | 1) == ZERO_RUN_MARK && (ONES_RUN_MARK | 1) == ZERO_RUN_MARK);
    return _mm_or_si128(_mm_cmpeq_epi16(_mm_or_si128(v, Splat(1)), Splat(ZERO_RUN_MARK)),
                        _mm_cmpeq_epi16(v, Splat(PLANE_END_MARK)));
  }
  // Two bits for each word that is a mark.
  static KRA_INLINE uint32_t Marks(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(MarkWords(v))); }
  static KRA_INLINE uint32_t FirstMarked(uint32_t marks) { return static_cast<uint32_t>(__builtin_ctz(marks)) / 2; }
  static KRA_INLINE uint64_t MarkBits64(const uint16_t* p) {
    uint64_t bits = 0;
    for (unsigned g = 0; g < 64; g += 16) {
      const __m128i m = _mm_packs_epi16(MarkWords(Load(p + g)), MarkWords(Load(p + g + 8)));
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << g;
    }
    return bits;
  }
  static KRA_INLINE bool AnyMark(__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128i m = _mm_or_si128(_mm_or_si128(MarkWords(a), MarkWords(b)), _mm_or_si128(MarkWords(c), MarkWords(d)));
    return _mm_movemask_epi8(m) != 0;
  }
  KRA_VECTOR_COPIES(__attribute__((always_inline)))
};

struct Avx2Vector {
  static constexpr uint16_t LANES = 16;
  static inline KRA_AVX2 __m256i Load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
  static inline KRA_AVX2 void Store(uint16_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
  static inline KRA_AVX2 __m256i Splat(uint16_t w) { return _mm256_set1_epi16(static_cast<short>(w)); }
  static inline KRA_AVX2 __m256i MarkWords(__m256i v) {
    return _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_or_si256(v, Splat(1)), Splat(ZERO_RUN_MARK)),
                           _mm256_cmpeq_epi16(v, Splat(PLANE_END_MARK)));
  }
  static inline KRA_AVX2 uint32_t Marks(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(MarkWords(v))); }
  static inline KRA_AVX2 uint32_t FirstMarked(uint32_t marks) { return static_cast<uint32_t>(__builtin_ctz(marks)) / 2; }
  static inline KRA_AVX2 uint64_t MarkBits64(const uint16_t* p) {
    uint64_t bits = 0;
    for (unsigned g = 0; g < 64; g += 32) {
      // The pack works within each 128-bit half; the permute puts the words back in order.
      const __m256i m = _mm256_permute4x64_epi64(
          _mm256_packs_epi16(MarkWords(Load(p + g)), MarkWords(Load(p + g + 16))), 0xD8);
      bits |= static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(m))) << g;
    }
    return bits;
  }
  static inline KRA_AVX2 bool AnyMark(__m256i a, __m256i b, __m256i c, __m256i d) {
    const __m256i m = _mm256_or_si256(_mm256_or_si256(MarkWords(a), MarkWords(b)),
                                      _mm256_or_si256(MarkWords(c), MarkWords(d)));
    return !_mm256_testz_si256(m, m);
  }
  KRA_VECTOR_COPIES(KRA_AVX2)
};

#define KRA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,popcnt,bmi,bmi2")))
#define KRA_AVX512_ENTRY __attribute__((target("avx512f,avx512bw,avx512vl,avx2,popcnt,bmi,bmi2"), flatten))
struct Avx512Vector {
  static constexpr uint16_t LANES = 32;
  static inline KRA_AVX512 __m512i Load(const uint16_t* p) { return _mm512_loadu_si512(p); }
  static inline KRA_AVX512 void Store(uint16_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
  static inline KRA_AVX512 __m512i Splat(uint16_t w) { return _mm512_set1_epi16(static_cast<short>(w)); }
  // One bit for each word that is a mark.
  static inline KRA_AVX512 uint32_t Marks(__m512i v) {
    return _mm512_cmpeq_epi16_mask(_mm512_or_si512(v, Splat(1)), Splat(ZERO_RUN_MARK)) |
           _mm512_cmpeq_epi16_mask(v, Splat(PLANE_END_MARK));
  }
  static inline KRA_AVX512 uint32_t FirstMarked(uint32_t marks) { return static_cast<uint32_t>(__builtin_ctz(marks)); }
  static inline KRA_AVX512 uint64_t MarkBits64(const uint16_t* p) {
    return uint64_t{Marks(Load(p))} | uint64_t{Marks(Load(p + 32))} << 32;
  }
  static inline KRA_AVX512 bool AnyMark(__m512i a, __m512i b, __m512i c, __m512i d) {
    return (Marks(a) | Marks(b) | Marks(c) | Marks(d)) != 0;
  }
  KRA_VECTOR_COPIES(KRA_AVX512)
};
#endif

class Decoder {
 public:
  Decoder(ByteSource& source, PlaneWords read_buffer, PlaneWords plane, uint16_t n,
          PlaneSink& sink)
      : reader_(source, read_buffer), builder_(plane, n, sink), read_buffer_(read_buffer),
        plane_(plane), n_(n), next_word_(builder_.NextWord()) {}

  template <class Path>
  DecodeReport Run();
  // The same decode from a map of the chunk's mark values: the words between two marks are
  // all literals and are copied whole.
  template <class Path>
  DecodeReport RunByMarks();

 private:
  template <class Path>
  void TakeLiterals(uint16_t from, uint16_t end, uint32_t chunk_start);
  // Stores read-buffer words `from` to `end - 1`, all literals, as StoreLiteral would.
  void StoreLiterals(uint16_t from, uint16_t end, uint32_t chunk_start);

  ChunkReader reader_;
  PlaneBuilder builder_;
  PlaneWords read_buffer_;
  PlaneWords plane_;
  uint16_t n_;
  uint16_t& next_word_;
};

void Decoder::StoreLiterals(uint16_t from, uint16_t end, uint32_t chunk_start) {
  const uint16_t count = end - from;
  const uint16_t room = n_ - next_word_;
  const uint16_t stored = count < room ? count : room;
  memcpy(plane_.Data() + next_word_, read_buffer_.Data() + from, 2u * stored);
  next_word_ += stored;
  if (count > room) builder_.NoteOverflow(chunk_start + 2u * (from + room));
}

template <class Path>
DecodeReport Decoder::Run() {
  for (;;) {
    if (reader_.AtEnd()) return builder_.EndedEarly(reader_.Requested());
    Chunk chunk = reader_.Read();
    uint16_t j = 0;
    while (j < chunk.words) {
      const uint16_t w = read_buffer_.Get(j);
      const uint32_t offset = chunk.start + 2u * j;
      if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) {
        uint16_t count;
        if (j + 1 < chunk.words) {
          count = read_buffer_.Get(j + 1);
          j += 2;
        } else {
          if (!chunk.full) return builder_.EndedEarly(offset + 2);
          chunk = reader_.Read();
          if (chunk.words == 0) return builder_.EndedEarly(chunk.start);
          count = read_buffer_.Get(0);
          j = 1;
        }
        const uint16_t value = w == ZERO_RUN_MARK ? 0x0000 : 0xFFFF;
        if (Path::StoreShortRun(plane_.Data(), next_word_, n_, value, count)) continue;
        builder_.StoreRun(value, count, offset);
      } else if (w == PLANE_END_MARK) {
        if (builder_.EndPlane(offset)) return builder_.Report();
        ++j;
      } else {
        const uint16_t* words = read_buffer_.Data();
        j = Path::CopyLiterals(words, j, chunk.words, plane_.Data(), next_word_, n_);
        if (j < chunk.words && !IsMark(words[j])) {
          const uint16_t end = NextMark(words, j + 1, chunk.words);
          StoreLiterals(j, end, chunk.start);
          j = end;
        }
      }
    }
    if (!chunk.full) return builder_.EndedEarly(chunk.start + 2u * chunk.words);
  }
}

template <class Path>
KRA_INLINE void Decoder::TakeLiterals(uint16_t from, uint16_t end, uint32_t chunk_start) {
  const uint16_t count = end - from;
  // Whole vectors where both the plane (up to word n - 1) and the read buffer have the words.
  const uint32_t whole = count > Path::LANES ? (count + Path::LANES - 1u) / Path::LANES * Path::LANES
                                             : Path::LANES;
  if (next_word_ + whole <= n_ && from + whole <= READ_CHUNK_WORDS) {
    Path::CopyWords(plane_.Data() + next_word_, read_buffer_.Data() + from, count);
    next_word_ += count;
  } else if (count > 0) {
    StoreLiterals(from, end, chunk_start);
  }
}

template <class Path>
DecodeReport Decoder::RunByMarks() {
  const uint16_t* words = read_buffer_.Data();
  if (reader_.AtEnd()) return builder_.EndedEarly(reader_.Requested());
  Chunk chunk = reader_.Read();
  uint16_t j = 0;  // the chunk's first word not yet taken
  for (;;) {
    bool count_in_next_chunk = false;
    const unsigned blocks = (chunk.words + 63u) / 64u;
    for (unsigned b = 0; b < blocks && !count_in_next_chunk; ++b) {
      uint64_t bits = Path::MarkBits(words, 64 * b, chunk.words);
      // A block without marks starts a long span of literals (the words from j are all
      // literals up to it): those are copied and checked in one go up to the next mark, and
      // the map goes on from the block that holds it.
      if (bits == 0 && j <= 64 * b) {
        const uint16_t stop = Path::CopyLiterals(words, j, chunk.words, plane_.Data(), next_word_, n_);
        if (stop / 64u > b) {
          j = stop;
          b = stop / 64u - 1;
          continue;
        }
        j = stop;
      }
      for (; bits != 0; bits &= bits - 1) {
        const uint16_t m = static_cast<uint16_t>(64 * b + __builtin_ctzll(bits));
        if (m < j) continue;  // a count that has a mark's value
        TakeLiterals<Path>(j, m, chunk.start);
        const uint16_t w = words[m];
        const uint32_t offset = chunk.start + 2u * m;
        if (w == PLANE_END_MARK) {
          if (builder_.EndPlane(offset)) return builder_.Report();
          j = m + 1;
          continue;
        }
        const uint16_t value = w == ZERO_RUN_MARK ? 0x0000 : 0xFFFF;
        uint16_t count;
        if (m + 1 < chunk.words) {
          count = words[m + 1];
          j = m + 2;
        } else {
          // The count is the next chunk's first word; that read needs no look-ahead.
          if (!chunk.full) return builder_.EndedEarly(offset + 2);
          chunk = reader_.Read();
          if (chunk.words == 0) return builder_.EndedEarly(chunk.start);
          count = words[0];
          j = 1;
          count_in_next_chunk = true;
        }
        if (!Path::StoreShortRun(plane_.Data(), next_word_, n_, value, count)) {
          builder_.StoreRun(value, count, offset);
        }
        if (count_in_next_chunk) break;
      }
    }
    if (count_in_next_chunk) continue;
    TakeLiterals<Path>(j, chunk.words, chunk.start);
    if (!chunk.full) return builder_.EndedEarly(chunk.start + 2u * chunk.words);
    if (reader_.AtEnd()) return builder_.EndedEarly(reader_.Requested());
    chunk = reader_.Read();
    j = 0;
  }
}

DecodeReport DecodeScalar(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                          uint16_t n, PlaneSink& sink) {
  Decoder decoder(source, read_buffer, plane, n, sink);
  return decoder.Run<ScalarBlocks>();
}

#if defined(KRA_X86)
DecodeReport DecodeSse2(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                        uint16_t n, PlaneSink& sink) {
  Decoder decoder(source, read_buffer, plane, n, sink);
  return decoder.RunByMarks<VectorBlocks<Sse2Vector>>();
}

KRA_AVX2_ENTRY DecodeReport DecodeAvx2(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                                 uint16_t n, PlaneSink& sink) {
  Decoder decoder(source, read_buffer, plane, n, sink);
  return decoder.RunByMarks<VectorBlocks<Avx2Vector>>();
}

KRA_AVX512_ENTRY DecodeReport DecodeAvx512(ByteSource& source, PlaneWords read_buffer,
                                           PlaneWords plane, uint16_t n, PlaneSink& sink) {
  Decoder decoder(source, read_buffer, plane, n, sink);
  return decoder.RunByMarks<VectorBlocks<Avx512Vector>>();
}
#endif

}  // namespace

DecodeReport DecodePlanesBy(CodecPath path, ByteSource& source, PlaneWords read_buffer,
                            PlaneWords plane, uint16_t n, PlaneSink& sink) {
  switch (path) {
#if defined(KRA_X86)
    case CodecPath::AVX512: return DecodeAvx512(source, read_buffer, plane, n, sink);
    case CodecPath::AVX2: return DecodeAvx2(source, read_buffer, plane, n, sink);
    case CodecPath::SSE2: return DecodeSse2(source, read_buffer, plane, n, sink);
#endif
    default: return DecodeScalar(source, read_buffer, plane, n, sink);
  }
}

DecodeReport DecodePlanes(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                          uint16_t n, PlaneSink& sink) {
  static const CodecPath path = FastestCodecPath();
  return DecodePlanesBy(path, source, read_buffer, plane, n, sink);
}

}  // namespace kra
