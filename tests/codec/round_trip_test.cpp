#include <gtest/gtest.h>

#include <random>

#include "codec_test_support.h"

namespace kra::test {
namespace {

using Words = std::vector<uint16_t>;

// Planes built from pieces that sit on the coding's edges: runs of 0000h and FFFFh of lengths
// around the mark threshold and around the mark values, the mark values themselves and their
// substitutes, alternations of the two run words and long repeats of other values.
Words StructuredPlane(std::mt19937& rng, uint16_t n) {
  static constexpr uint16_t kSpecial[] = {0x0000, 0xFFFF, 16007, 16008, 16009,
                                          9998,   9999,   0x0001, 0xFFFE, 0x8000};
  const auto pick = [&](uint32_t below) { return static_cast<uint32_t>(rng() % below); };
  const auto length = [&]() -> uint32_t {
    switch (pick(8)) {
      case 0: return 9997 + pick(5);
      case 1: return 16006 + pick(5);
      case 2: return pick(300);
      default: return pick(6);
    }
  };
  Words plane;
  while (plane.size() < n) {
    const uint32_t len = length();
    switch (pick(6)) {
      case 0: plane.insert(plane.end(), len, 0x0000); break;
      case 1: plane.insert(plane.end(), len, 0xFFFF); break;
      case 2: plane.insert(plane.end(), len, kSpecial[pick(10)]); break;
      case 3:
        for (uint32_t i = 0; i < len; ++i) plane.push_back(i % 2 ? 0xFFFF : 0x0000);
        break;
      case 4:
        for (uint32_t i = 0; i < len; ++i) plane.push_back(static_cast<uint16_t>(rng()));
        break;
      default: plane.push_back(kSpecial[pick(10)]); break;
    }
  }
  plane.resize(n);
  return plane;
}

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

INSTANTIATE_TEST_SUITE_P(PlaneSizes, RoundTrip,
                         ::testing::Values(EGA_PLANE_WORDS, VGA_PLANE_WORDS),
                         [](const auto& i) { return i.param == EGA_PLANE_WORDS ? "ega" : "vga"; });

}  // namespace
}  // namespace kra::test
