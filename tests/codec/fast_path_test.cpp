// The host's block-wise encoder and decoder against the one-pass reference: the same stream
// and substitutions for every plane, the same planes, hand-overs and report for every file,
// damaged ones included.
#include <gtest/gtest.h>

#include <random>

#include "codec_test_support.h"

namespace kra::test {
namespace {

using Words = std::vector<uint16_t>;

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
    const EncoderRun fast = RunEncoder(plane, EncodePlane);
    const EncoderRun reference = RunEncoder(plane, EncodePlaneReference);
    ASSERT_EQ(fast.k, reference.k) << "plane " << t;
    ASSERT_EQ(fast.coded, reference.coded) << "plane " << t;
    ASSERT_EQ(fast.plane, reference.plane) << "plane " << t;
    ASSERT_TRUE(fast.guards_intact);
  }
}

INSTANTIATE_TEST_SUITE_P(PlaneSizes, EncoderAgreement,
                         ::testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 13, EGA_PLANE_WORDS,
                                           VGA_PLANE_WORDS));

template <typename Decoder>
Decoded RunDecoder(const std::vector<uint8_t>& file, uint16_t n, unsigned limited_read,
                   uint16_t limit, Decoder decode) {
  MemorySource source(file.data(), file.size());
  if (limit != 0xFFFF) source.LimitRead(limited_read, limit);
  GuardedWords read_buffer(READ_CHUNK_WORDS, 0x270F), plane(n + 1u, 0xBEEF);
  CollectingSink sink(n);
  const DecodeReport r = decode(source, read_buffer.Words(), plane.Words(), n, sink);
  return {r, sink.numbers, sink.planes, read_buffer.GuardsIntact() && plane.GuardsIntact(),
          plane[n], source.Reads(), source.LookAheads()};
}

void ExpectSameReport(const DecodeReport& a, const DecodeReport& b) {
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.planes_done, b.planes_done);
  EXPECT_EQ(a.byte_offset, b.byte_offset);
  EXPECT_EQ(a.damaged_plane, b.damaged_plane);
  EXPECT_EQ(a.end_offset, b.end_offset);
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
      case 0: file.resize(PALETTE_BLOCK_BYTES + rng() % (file.size() - PALETTE_BLOCK_BYTES + 1)); break;
      case 1:
        for (int c = 0; c < 20; ++c) file[PALETTE_BLOCK_BYTES + rng() % (file.size() - PALETTE_BLOCK_BYTES)] = rng();
        break;
      case 2: {
        static constexpr uint16_t kMarks[] = {16008, 16009, 9999};
        const size_t at = PALETTE_BLOCK_BYTES + 2 * (rng() % stream.size());
        const uint16_t w = kMarks[rng() % 3];
        file.insert(file.begin() + at, {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
        break;
      }
      case 3: file.erase(file.begin() + PALETTE_BLOCK_BYTES + rng() % (file.size() - PALETTE_BLOCK_BYTES)); break;
      default: break;
    }
    const unsigned limited_read = rng() % 8;
    const uint16_t limit = t % 7 == 0 ? static_cast<uint16_t>(rng() % READ_CHUNK_BYTES) : 0xFFFF;
    for (uint16_t n : {EGA_PLANE_WORDS, VGA_PLANE_WORDS}) {
      SCOPED_TRACE(::testing::Message() << "file " << t << " n " << n);
      const Decoded fast = RunDecoder(file, n, limited_read, limit, DecodePlanes);
      const Decoded reference = RunDecoder(file, n, limited_read, limit, DecodePlanesReference);
      ExpectSameReport(fast.report, reference.report);
      EXPECT_EQ(fast.numbers, reference.numbers);
      ASSERT_EQ(fast.planes, reference.planes);
      EXPECT_EQ(fast.spare_slot, reference.spare_slot);
      EXPECT_EQ(fast.reads, reference.reads);
      EXPECT_TRUE(fast.guards_intact);
    }
  }
}

}  // namespace
}  // namespace kra::test
