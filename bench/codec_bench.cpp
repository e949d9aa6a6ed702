// Throughput of the plane encoder and decoder on four kinds of plane, both plane sizes, with a
// memcpy of the same plane as the yardstick. Bytes processed are plane bytes (2 per word).
// "encode" and "decode" are what the programs call (the fastest path here); "encode_<path>"
// and "decode_<path>" time every other path this processor has.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_paths.h"
#include "codec/format.h"
#include "codec/memory_source.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"

namespace {

using Words = std::vector<uint16_t>;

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
          for (unsigned x = rng() % 20; x < 40; x += 1 + rng() % 3) row[x] = static_cast<uint16_t>(rng());
        }
      }
      break;
  }
  return plane;
}

using EncodeFunction = uint16_t (*)(kra::PlaneWords, kra::PlaneWords, uint16_t);
using DecodeFunction = kra::DecodeReport (*)(kra::ByteSource&, kra::PlaneWords, kra::PlaneWords,
                                             uint16_t, kra::PlaneSink&);

void Encode(benchmark::State& state, EncodeFunction encode, Kind kind, uint16_t n) {
  Words plane = MakePlane(kind, n);
  Words coded(n + 1u);
  for (auto _ : state) {
    const uint16_t k = encode(kra::PlaneWords(plane.data()), kra::PlaneWords(coded.data()), n);
    benchmark::DoNotOptimize(k);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * n);
}

class NullSink final : public kra::PlaneSink {
 public:
  void PlaneDone(uint16_t, kra::PlaneWords words) override { benchmark::DoNotOptimize(words.Data()); }
};

// Decodes a file of four planes of the kind, read from memory in chunks as from a file.
void Decode(benchmark::State& state, DecodeFunction decode, Kind kind, uint16_t n) {
  Words plane = MakePlane(kind, n);
  Words coded(n + 1u);
  const uint16_t k = kra::EncodePlane(kra::PlaneWords(plane.data()), kra::PlaneWords(coded.data()), n);
  std::vector<uint8_t> file(kra::PALETTE_BLOCK_BYTES, 0);
  for (int p = 0; p < 4; ++p) {
    for (uint16_t i = 0; i < k; ++i) {
      file.push_back(static_cast<uint8_t>(coded[i]));
      file.push_back(static_cast<uint8_t>(coded[i] >> 8));
    }
  }
  Words read_buffer(kra::READ_CHUNK_WORDS);
  Words out(n + 1u);
  NullSink sink;
  for (auto _ : state) {
    kra::MemorySource source(file.data(), file.size());
    const kra::DecodeReport r = decode(source, kra::PlaneWords(read_buffer.data()),
                                                  kra::PlaneWords(out.data()), n, sink);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4 * 2 * n);
}

void Copy(benchmark::State& state, Kind kind, uint16_t n) {
  Words plane = MakePlane(kind, n);
  Words copy(n);
  for (auto _ : state) {
    std::memcpy(copy.data(), plane.data(), 2u * n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * n);
}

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
    {kra::CodecPath::SCALAR, "scalar", EncodeBy<kra::CodecPath::SCALAR>, DecodeBy<kra::CodecPath::SCALAR>},
    {kra::CodecPath::SSE2, "sse2", EncodeBy<kra::CodecPath::SSE2>, DecodeBy<kra::CodecPath::SSE2>},
    {kra::CodecPath::AVX2, "avx2", EncodeBy<kra::CodecPath::AVX2>, DecodeBy<kra::CodecPath::AVX2>},
    {kra::CodecPath::AVX512, "avx512", EncodeBy<kra::CodecPath::AVX512>, DecodeBy<kra::CodecPath::AVX512>},
};

}  // namespace

int main(int argc, char** argv) {
  for (Kind kind : {Kind::ZERO, Kind::ONES, Kind::LITERAL, Kind::PICTURE}) {
    for (uint16_t n : {kra::EGA_PLANE_WORDS, kra::VGA_PLANE_WORDS}) {
      const std::string suffix =
          std::string("/") + NameOf(kind) + (n == kra::EGA_PLANE_WORDS ? "/ega" : "/vga");
      benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(), Copy, kind, n);
      benchmark::RegisterBenchmark(("encode" + suffix).c_str(), Encode, kra::EncodePlane, kind, n);
      benchmark::RegisterBenchmark(("encode_reference" + suffix).c_str(), Encode,
                                   kra::EncodePlaneReference, kind, n);
      benchmark::RegisterBenchmark(("decode" + suffix).c_str(), Decode, kra::DecodePlanes, kind, n);
      benchmark::RegisterBenchmark(("decode_reference" + suffix).c_str(), Decode,
                                   kra::DecodePlanesReference, kind, n);
      for (const auto& [path, name, encode, decode] : kPaths) {
        if (path == kra::FastestCodecPath() || !kra::CodecPathAvailable(path)) continue;
        benchmark::RegisterBenchmark(("encode_" + std::string(name) + suffix).c_str(), Encode, encode, kind, n);
        benchmark::RegisterBenchmark(("decode_" + std::string(name) + suffix).c_str(), Decode, decode, kind, n);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
