// SPDX-License-Identifier: MIT
// The host's block-wise encoder and decoder against the one-pass reference: the same stream
// and substitutions for every plane, the same planes, hand-overs and report for every file,
// damaged ones included. Every way this processor can run is checked, not only the one that
// EncodePlane and DecodePlanes pick here.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "codec/codec_paths.h"
#include "codec_test_support.h"

namespace kra::test {
namespace {

using Words = std::vector<uint16_t>;

std::vector<CodecPath> AvailablePaths() {
  std::vector<CodecPath> paths;
  for (CodecPath p : {CodecPath::SCALAR, CodecPath::SSE2, CodecPath::AVX2, CodecPath::AVX512}) {
    if (CodecPathAvailable(p)) paths.push_back(p);
  }
  return paths;
}
const char* NameOf(CodecPath p) {
  switch (p) {
    case CodecPath::SCALAR: return "scalar";
    case CodecPath::SSE2: return "sse2";
    case CodecPath::AVX2: return "avx2";
    case CodecPath::AVX512: return "avx512";
  }
  return "?";
}

TEST(CodecPaths, TheChosenPathIsAvailable) {
  EXPECT_TRUE(CodecPathAvailable(CodecPath::SCALAR));
  EXPECT_TRUE(CodecPathAvailable(FastestCodecPath()));
#if defined(__x86_64__)
  EXPECT_TRUE(CodecPathAvailable(CodecPath::SSE2));
#endif
}

#if defined(__x86_64__)
// The paths are chosen from the C library's record of the processor's features; the compiler's
// own check asks the processor itself, and must come to the same choice.
TEST(CodecPaths, TheChoiceIsTheProcessorsOwn) {
  const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512vbmi2");
  EXPECT_EQ(CodecPathAvailable(CodecPath::AVX2), avx2);
  EXPECT_EQ(CodecPathAvailable(CodecPath::AVX512), avx512);
}
#endif

struct EncoderRun {
  uint16_t k;
  Words plane, coded;
  bool guards_intact;
};
template <typename Encoder>
EncoderRun RunEncoder(const Words& plane, Encoder encode) {
  const uint16_t n = static_cast<uint16_t>(plane.size());
  GuardedWords buffer(n), coded(n + 1u, 0x5A5A);
  for (size_t i = 0; i < n; ++i) buffer[i] = plane[i];
  const uint16_t k = encode(buffer.Words(), coded.Words(), n);
  // The whole coded buffer, so that a stray write past K shows too.
  return {k, buffer.Head(n), coded.Head(n + 1u), buffer.GuardsIntact() && coded.GuardsIntact()};
}

// Plane sizes of every remainder of the four-word blocks, and the real ones.
class EncoderAgreement : public ::testing::TestWithParam<uint16_t> {};

TEST_P(EncoderAgreement, SameStreamForEveryPlane) {
  const uint16_t n = GetParam();
  std::mt19937 rng(n);
  const int planes = n > 100 ? 300 : 3000;
  for (int t = 0; t < planes; ++t) {
    Words plane = StructuredPlane(rng, n);
    // Some planes are noise over few values, so that runs and marks stand at every position
    // within a block.
    if (t % 3 == 0) {
      static constexpr uint16_t kFew[] = {0x0000, 0xFFFF, 16008, 16009, 9999, 0x1234};
      for (auto& w : plane) w = kFew[rng() % 6];
    }
    const EncoderRun reference = RunEncoder(plane, EncodePlaneReference);
    for (CodecPath path : AvailablePaths()) {
      const EncoderRun fast = RunEncoder(plane, [path](PlaneWords p, PlaneWords c, uint16_t size) {
        return EncodePlaneBy(path, p, c, size);
      });
      ASSERT_EQ(fast.k, reference.k) << NameOf(path) << " plane " << t;
      ASSERT_EQ(fast.coded, reference.coded) << NameOf(path) << " plane " << t;
      ASSERT_EQ(fast.plane, reference.plane) << NameOf(path) << " plane " << t;
      ASSERT_TRUE(fast.guards_intact) << NameOf(path);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlaneSizes, EncoderAgreement,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 63, 64, 65, 127, 129,
                                           EGA_PLANE_WORDS, VGA_PLANE_WORDS));

// A short piece of runs or marks at every position of a literal plane, for plane sizes around
// the 64-word mask blocks: whatever a block boundary cuts (a run's first words, the two words
// that would carry its mark and count, a substituted mark, the run that reaches the plane's
// end), every path must give the reference's stream.
TEST(EncoderAgreement, EveryPieceAtEveryPosition) {
  const Words pieces[] = {
      {0x0000},
      {0x0000, 0x0000},
      {0x0000, 0x0000, 0x0000},
      {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
      {0xFFFF, 0x0000, 0x0000, 0x0000},
      {0x0000, 0xFFFF, 0xFFFF, 0xFFFF, 0x0000},
      {0xFFFF, 0xFFFF, 0x0000, 0x0000, 0x0000, 0xFFFF, 0xFFFF},
      {16009, 0x0000, 0x0000, 0x0000, 9999},
      {16008},
      {9999, 9999},
  };
  for (uint16_t n : {uint16_t{61}, uint16_t{64}, uint16_t{130}, uint16_t{193}}) {
    for (const Words& piece : pieces) {
      for (uint16_t at = 0; at < n; ++at) {
        Words plane(n);
        for (uint16_t i = 0; i < n; ++i) plane[i] = static_cast<uint16_t>(0x4000 + i);
        for (size_t c = 0; c < piece.size() && at + c < n; ++c) plane[at + c] = piece[c];
        // And the same piece made long enough to cross the next boundary, and reach the end.
        Words long_plane = plane;
        for (uint16_t i = at; i < n && i < at + 70; ++i) long_plane[i] = piece[0];
        for (const Words* p : {&plane, &long_plane}) {
          const EncoderRun reference = RunEncoder(*p, EncodePlaneReference);
          for (CodecPath path : AvailablePaths()) {
            const EncoderRun fast =
                RunEncoder(*p, [path](PlaneWords w, PlaneWords c, uint16_t size) {
                  return EncodePlaneBy(path, w, c, size);
                });
            ASSERT_EQ(fast.coded, reference.coded)
                << NameOf(path) << " n " << n << " at " << at << " piece " << piece[0];
            ASSERT_EQ(fast.plane, reference.plane) << NameOf(path);
            ASSERT_TRUE(fast.guards_intact) << NameOf(path);
          }
        }
      }
    }
  }
}

template <typename Decoder>
Decoded RunDecoder(const std::vector<uint8_t>& file, uint16_t n, unsigned limited_read,
                   uint16_t limit, Decoder decode) {
  MemorySource source(file.data(), file.size());
  if (limit != 0xFFFF) source.LimitRead(limited_read, limit);
  return DecodeWith(decode, file, n, 0x270F, 0xBEEF, &source);
}

void ExpectSameReport(const DecodeReport& a, const DecodeReport& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.planes_done, b.planes_done);
  EXPECT_EQ(a.byte_offset, b.byte_offset);
  EXPECT_EQ(a.damaged_plane, b.damaged_plane);
  EXPECT_EQ(a.end_offset, b.end_offset);
}

// The file decoded straight from memory: a copy of exactly its size on the heap, so that a
// read past its end shows under the sanitizers.
Decoded RunInMemory(const std::vector<uint8_t>& file, uint16_t n, CodecPath path) {
  auto bytes = std::make_unique<uint8_t[]>(file.size());
  std::copy(file.begin(), file.end(), bytes.get());
  GuardedWords plane(n + 1u, 0xBEEF);
  CollectingSink sink(n);
  const DecodeReport r =
      DecodeImageInMemoryBy(path, bytes.get(), file.size(), plane.Words(), n, sink);
  return {r, sink.numbers, sink.planes, plane.GuardsIntact(), plane[n], 0, 0};
}

void ExpectSameDecode(const std::vector<uint8_t>& file, uint16_t n, unsigned limited_read,
                      uint16_t limit) {
  const Decoded reference = RunDecoder(file, n, limited_read, limit, DecodePlanesReference);
  for (CodecPath path : AvailablePaths()) {
    SCOPED_TRACE(NameOf(path));
    const Decoded fast =
        RunDecoder(file, n, limited_read, limit,
                   [path](ByteSource& s, PlaneWords r, PlaneWords p, uint16_t size, PlaneSink& k) {
                     return DecodePlanesBy(path, s, r, p, size, k);
                   });
    ExpectSameReport(fast.report, reference.report);
    EXPECT_EQ(fast.numbers, reference.numbers);
    ASSERT_EQ(fast.planes, reference.planes);
    EXPECT_EQ(fast.spare_slot, reference.spare_slot);
    EXPECT_EQ(fast.reads, reference.reads);
    EXPECT_TRUE(fast.guards_intact);
    // A short read makes the byte source's data differ from the file's; in memory there is
    // no read to fail.
    if (limit != 0xFFFF) continue;
    SCOPED_TRACE("in memory");
    const Decoded memory = RunInMemory(file, n, path);
    ExpectSameReport(memory.report, reference.report);
    EXPECT_EQ(memory.numbers, reference.numbers);
    ASSERT_EQ(memory.planes, reference.planes);
    EXPECT_EQ(memory.spare_slot, reference.spare_slot);
    EXPECT_TRUE(memory.guards_intact);
  }
}

// Files of encoded planes, then damaged: cut short, bytes changed, words put in or taken out,
// a read made short, or decoded with the other plane size.
TEST(DecoderAgreement, SameResultForEveryFile) {
  std::mt19937 rng(2024);
  for (int t = 0; t < 400; ++t) {
    const uint16_t made_with = t % 2 ? EGA_PLANE_WORDS : VGA_PLANE_WORDS;
    Words stream;
    for (int k = 0; k < 4; ++k) {
      Words plane = StructuredPlane(rng, made_with);
      GuardedWords coded(made_with + 1u);
      GuardedWords buffer(made_with);
      for (size_t i = 0; i < made_with; ++i) buffer[i] = plane[i];
      const uint16_t words = EncodePlaneReference(buffer.Words(), coded.Words(), made_with);
      const Words s = coded.Head(words);
      stream.insert(stream.end(), s.begin(), s.end());
    }
    std::vector<uint8_t> file = FileOf(stream);
    switch (t % 5) {
      case 0:
        file.resize(PALETTE_BLOCK_BYTES + rng() % (file.size() - PALETTE_BLOCK_BYTES + 1));
        break;
      case 1:
        for (int c = 0; c < 20; ++c)
          file[PALETTE_BLOCK_BYTES + rng() % (file.size() - PALETTE_BLOCK_BYTES)] = rng();
        break;
      case 2: {
        static constexpr uint16_t kMarks[] = {16008, 16009, 9999};
        const size_t at = PALETTE_BLOCK_BYTES + 2 * (rng() % stream.size());
        const uint16_t w = kMarks[rng() % 3];
        file.insert(file.begin() + at, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
        break;
      }
      case 3:
        file.erase(file.begin() + PALETTE_BLOCK_BYTES +
                   rng() % (file.size() - PALETTE_BLOCK_BYTES));
        break;
      default: break;
    }
    const unsigned limited_read = rng() % 8;
    const uint16_t limit = t % 7 == 0 ? static_cast<uint16_t>(rng() % READ_CHUNK_BYTES) : 0xFFFF;
    for (uint16_t n : {EGA_PLANE_WORDS, VGA_PLANE_WORDS}) {
      SCOPED_TRACE(::testing::Message() << "file " << t << " n " << n);
      ExpectSameDecode(file, n, limited_read, limit);
    }
  }
}

// Streams whose marks, runs and plane ends fall at every position within a block, and across
// the chunk boundary, decoded with plane sizes that are no multiple of a vector (so a plane
// ends, or overflows, inside one).
TEST(DecoderAgreement, MarksAtEveryPositionOfAVector) {
  const Words pieces[] = {
      {16009, 3},
      {16008, 17},
      {16009, 40},
      {16008, 0},
      {16009, 16009},
      {9999},
      {16008, 5000},
      {16008, 32, 16009, 33},
      {16009, 9999, 0x1234},
      {16008, 16008, 16009, 16009},
      {16008, 16, 16009, 8, 0x1234, 16009, 9},
  };
  for (uint16_t n : {uint16_t{37}, uint16_t{64}, uint16_t{100}, uint16_t{1000}}) {
    for (const Words& piece : pieces) {
      // Through the first two 64-word blocks, with enough words after them that the
      // block-wise paths take those blocks whole.
      for (unsigned at = 0; at < 140; ++at) {
        Words stream;
        for (unsigned i = 0; i < at; ++i) stream.push_back(static_cast<uint16_t>(0x4000 + i));
        stream.insert(stream.end(), piece.begin(), piece.end());
        for (unsigned i = 0; i < 200; ++i) stream.push_back(static_cast<uint16_t>(0x5000 + i));
        for (int p = 0; p < 4; ++p) stream.push_back(PLANE_END_MARK);
        SCOPED_TRACE(::testing::Message() << "n " << n << " at " << at << " piece " << piece[0]);
        ExpectSameDecode(FileOf(stream), n, 0, 0xFFFF);
      }
    }
  }
  // The same pieces where the first chunk ends, so that a piece is cut by it.
  for (const Words& piece : pieces) {
    for (unsigned before = READ_CHUNK_WORDS - 20; before < READ_CHUNK_WORDS + 4; ++before) {
      Words stream;
      for (unsigned i = 0; i < before; ++i)
        stream.push_back(static_cast<uint16_t>(0x4000 + (i & 0x0FFF)));
      stream.insert(stream.end(), piece.begin(), piece.end());
      for (unsigned i = 0; i < 20; ++i) stream.push_back(static_cast<uint16_t>(0x5000 + i));
      for (int p = 0; p < 4; ++p) stream.push_back(PLANE_END_MARK);
      SCOPED_TRACE(::testing::Message() << "before " << before << " piece " << piece[0]);
      ExpectSameDecode(FileOf(stream), VGA_PLANE_WORDS, 0, 0xFFFF);
      ExpectSameDecode(FileOf(stream), 8190, 0, 0xFFFF);
    }
  }
}

}  // namespace
}  // namespace kra::test

namespace kra::test {
namespace {

// Buffers of exactly their sizes on the heap, with nothing around them: in the sanitizer build
// any read or write past them by a vector faults, which guard words would hide.
TEST(ExactBuffers, NoPathReachesPastItsBuffers) {
  std::mt19937 rng(77);
  for (uint16_t n : {uint16_t{1}, uint16_t{37}, uint16_t{64}, uint16_t{100}, EGA_PLANE_WORDS}) {
    for (int t = 0; t < 20; ++t) {
      const Words plane = StructuredPlane(rng, n);
      Words stream;
      for (CodecPath path : AvailablePaths()) {
        std::vector<uint16_t> words(plane), coded(n + 1u);
        const uint16_t k =
            EncodePlaneBy(path, PlaneWords(words.data()), PlaneWords(coded.data()), n);
        ASSERT_LE(k, n + 1u);
        stream.assign(coded.begin(), coded.begin() + k);
      }
      // Four planes, cut at a random place so that the decode also ends inside a chunk.
      Words four;
      for (int p = 0; p < 4; ++p) four.insert(four.end(), stream.begin(), stream.end());
      std::vector<uint8_t> file = FileOf(four);
      if (t % 2) file.resize(PALETTE_BLOCK_BYTES + rng() % (file.size() - PALETTE_BLOCK_BYTES + 1));
      for (uint16_t size : {n, static_cast<uint16_t>(n > 8 ? n - 7 : n)}) {
        const auto decode = [&](auto run) {
          MemorySource source(file.data(), file.size());
          std::vector<uint16_t> read_buffer(READ_CHUNK_WORDS), out(size + 1u);
          CollectingSink sink(size);
          run(source, PlaneWords(read_buffer.data()), PlaneWords(out.data()), size, sink);
          return sink.planes;
        };
        const auto reference = decode(DecodePlanesReference);
        for (CodecPath path : AvailablePaths()) {
          EXPECT_EQ(decode([path](ByteSource& s, PlaneWords r, PlaneWords p, uint16_t z,
                                  PlaneSink& k) { return DecodePlanesBy(path, s, r, p, z, k); }),
                    reference)
              << NameOf(path) << " n " << n << " size " << size;
          auto bytes = std::make_unique<uint8_t[]>(file.size());
          std::copy(file.begin(), file.end(), bytes.get());
          std::vector<uint16_t> out(size + 1u);
          CollectingSink sink(size);
          DecodeImageInMemoryBy(path, bytes.get(), file.size(), PlaneWords(out.data()), size, sink);
          EXPECT_EQ(sink.planes, reference)
              << NameOf(path) << " in memory, n " << n << " size " << size;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kra::test

namespace kra::test {
namespace {

// A whole file's every prefix, down to none: the palette block cut, a lone byte after it, a
// mark whose count is missing, a stream that stops inside a plane.
TEST(DecoderAgreement, EveryPrefixOfAFile) {
  Words stream;
  for (unsigned i = 0; i < 200; ++i) stream.push_back(static_cast<uint16_t>(0x4000 + i));
  stream.insert(stream.end(), {16009, 40, 0x1234, 16008, 7, 9999, 16008, 3, 9999, 9999, 9999});
  const std::vector<uint8_t> file = FileOf(stream);
  for (size_t size = 0; size <= file.size(); ++size) {
    SCOPED_TRACE(::testing::Message() << "size " << size);
    ExpectSameDecode(std::vector<uint8_t>(file.begin(), file.begin() + size), EGA_PLANE_WORDS, 0,
                     0xFFFF);
  }
}

// The fixed-size stores write ahead of the words they store. When the data ends inside a
// plane, the block-wise paths leave zeros after the words that plane got, never words made
// up from the stream, so a caller that shows the unfinished plane shows only what the file
// gave.
TEST(DecoderAgreement, AnUnfinishedPlaneEndsInZeros) {
  Words stream;
  for (unsigned i = 0; i < 300; ++i) stream.push_back(static_cast<uint16_t>(0x4000 + i));
  stream.insert(stream.end(), {16008, 20});
  for (unsigned i = 0; i < 300; ++i) stream.push_back(static_cast<uint16_t>(0x5000 + i));
  const std::vector<uint8_t> file = FileOf(stream);
  const uint16_t n = EGA_PLANE_WORDS;
  Words expected(stream.begin(), stream.begin() + 300);
  expected.insert(expected.end(), 20, 0xFFFF);
  expected.insert(expected.end(), stream.begin() + 302, stream.end());
  expected.resize(n, 0x0000);
  for (CodecPath path : AvailablePaths()) {
    SCOPED_TRACE(NameOf(path));
    for (bool in_memory : {false, true}) {
      Words plane(n + 1u, 0xBEEF);
      CollectingSink sink(n);
      DecodeReport r;
      if (in_memory) {
        r = DecodeImageInMemoryBy(path, file.data(), file.size(), PlaneWords(plane.data()), n,
                                  sink);
      } else {
        MemorySource source(file.data(), file.size());
        Words read_buffer(READ_CHUNK_WORDS);
        r = DecodePlanesBy(path, source, PlaneWords(read_buffer.data()), PlaneWords(plane.data()),
                           n, sink);
      }
      EXPECT_EQ(r.status, DecodeStatus::ENDED_EARLY);
      EXPECT_EQ(r.planes_done, 0);
      EXPECT_EQ(Words(plane.begin(), plane.begin() + n), expected) << "in memory " << in_memory;
      EXPECT_EQ(plane[n], 0xBEEF);
    }
  }
}

}  // namespace
}  // namespace kra::test
