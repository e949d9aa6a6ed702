// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "codec_test_support.h"

namespace kra::test {
namespace {

using Words = std::vector<uint16_t>;

class RoundTrip : public ::testing::TestWithParam<uint16_t> {};

// Encode four planes, put them in a file, decode it: each plane comes back as the encoder left
// it in its buffer, which is the original with the mark values replaced.
TEST_P(RoundTrip, DecodesWhatWasEncoded) {
  const uint16_t n = GetParam();
  std::mt19937 rng(n);
  for (int file_number = 0; file_number < 150; ++file_number) {
    Words originals[4];
    Words stream;
    for (int k = 0; k < 4; ++k) {
      originals[k] = StructuredPlane(rng, n);
      Words buffer = originals[k];
      const Encoded e = Encode(buffer);
      ASSERT_TRUE(e.guards_intact);
      ASSERT_LE(e.stream.size(), n + 1u);
      ASSERT_EQ(buffer, Substituted(originals[k]));
      stream.insert(stream.end(), e.stream.begin(), e.stream.end());
    }
    const Decoded d = Decode(FileOf(stream), n);
    ASSERT_EQ(d.report.status, DecodeStatus::COMPLETE) << "file " << file_number;
    ASSERT_EQ(d.report.byte_offset, PALETTE_BLOCK_BYTES + 2 * stream.size());
    ASSERT_EQ(d.planes.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(d.planes[k], Substituted(originals[k])) << "file " << file_number << " plane " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PlaneSizes, RoundTrip, ::testing::Values(EGA_PLANE_WORDS, VGA_PLANE_WORDS),
                         [](const auto& i) { return i.param == EGA_PLANE_WORDS ? "ega" : "vga"; });

}  // namespace
}  // namespace kra::test
