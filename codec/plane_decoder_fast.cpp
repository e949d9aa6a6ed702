// SPDX-License-Identifier: MIT
// The host's block-wise plane decoder: the planes, hand-overs and report of the reference
// decoder (plane_decoder.cpp), taken 64 stream words at a time.
//
// A block's mark values are found in one go, as a bit map. Where no count in the block has a
// mark's value (a count of 9999, 16008 or 16009 words is rare) and the block holds no end
// mark, the map alone says what every word is: the word after a run mark is its count, every
// other word a literal. The block is then stored span by span with fixed-size stores: the
// literals before each mark as one copy, its run as one fill, each starting where the last
// one's real words end and written over by the next. The stores are what a block waits on, so
// each is no wider than its words need: 8 words for up to 8 literals, 16 for a run of up to
// 16 words, twice that for longer ones; only the rare longer spans and runs take a branch of
// their own. Blocks with an end mark or such a count,
// and every store that might reach past the plane's end, go word by word as the reference
// does. A run mark that ends a block carries its run into the next block.
//
// The words come straight from a file held in memory (DecodeImageInMemory), or from the read
// buffer chunk by chunk (DecodePlanes); a mark whose count is in the next chunk carries over
// the same way.
#include <string.h>

#include <bit>

#include "codec/codec_paths.h"
#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "codec/plane_decoder_state.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KRA_X86 1
#endif

namespace kra {

namespace {

constexpr unsigned BLOCK = 64;  // stream words per bit map
constexpr unsigned STORE = 32;  // words per fixed-size copy or fill
// The fast path reads up to a block and a copy past a block's first word, so it takes a block
// only with this many words available from its start; the last words of a span go one by one.
constexpr unsigned BLOCK_READ = 2 * BLOCK;

static_assert(ZERO_RUN_MARK == (ONES_RUN_MARK | 1) && (ZERO_RUN_MARK & 1) == 1,
              "the two run marks differ only in bit 0");

// The word of a run mark: 0000h for a zero-run mark, FFFFh for an FFFFh-run mark.
constexpr uint16_t RunWord(uint16_t mark) { return static_cast<uint16_t>((mark & 1) - 1); }

// Stream word i of `bytes` as the host stores a word: the read buffer holds the host's own
// words, and a file in memory is taken straight only where that is low byte first.
inline uint16_t WordAt(const uint8_t* bytes, uint32_t i) {
  uint16_t w;
  memcpy(&w, bytes + 2 * i, sizeof w);
  return w;
}

// Stream words i (low half) and i + 1 (high half) in one load.
inline uint32_t WordPairAt(const uint8_t* bytes, uint32_t i) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t pair;
    memcpy(&pair, bytes + 2 * i, sizeof pair);
    return pair;
  }
  return WordAt(bytes, i) | uint32_t{WordAt(bytes, i + 1)} << 16;
}

constexpr bool IsMark(uint16_t w) {
  return w == ZERO_RUN_MARK || w == ONES_RUN_MARK || w == PLANE_END_MARK;
}

// The way each instruction set takes a block. MarkBits gives one bit for each of the 64 words
// at `p` that holds a mark value (bit i for word i) and says whether one of them is the end
// mark's value; Copy stores STORE words from `from` at `to`, Fill STORE words `value`.

// 64-bit words, for every host.
struct PlainWords {
  static uint64_t MarkBits(const uint8_t* p, bool& end_value) {
    uint64_t bits = 0;
    bool end = false;
    for (unsigned i = 0; i < BLOCK; ++i) {
      const uint16_t w = WordAt(p, i);
      bits |= uint64_t{IsMark(w)} << i;
      end |= w == PLANE_END_MARK;
    }
    end_value = end;
    return bits;
  }
  static void Copy(uint16_t* to, const uint8_t* from) { memcpy(to, from, 2 * STORE); }
  static void Fill(uint16_t* to, uint16_t value) {
    const uint64_t four = 0x0001000100010001ull * value;
    for (unsigned k = 0; k < STORE; k += 4) memcpy(to + k, &four, sizeof four);
  }
  static void CopyEight(uint16_t* to, const uint8_t* from) { memcpy(to, from, 2 * 8); }
  static void CopySixteen(uint16_t* to, const uint8_t* from) { memcpy(to, from, 2 * 16); }
  static void FillSixteen(uint16_t* to, uint16_t value) {
    const uint64_t four = 0x0001000100010001ull * value;
    for (unsigned k = 0; k < 16; k += 4) memcpy(to + k, &four, sizeof four);
  }
};

#if defined(KRA_X86)
struct Sse2Words {
  static uint64_t MarkBits(const uint8_t* p, bool& end_value) {
    const __m128i low_bit = _mm_set1_epi16(1);
    const __m128i run_mark = _mm_set1_epi16(static_cast<short>(ZERO_RUN_MARK));
    const __m128i end_mark = _mm_set1_epi16(static_cast<short>(PLANE_END_MARK));
    uint64_t bits = 0;
    __m128i ends = _mm_setzero_si128();
    for (unsigned g = 0; g < BLOCK; g += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * g));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * g + 16));
      const __m128i ea = _mm_cmpeq_epi16(a, end_mark), eb = _mm_cmpeq_epi16(b, end_mark);
      const __m128i ma = _mm_or_si128(_mm_cmpeq_epi16(_mm_or_si128(a, low_bit), run_mark), ea);
      const __m128i mb = _mm_or_si128(_mm_cmpeq_epi16(_mm_or_si128(b, low_bit), run_mark), eb);
      ends = _mm_or_si128(ends, _mm_or_si128(ea, eb));
      bits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_packs_epi16(ma, mb)))} << g;
    }
    end_value = _mm_movemask_epi8(ends) != 0;
    return bits;
  }
  static void Copy(uint16_t* to, const uint8_t* from) {
    for (unsigned k = 0; k < STORE; k += 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * k)));
    }
  }
  static void Fill(uint16_t* to, uint16_t value) {
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    for (unsigned k = 0; k < STORE; k += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), v);
  }
  static void CopyEight(uint16_t* to, const uint8_t* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
  static void CopySixteen(uint16_t* to, const uint8_t* from) {
    CopyEight(to, from);
    CopyEight(to + 8, from + 16);
  }
  static void FillSixteen(uint16_t* to, uint16_t value) {
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), v);
  }
};

#define KRA_AVX2 __attribute__((target("avx2,popcnt,bmi,bmi2")))
struct Avx2Words {
  static KRA_AVX2 uint64_t MarkBits(const uint8_t* p, bool& end_value) {
    const __m256i low_bit = _mm256_set1_epi16(1);
    const __m256i run_mark = _mm256_set1_epi16(static_cast<short>(ZERO_RUN_MARK));
    const __m256i end_mark = _mm256_set1_epi16(static_cast<short>(PLANE_END_MARK));
    uint64_t bits = 0;
    __m256i ends = _mm256_setzero_si256();
    for (unsigned g = 0; g < BLOCK; g += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * g));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * g + 32));
      const __m256i ea = _mm256_cmpeq_epi16(a, end_mark), eb = _mm256_cmpeq_epi16(b, end_mark);
      const __m256i ma =
          _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_or_si256(a, low_bit), run_mark), ea);
      const __m256i mb =
          _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_or_si256(b, low_bit), run_mark), eb);
      ends = _mm256_or_si256(ends, _mm256_or_si256(ea, eb));
      // The pack works within each 128-bit half; the permute puts the words back in order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(ma, mb), 0xD8);
      bits |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(packed))} << g;
    }
    end_value = !_mm256_testz_si256(ends, ends);
    return bits;
  }
  static KRA_AVX2 void Copy(uint16_t* to, const uint8_t* from) {
    for (unsigned k = 0; k < STORE; k += 16) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 2 * k)));
    }
  }
  static KRA_AVX2 void Fill(uint16_t* to, uint16_t value) {
    const __m256i v = _mm256_set1_epi16(static_cast<short>(value));
    for (unsigned k = 0; k < STORE; k += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + k), v);
  }
  static KRA_AVX2 void CopyEight(uint16_t* to, const uint8_t* from) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  }
  static KRA_AVX2 void CopySixteen(uint16_t* to, const uint8_t* from) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  }
  static KRA_AVX2 void FillSixteen(uint16_t* to, uint16_t value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_set1_epi16(static_cast<short>(value)));
  }
};
#endif

// Decodes runs of stream words into the plane, a block at a time where it can, keeping across
// calls the run whose mark was the last word of the words before.
template <class Words>
class SpanDecoder {
 public:
  explicit SpanDecoder(PlaneBuilder& builder) : builder_(builder) {}

  // Takes stream words 0 to count - 1 at `bytes`, word i standing at file offset
  // start + 2i. True when the fourth plane has been handed over.
  bool Decode(const uint8_t* bytes, uint32_t count, uint32_t start);
  // The last word taken was a run mark: its count is the next word.
  bool CountPending() const { return pending_; }
  uint32_t PendingMarkOffset() const { return pending_offset_; }

 private:
  // One word as the reference takes it; true at the fourth end mark.
  bool TakeWord(uint16_t w, uint32_t offset);
  // Words 0 to count - 1 at `p` one by one; true at the fourth end mark.
  [[gnu::noinline]] bool TakeWords(const uint8_t* p, uint32_t count, uint32_t start);
  // The block of 64 words at `p` from its bit map; false, having stored nothing, when the map
  // does not say what each word is or the block holds an end mark.
  bool TakeBlock(const uint8_t* p, uint32_t start);
  // The rare cases of a block, kept out of its loop, whose registers they would take; each
  // returns the next plane word. Literals longer than a copy, or near the plane's end:
  [[gnu::noinline]] uint32_t StoreLiterals(const uint8_t* p, uint32_t from, uint32_t count,
                                           uint32_t start, uint32_t next);
  // Runs longer than a fill, or near the plane's end:
  [[gnu::noinline]] uint32_t StoreRun(uint16_t value, uint16_t count, uint32_t mark_offset,
                                      uint32_t next);

  PlaneBuilder& builder_;
  bool pending_ = false;
  uint16_t pending_value_ = 0;
  uint32_t pending_offset_ = 0;
};

template <class Words>
uint32_t SpanDecoder<Words>::StoreLiterals(const uint8_t* p, uint32_t from, uint32_t count,
                                           uint32_t start, uint32_t next) {
  if (next + count + STORE <= builder_.PlaneSize()) {
    uint16_t* to = builder_.Plane().Data() + next;
    for (uint32_t k = 0; k < count; k += STORE) Words::Copy(to + k, p + 2 * (from + k));
    return next + count;
  }
  builder_.NextWord() = static_cast<uint16_t>(next);
  for (uint32_t k = 0; k < count; ++k)
    builder_.StoreLiteral(WordAt(p, from + k), start + 2 * (from + k));
  return builder_.NextWord();
}

template <class Words>
uint32_t SpanDecoder<Words>::StoreRun(uint16_t value, uint16_t count, uint32_t mark_offset,
                                      uint32_t next) {
  builder_.NextWord() = static_cast<uint16_t>(next);
  builder_.StoreRun(value, count, mark_offset);
  return builder_.NextWord();
}

template <class Words>
inline bool SpanDecoder<Words>::TakeWord(uint16_t w, uint32_t offset) {
  if (pending_) {
    pending_ = false;
    builder_.StoreRun(pending_value_, w, pending_offset_);
  } else if (w == ZERO_RUN_MARK || w == ONES_RUN_MARK) {
    pending_ = true;
    pending_value_ = RunWord(w);
    pending_offset_ = offset;
  } else if (w == PLANE_END_MARK) {
    return builder_.EndPlane(offset);
  } else {
    builder_.StoreLiteral(w, offset);
  }
  return false;
}

template <class Words>
bool SpanDecoder<Words>::TakeWords(const uint8_t* p, uint32_t count, uint32_t start) {
  for (uint32_t k = 0; k < count; ++k) {
    if (TakeWord(WordAt(p, k), start + 2 * k)) return true;
  }
  return false;
}

template <class Words>
inline bool SpanDecoder<Words>::TakeBlock(const uint8_t* p, uint32_t start) {
  bool end_value;
  const uint64_t marks = Words::MarkBits(p, end_value);
  // A word with a mark's value that a mark before it makes a count needs the words in order,
  // and so does an end mark.
  if (end_value || (((marks << 1) | (pending_ ? 1 : 0)) & marks) != 0) return false;

  const uint32_t n = builder_.PlaneSize();
  uint16_t* plane = builder_.Plane().Data();
  // The next plane word stays in a register for the block.
  uint32_t next = builder_.NextWord();
  uint32_t j = 0;  // the block's first word not yet taken
  if (pending_) {
    // The count of the mark before the block.
    pending_ = false;
    next = StoreRun(pending_value_, WordAt(p, 0), pending_offset_, next);
    j = 1;
  }
  for (uint64_t counts = marks << 1; counts != 0; counts &= counts - 1) {
    const uint32_t k = static_cast<uint32_t>(std::countr_zero(counts));
    const uint32_t literals = k - 1 - j;
    const uint32_t pair = WordPairAt(p, k - 1);
    const uint16_t mark = static_cast<uint16_t>(pair), count = static_cast<uint16_t>(pair >> 16);
    // Room for the literals' copies and the run's fill after them.
    if (next + 3 * STORE <= n) {
      // Stores no wider than the words need: every byte that a store writes past its words
      // is written again by the next one, and the stores, not the reckoning, take the time.
      if (literals <= 8) {
        Words::CopyEight(plane + next, p + 2 * j);
      } else {
        for (uint32_t q = 0; q < literals; q += 16)
          Words::CopySixteen(plane + next + q, p + 2 * (j + q));
      }
      next += literals;
      if (count <= 16) {
        Words::FillSixteen(plane + next, RunWord(mark));
        next += count;
      } else if (count <= STORE) {
        Words::Fill(plane + next, RunWord(mark));
        next += count;
      } else {
        next = StoreRun(RunWord(mark), count, start + 2 * (k - 1), next);
      }
    } else {
      next = StoreLiterals(p, j, literals, start, next);
      next = StoreRun(RunWord(mark), count, start + 2 * (k - 1), next);
    }
    j = k + 1;
  }
  // A mark in the block's last word has its count in the next block.
  const uint32_t last_mark = static_cast<uint32_t>(marks >> (BLOCK - 1));
  const uint32_t literals = BLOCK - last_mark - j;
  if (next + 2 * STORE <= n) {
    Words::Copy(plane + next, p + 2 * j);
    if (literals > STORE) Words::Copy(plane + next + STORE, p + 2 * (j + STORE));
    next += literals;
  } else {
    next = StoreLiterals(p, j, literals, start, next);
  }
  builder_.NextWord() = static_cast<uint16_t>(next);
  if (last_mark != 0) {
    pending_ = true;
    pending_value_ = RunWord(WordAt(p, BLOCK - 1));
    pending_offset_ = start + 2 * (BLOCK - 1);
  }
  return true;
}

template <class Words>
bool SpanDecoder<Words>::Decode(const uint8_t* bytes, uint32_t count, uint32_t start) {
  uint32_t i = 0;
  for (; i + BLOCK_READ <= count; i += BLOCK) {
    const uint8_t* p = bytes + 2 * i;
    const uint32_t offset = start + 2 * i;
    if (!TakeBlock(p, offset) && TakeWords(p, BLOCK, offset)) return true;
  }
  return TakeWords(bytes + 2 * i, count - i, start + 2 * i);
}

// The data ran out before the fourth end mark. The fixed-size stores may have written words
// past the last one stored, which the reference leaves as they were; the unfinished plane is
// given zeros from there on instead, so that it shows no made-up words.
DecodeReport EndedEarly(PlaneBuilder& builder, uint32_t offset) {
  const uint16_t next = builder.NextWord();
  if (next < builder.PlaneSize()) builder.Plane().Fill(next, builder.PlaneSize() - next, 0x0000);
  return builder.EndedEarly(offset);
}

template <class Words>
DecodeReport DecodeChunks(ByteSource& source, PlaneWords read_buffer, PlaneWords plane, uint16_t n,
                          PlaneSink& sink) {
  ChunkReader reader(source, read_buffer);
  PlaneBuilder builder(plane, n, sink);
  SpanDecoder<Words> span(builder);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(read_buffer.Data());
  for (;;) {
    if (reader.AtEnd()) return EndedEarly(builder, reader.Requested());
    Chunk chunk = reader.Read();
    for (;;) {
      if (span.Decode(bytes, chunk.words, chunk.start)) return builder.Report();
      if (!span.CountPending()) break;
      // A mark in the last word of a whole chunk has its count in the next chunk's first
      // word; that read needs no look-ahead, as the mark says a word follows.
      if (!chunk.full) return EndedEarly(builder, span.PendingMarkOffset() + 2);
      chunk = reader.Read();
      if (chunk.words == 0) return EndedEarly(builder, chunk.start);
    }
    if (!chunk.full) return EndedEarly(builder, chunk.start + 2u * chunk.words);
  }
}

template <class Words>
DecodeReport DecodeInMemory(const uint8_t* file, size_t size, PlaneWords plane, uint16_t n,
                            PlaneSink& sink) {
  PlaneBuilder builder(plane, n, sink);
  // As a byte source reports the length of a file past 2 GB.
  if (size > static_cast<size_t>(INT32_MAX)) size = INT32_MAX;
  if (size <= PALETTE_BLOCK_BYTES) return EndedEarly(builder, PALETTE_BLOCK_BYTES);
  // Whole words only: an odd last byte is half a word.
  const uint32_t words = static_cast<uint32_t>((size - PALETTE_BLOCK_BYTES) / 2);
  SpanDecoder<Words> span(builder);
  if (span.Decode(file + PALETTE_BLOCK_BYTES, words, PALETTE_BLOCK_BYTES)) return builder.Report();
  if (span.CountPending()) return EndedEarly(builder, span.PendingMarkOffset() + 2);
  return EndedEarly(builder, PALETTE_BLOCK_BYTES + 2 * words);
}

DecodeReport DecodeScalar(ByteSource& source, PlaneWords read_buffer, PlaneWords plane, uint16_t n,
                          PlaneSink& sink) {
  return DecodeChunks<PlainWords>(source, read_buffer, plane, n, sink);
}
DecodeReport DecodeScalar(const uint8_t* file, size_t size, PlaneWords plane, uint16_t n,
                          PlaneSink& sink) {
  return DecodeInMemory<PlainWords>(file, size, plane, n, sink);
}

#if defined(KRA_X86)
DecodeReport DecodeSse2(ByteSource& source, PlaneWords read_buffer, PlaneWords plane, uint16_t n,
                        PlaneSink& sink) {
  return DecodeChunks<Sse2Words>(source, read_buffer, plane, n, sink);
}
DecodeReport DecodeSse2(const uint8_t* file, size_t size, PlaneWords plane, uint16_t n,
                        PlaneSink& sink) {
  return DecodeInMemory<Sse2Words>(file, size, plane, n, sink);
}

// The AVX2 entries take in every call within them, so that the decoder's steps are compiled
// for AVX2 along with the vector type's own.
#define KRA_AVX2_ENTRY __attribute__((target("avx2,popcnt,bmi,bmi2"), flatten))
KRA_AVX2_ENTRY DecodeReport DecodeAvx2(ByteSource& source, PlaneWords read_buffer, PlaneWords plane,
                                       uint16_t n, PlaneSink& sink) {
  return DecodeChunks<Avx2Words>(source, read_buffer, plane, n, sink);
}
KRA_AVX2_ENTRY DecodeReport DecodeAvx2(const uint8_t* file, size_t size, PlaneWords plane,
                                       uint16_t n, PlaneSink& sink) {
  return DecodeInMemory<Avx2Words>(file, size, plane, n, sink);
}
#endif

}  // namespace

// The AVX-512 way decodes as the AVX2 one: a block's work is its stores and the branches
// between them, which wider vectors do not shorten.
DecodeReport DecodePlanesBy(CodecPath path, ByteSource& source, PlaneWords read_buffer,
                            PlaneWords plane, uint16_t n, PlaneSink& sink) {
  switch (path) {
#if defined(KRA_X86)
    case CodecPath::AVX512:
    case CodecPath::AVX2: return DecodeAvx2(source, read_buffer, plane, n, sink);
    case CodecPath::SSE2: return DecodeSse2(source, read_buffer, plane, n, sink);
#endif
    default: return DecodeScalar(source, read_buffer, plane, n, sink);
  }
}

DecodeReport DecodeImageInMemoryBy(CodecPath path, const uint8_t* file, size_t size,
                                   PlaneWords plane, uint16_t n, PlaneSink& sink) {
  if constexpr (std::endian::native != std::endian::little) {
    // The words are taken straight from the file's bytes, which are low byte first.
    uint16_t read_buffer[READ_CHUNK_WORDS];
    MemorySource source(file, size);
    return DecodePlanesBy(path, source, PlaneWords(read_buffer), plane, n, sink);
  }
  switch (path) {
#if defined(KRA_X86)
    case CodecPath::AVX512:
    case CodecPath::AVX2: return DecodeAvx2(file, size, plane, n, sink);
    case CodecPath::SSE2: return DecodeSse2(file, size, plane, n, sink);
#endif
    default: return DecodeScalar(file, size, plane, n, sink);
  }
}

DecodeReport DecodePlanes(ByteSource& source, PlaneWords read_buffer, PlaneWords plane, uint16_t n,
                          PlaneSink& sink) {
  static const CodecPath path = FastestCodecPath();
  return DecodePlanesBy(path, source, read_buffer, plane, n, sink);
}

DecodeReport DecodeImageInMemory(const uint8_t* file, size_t size, PlaneWords plane, uint16_t n,
                                 PlaneSink& sink) {
  static const CodecPath path = FastestCodecPath();
  return DecodeImageInMemoryBy(path, file, size, plane, n, sink);
}

}  // namespace kra
