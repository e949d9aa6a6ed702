// Throughput of the plane encoder and decoder against memcpy of the same plane, in one run,
// for each kind of plane and both plane sizes. Every figure is in plane bytes per second, so
// scripts/bench can set each against memcpy's directly.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "bench/planes.h"
#include "codec/format.h"
#include "codec/plane_decoder.h"
#include "codec/plane_encoder.h"

namespace kra::bench {
namespace {

constexpr PlaneKind KINDS[] = {PlaneKind::BLANK, PlaneKind::SOLID, PlaneKind::PICTURE,
                               PlaneKind::NOISE};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::vector<uint8_t>& file) : file_(file) {}
  int32_t Length() override { return static_cast<int32_t>(file_.size()); }
  uint16_t Read(PlaneWords buffer, uint16_t count) override {
    size_t left = file_.size() - pos_;
    size_t n = count < left ? count : left;
    memcpy(buffer.Data(), file_.data() + pos_, n);
    pos_ += n;
    return static_cast<uint16_t>(n);
  }
  bool AtEnd() override { return pos_ >= file_.size(); }
  void Rewind() { pos_ = PALETTE_BLOCK_BYTES; }

 private:
  const std::vector<uint8_t>& file_;
  size_t pos_ = PALETTE_BLOCK_BYTES;
};

class NullSink final : public PlaneSink {
 public:
  void PlaneDone(uint16_t, PlaneWords words) override { benchmark::DoNotOptimize(words.Data()); }
};

void Encode(benchmark::State& state, PlaneKind kind, int lines) {
  std::vector<uint16_t> plane = MakePlane(kind, 1, lines);
  uint16_t n = static_cast<uint16_t>(plane.size());
  std::vector<uint16_t> coded(n + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodePlane(PlaneWords(plane.data()), PlaneWords(coded.data()), n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * 2);
}

void Decode(benchmark::State& state, PlaneKind kind, int lines) {
  // A whole file of four planes of this kind; the figure counts the plane bytes rebuilt.
  std::vector<uint8_t> file(PALETTE_BLOCK_BYTES, 0);
  uint16_t n = 0;
  for (int p = 0; p < 4; ++p) {
    std::vector<uint16_t> plane = MakePlane(kind, p, lines);
    n = static_cast<uint16_t>(plane.size());
    std::vector<uint16_t> coded(n + 1);
    uint16_t k = EncodePlane(PlaneWords(plane.data()), PlaneWords(coded.data()), n);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(coded.data());
    file.insert(file.end(), s, s + 2 * k);
  }
  std::vector<uint16_t> read_buffer(READ_CHUNK_BYTES / 2);
  std::vector<uint16_t> out(n + 1);
  FileSource source(file);
  NullSink sink;
  for (auto _ : state) {
    source.Rewind();
    DecodePlanes(source, PlaneWords(read_buffer.data()), PlaneWords(out.data()), n, sink);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 4 * n * 2);
}

void Memcpy(benchmark::State& state, PlaneKind kind, int lines) {
  std::vector<uint16_t> plane = MakePlane(kind, 1, lines);
  std::vector<uint16_t> copy(plane.size());
  for (auto _ : state) {
    memcpy(copy.data(), plane.data(), plane.size() * 2);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * plane.size() * 2);
}

// Names are op/kind/lines, which scripts/bench splits up.
const int REGISTERED = [] {
  for (int lines : {350, 480}) {
    for (PlaneKind kind : KINDS) {
      std::string tail = std::string("/") + KindName(kind) + "/" + std::to_string(lines);
      benchmark::RegisterBenchmark(("memcpy" + tail).c_str(), Memcpy, kind, lines);
      benchmark::RegisterBenchmark(("encode" + tail).c_str(), Encode, kind, lines);
      benchmark::RegisterBenchmark(("decode" + tail).c_str(), Decode, kind, lines);
    }
  }
  return 0;
}();

}  // namespace
}  // namespace kra::bench

BENCHMARK_MAIN();
