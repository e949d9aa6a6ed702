// SPDX-License-Identifier: MIT
// Throughput of the plane encoder and decoder, with a memcpy of the same planes as the
// yardstick and a streaming store of the same size for the machine's memory bandwidth. Each
// subject is a screen of four planes: the four synthetic kinds (one plane four times) in both
// plane sizes, and every image file named on the command line (the variant from its
// extension). Bytes processed are plane bytes (2 per word) of all four planes.
//
//   codec_bench [benchmark options] [FILE.kra|FILE.kro ...]
//
// "scan" and "mark_scan" are less than an encoder and a decoder do, for the distance to the
// limit: one look at every plane word for 0000h and FFFFh, a compare for each 32 bytes,
// writing nothing; and one look at every stream word of the file for a run mark, the same
// way, with every word of the four planes written (as zeros).
//
// "encode" and "decode" are what the programs call on the fastest path here ("decode" from
// the file held in memory, "decode_chunks" through a byte source chunk by chunk, as the
// loader reads a file); "encode_<path>", "decode_<path>" and "decode_chunks_<path>" time every
// other path this processor has, "encode_reference" and "decode_reference" the one-pass
// routines that the DOS build runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "codec/codec_paths.h"
#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"

namespace {

using Words = std::vector<uint16_t>;
using Bytes = std::vector<uint8_t>;

enum class Kind { ZERO, ONES, LITERAL, PICTURE };
const char* NameOf(Kind k) {
  switch (k) {
    case Kind::ZERO: return "zero";
    case Kind::ONES: return "ones";
    case Kind::LITERAL: return "literal";
    case Kind::PICTURE: return "picture";
  }
  return "";
}

Words MakePlane(Kind kind, uint16_t n) {
  std::mt19937 rng(12345);
  Words plane(n, 0x0000);
  switch (kind) {
    case Kind::ZERO: break;
    case Kind::ONES: plane.assign(n, 0xFFFF); break;
    case Kind::LITERAL:
      for (auto& w : plane) w = static_cast<uint16_t>(rng() | 0x0101);
      break;
    case Kind::PICTURE:
      // Lines of 40 words: a blank background with filled spans and edges of shapes, and
      // now and then a line of text-like detail.
      for (uint16_t line = 0; line < n / 40; ++line) {
        uint16_t* row = &plane[line * 40u];
        for (int span = 0; span < 3; ++span) {
          const unsigned start = rng() % 40, length = rng() % 16;
          for (unsigned x = start; x < start + length && x < 40; ++x) row[x] = 0xFFFF;
          if (start > 0) row[start - 1] = static_cast<uint16_t>(0x00FF << (rng() % 8));
        }
        if (rng() % 4 == 0) {
          for (unsigned x = rng() % 20; x < 40; x += 1 + rng() % 3)
            row[x] = static_cast<uint16_t>(rng());
        }
      }
      break;
  }
  return plane;
}

// Four planes and the image file that holds them.
struct Screen {
  uint16_t n;
  Words planes[4];
  Bytes file;
};

Bytes FileOf(Words planes[4], uint16_t n) {
  Bytes file(kra::PALETTE_BLOCK_BYTES, 0);
  Words coded(n + 1u);
  for (int p = 0; p < 4; ++p) {
    // The encoder substitutes mark values in the plane: the planes are then what a decoder
    // gives back, and later encodes see the same words as the first.
    const uint16_t k = kra::EncodePlaneReference(kra::PlaneWords(planes[p].data()),
                                                 kra::PlaneWords(coded.data()), n);
    for (uint16_t i = 0; i < k; ++i) {
      file.push_back(static_cast<uint8_t>(coded[i]));
      file.push_back(static_cast<uint8_t>(coded[i] >> 8));
    }
  }
  return file;
}

Screen SyntheticScreen(Kind kind, uint16_t n) {
  Screen s{n, {}, {}};
  for (auto& p : s.planes) p = MakePlane(kind, n);
  s.file = FileOf(s.planes, n);
  return s;
}

class KeepingSink final : public kra::PlaneSink {
 public:
  explicit KeepingSink(Screen& s) : s_(s) {}
  void PlaneDone(uint16_t plane, kra::PlaneWords words) override {
    s_.planes[plane & 3].assign(words.Data(), words.Data() + s_.n);
  }

 private:
  Screen& s_;
};

// The planes of an image file, as the reference decoder gives them.
bool ScreenFromFile(const std::string& path, Screen& s) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  s.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string ext = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  s.n = (ext == ".kro" || ext == ".KRO") ? kra::VGA_PLANE_WORDS : kra::EGA_PLANE_WORDS;
  for (auto& p : s.planes) p.assign(s.n, 0);
  Words read_buffer(kra::READ_CHUNK_WORDS), plane(s.n + 1u);
  kra::MemorySource source(s.file.data(), s.file.size());
  KeepingSink sink(s);
  const kra::DecodeReport r = kra::DecodePlanesReference(
      source, kra::PlaneWords(read_buffer.data()), kra::PlaneWords(plane.data()), s.n, sink);
  return r.status == kra::DecodeStatus::COMPLETE;
}

void SetBytes(benchmark::State& state, const Screen& s) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * 2 * s.n);
}

using EncodeFunction = uint16_t (*)(kra::PlaneWords, kra::PlaneWords, uint16_t);

void Encode(benchmark::State& state, EncodeFunction encode, const Screen* s) {
  Screen work = *s;
  Words coded(s->n + 1u);
  for (auto _ : state) {
    for (auto& plane : work.planes) {
      const uint16_t k = encode(kra::PlaneWords(plane.data()), kra::PlaneWords(coded.data()), s->n);
      benchmark::DoNotOptimize(k);
      benchmark::ClobberMemory();
    }
  }
  SetBytes(state, *s);
}

class NullSink final : public kra::PlaneSink {
 public:
  void PlaneDone(uint16_t, kra::PlaneWords words) override {
    benchmark::DoNotOptimize(words.Data());
  }
};

// The run marks that the file's four streams hold, as a decoder meets them.
int64_t RunMarks(const Screen& s) {
  int64_t marks = 0;
  for (size_t i = kra::PALETTE_BLOCK_BYTES; i + 1 < s.file.size(); i += 2) {
    const uint16_t w = static_cast<uint16_t>(s.file[i] | s.file[i + 1] << 8);
    if (w == kra::ZERO_RUN_MARK || w == kra::ONES_RUN_MARK) {
      ++marks;
      i += 2;  // its count, whatever its value
    }
  }
  return marks;
}

// The decoder's time per run mark, which is what its speed on pictures turns on.
void SetTimePerMark(benchmark::State& state, const Screen& s) {
  const int64_t marks = RunMarks(s);
  if (marks == 0) return;
  state.counters["s_per_mark"] =
      benchmark::Counter(static_cast<double>(marks), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The whole file, from memory as the companion tool has it.
void DecodeInMemory(benchmark::State& state, kra::CodecPath path, const Screen* s) {
  Words out(s->n + 1u);
  NullSink sink;
  for (auto _ : state) {
    const kra::DecodeReport r = kra::DecodeImageInMemoryBy(path, s->file.data(), s->file.size(),
                                                           kra::PlaneWords(out.data()), s->n, sink);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  SetBytes(state, *s);
  SetTimePerMark(state, *s);
}

using DecodeFunction = kra::DecodeReport (*)(kra::ByteSource&, kra::PlaneWords, kra::PlaneWords,
                                             uint16_t, kra::PlaneSink&);

// The whole file, read through a byte source in chunks as from a file.
void DecodeChunks(benchmark::State& state, DecodeFunction decode, const Screen* s) {
  Words read_buffer(kra::READ_CHUNK_WORDS);
  Words out(s->n + 1u);
  NullSink sink;
  for (auto _ : state) {
    kra::MemorySource source(s->file.data(), s->file.size());
    const kra::DecodeReport r = decode(source, kra::PlaneWords(read_buffer.data()),
                                       kra::PlaneWords(out.data()), s->n, sink);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  SetBytes(state, *s);
}

// A place in `room` (2048 words more than a plane) half a page away from `from` modulo the
// page size: a copy whose source and destination lie a multiple of 4 KB apart runs at a
// fraction of its speed on many processors, which would make the yardstick depend on where
// the allocator put the planes.
uint16_t* ApartFrom(Words& room, const uint16_t* from) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(room.data());
  const uintptr_t offset = (reinterpret_cast<uintptr_t>(from) + 2048 - base) % 4096;
  return room.data() + offset / 2;
}

// Each plane copied into one plane-sized buffer, as the decoder fills one plane buffer.
void Copy(benchmark::State& state, const Screen* s) {
  Words room(s->n + 2048u);
  uint16_t* to[4];
  for (int p = 0; p < 4; ++p) to[p] = ApartFrom(room, s->planes[p].data());
  for (auto _ : state) {
    for (int p = 0; p < 4; ++p) {
      std::memcpy(to[p], s->planes[p].data(), 2u * s->n);
      benchmark::ClobberMemory();
    }
  }
  SetBytes(state, *s);
}

#if defined(__x86_64__)
#define KRA_AVX2 __attribute__((target("avx2")))

// The 0000h and FFFFh words of each plane, counted: every encoder looks at each word at least
// this once. (AVX2 where the processor has it, as the codec then takes it.)
KRA_AVX2 int64_t CountRunWordsAvx2(const uint16_t* p, size_t words) {
  const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(-1);
  int64_t found = 0;
  for (size_t i = 0; i + 16 <= words; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i run = _mm256_or_si256(_mm256_cmpeq_epi16(v, zero), _mm256_cmpeq_epi16(v, ones));
    found += __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(run)));
  }
  return found;
}

int64_t CountRunWordsSse2(const uint16_t* p, size_t words) {
  const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(-1);
  int64_t found = 0;
  for (size_t i = 0; i + 8 <= words; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i run = _mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmpeq_epi16(v, ones));
    found += __builtin_popcount(static_cast<uint32_t>(_mm_movemask_epi8(run)));
  }
  return found;
}

// The words of the file's streams that hold a run mark's value, counted: every decoder looks
// at each stream word at least this once.
KRA_AVX2 int64_t CountMarksAvx2(const uint8_t* p, size_t words) {
  const __m256i low_bit = _mm256_set1_epi16(1);
  const __m256i run_mark = _mm256_set1_epi16(static_cast<short>(kra::ZERO_RUN_MARK));
  int64_t found = 0;
  for (size_t i = 0; i + 16 <= words; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * i));
    const __m256i mark = _mm256_cmpeq_epi16(_mm256_or_si256(v, low_bit), run_mark);
    found += __builtin_popcount(static_cast<uint32_t>(_mm256_movemask_epi8(mark)));
  }
  return found;
}

int64_t CountMarksSse2(const uint8_t* p, size_t words) {
  const __m128i low_bit = _mm_set1_epi16(1);
  const __m128i run_mark = _mm_set1_epi16(static_cast<short>(kra::ZERO_RUN_MARK));
  int64_t found = 0;
  for (size_t i = 0; i + 8 <= words; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    const __m128i mark = _mm_cmpeq_epi16(_mm_or_si128(v, low_bit), run_mark);
    found += __builtin_popcount(static_cast<uint32_t>(_mm_movemask_epi8(mark)));
  }
  return found;
}

void Scan(benchmark::State& state, const Screen* s) {
  const bool avx2 = kra::CodecPathAvailable(kra::CodecPath::AVX2);
  for (auto _ : state) {
    for (int p = 0; p < 4; ++p) {
      const uint16_t* words = s->planes[p].data();
      benchmark::DoNotOptimize(avx2 ? CountRunWordsAvx2(words, s->n)
                                    : CountRunWordsSse2(words, s->n));
    }
  }
  SetBytes(state, *s);
}

// Over the whole file in memory, as the decoder takes it, and each plane written into one
// plane buffer, as the decoder fills it.
void MarkScan(benchmark::State& state, const Screen* s) {
  const bool avx2 = kra::CodecPathAvailable(kra::CodecPath::AVX2);
  const uint8_t* streams = s->file.data() + kra::PALETTE_BLOCK_BYTES;
  const size_t words = (s->file.size() - kra::PALETTE_BLOCK_BYTES) / 2;
  Words out(s->n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(avx2 ? CountMarksAvx2(streams, words)
                                  : CountMarksSse2(streams, words));
    for (int p = 0; p < 4; ++p) {
      std::memset(out.data(), 0, 2u * s->n);
      benchmark::ClobberMemory();
    }
  }
  SetBytes(state, *s);
}

// Stores that bypass the caches, of the same size: what memory itself takes.
void StreamStore(benchmark::State& state, const Screen* s) {
  const size_t vectors = 2u * s->n / 16;
  __m128i* to = static_cast<__m128i*>(_mm_malloc(vectors * 16, 64));
  const __m128i v = _mm_set1_epi16(0x1234);
  for (auto _ : state) {
    for (int p = 0; p < 4; ++p) {
      for (size_t i = 0; i < vectors; ++i) _mm_stream_si128(to + i, v);
      _mm_sfence();
      benchmark::ClobberMemory();
    }
  }
  _mm_free(to);
  SetBytes(state, *s);
}
#endif

template <kra::CodecPath kPath>
uint16_t EncodeBy(kra::PlaneWords plane, kra::PlaneWords coded, uint16_t n) {
  return kra::EncodePlaneBy(kPath, plane, coded, n);
}
template <kra::CodecPath kPath>
kra::DecodeReport DecodeBy(kra::ByteSource& source, kra::PlaneWords read_buffer,
                           kra::PlaneWords plane, uint16_t n, kra::PlaneSink& sink) {
  return kra::DecodePlanesBy(kPath, source, read_buffer, plane, n, sink);
}

struct PathEntry {
  kra::CodecPath path;
  const char* name;
  EncodeFunction encode;
  DecodeFunction decode;
};
constexpr PathEntry kPaths[] = {
    {kra::CodecPath::SCALAR, "scalar", EncodeBy<kra::CodecPath::SCALAR>,
     DecodeBy<kra::CodecPath::SCALAR>},
    {kra::CodecPath::SSE2, "sse2", EncodeBy<kra::CodecPath::SSE2>, DecodeBy<kra::CodecPath::SSE2>},
    {kra::CodecPath::AVX2, "avx2", EncodeBy<kra::CodecPath::AVX2>, DecodeBy<kra::CodecPath::AVX2>},
    {kra::CodecPath::AVX512, "avx512", EncodeBy<kra::CodecPath::AVX512>,
     DecodeBy<kra::CodecPath::AVX512>},
};

void Register(const std::string& subject, const Screen* s) {
  const std::string suffix = "/" + subject + (s->n == kra::EGA_PLANE_WORDS ? "/ega" : "/vga");
  const auto name = [&](const std::string& what) { return (what + suffix); };
  benchmark::RegisterBenchmark(name("memcpy").c_str(), Copy, s);
#if defined(__x86_64__)
  benchmark::RegisterBenchmark(name("stream").c_str(), StreamStore, s);
  benchmark::RegisterBenchmark(name("scan").c_str(), Scan, s);
  benchmark::RegisterBenchmark(name("mark_scan").c_str(), MarkScan, s);
#endif
  benchmark::RegisterBenchmark(name("encode").c_str(), Encode, kra::EncodePlane, s);
  benchmark::RegisterBenchmark(name("encode_reference").c_str(), Encode, kra::EncodePlaneReference,
                               s);
  benchmark::RegisterBenchmark(name("decode").c_str(), DecodeInMemory, kra::FastestCodecPath(), s);
  benchmark::RegisterBenchmark(name("decode_chunks").c_str(), DecodeChunks, kra::DecodePlanes, s);
  benchmark::RegisterBenchmark(name("decode_reference").c_str(), DecodeChunks,
                               kra::DecodePlanesReference, s);
  for (const auto& [path, path_name, encode, decode] : kPaths) {
    if (path == kra::FastestCodecPath() || !kra::CodecPathAvailable(path)) continue;
    const std::string p = path_name;
    benchmark::RegisterBenchmark(name("encode_" + p).c_str(), Encode, encode, s);
    benchmark::RegisterBenchmark(name("decode_" + p).c_str(), DecodeInMemory, path, s);
    benchmark::RegisterBenchmark(name("decode_chunks_" + p).c_str(), DecodeChunks, decode, s);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Kept for the whole run: the benchmarks point at them.
  static std::vector<Screen> screens;
  screens.reserve(8 + static_cast<size_t>(argc));
  std::vector<std::string> subjects;
  for (Kind kind : {Kind::ZERO, Kind::ONES, Kind::LITERAL, Kind::PICTURE}) {
    for (uint16_t n : {kra::EGA_PLANE_WORDS, kra::VGA_PLANE_WORDS}) {
      screens.push_back(SyntheticScreen(kind, n));
      subjects.push_back(NameOf(kind));
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    Screen s;
    if (!ScreenFromFile(path, s)) {
      fprintf(stderr, "codec_bench: %s is no complete image file\n", path.c_str());
      return 2;
    }
    screens.push_back(std::move(s));
    const size_t slash = path.find_last_of('/');
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    subjects.push_back("file:" + base.substr(0, base.find('.')));
  }
  for (size_t i = 0; i < screens.size(); ++i) Register(subjects[i], &screens[i]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
