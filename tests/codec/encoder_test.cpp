// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codec_test_support.h"

namespace kra::test {
namespace {

// Pins the plane encoder's output word for word, and in places byte for byte, against streams
// written out by hand. Each test builds a plane, runs Encode on it and compares the resulting
// stream. Encode also changes the plane it is given, so tests that need the input afterwards copy
// it first. In these streams 16009 and a count stand for a run of 0000h, 16008 and a count for a
// run of FFFFh, and 9999 ends the plane. BytesOf lays words out low byte first, so 16009 (3E89h)
// becomes 89h 3Eh.
std::vector<uint8_t> BytesOf(const std::vector<uint16_t>& words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    bytes.push_back(static_cast<uint8_t>(w >> 8));
  }
  return bytes;
}

// The format's own worked example: 25 words, the rest of the EGA plane zero.
TEST(PlaneEncoder, FormatWorkedExample) {
  auto plane = PlaneOf(EGA_PLANE_WORDS, 0x0000,
                       {0x0000, 0x0000, 0x0000, 0x0000, 0x1234, 0x1234, 0xFFFF, 0xFFFF, 0x3E89,
                        0x0000, 0x0000, 0xFFFF, 0xFFFF, 0xFFFF, 0x270F, 0x0505, 0x0000, 0xFFFF,
                        0xFFFF, 0xFFFF, 0xFFFF, 0x0000, 0x0000, 0x0000, 0x0007});
  // Taken before encoding, because Encode writes its substitutes into the plane itself.
  const auto original = plane;
  const Encoded e = Encode(plane);

  // The word that closes a run is written as a literal and does not count towards the next run. So
  // the four FFFFh after the lone 0000h become one literal FFFFh and then 16008, 3, while the
  // three FFFFh after two zeros stay literals, since only two remain once the first has closed the
  // zero run. The zeros after 0007h reach the plane's end and are dropped.
  const std::vector<uint16_t> expected = {
      16009, 4,      0x1234, 0x1234, 0xFFFF, 0xFFFF, 16007,  0x0000, 0x0000, 0xFFFF, 0xFFFF, 0xFFFF,
      9998,  0x0505, 0x0000, 0xFFFF, 16008,  3,      0x0000, 0x0000, 0x0000, 0x0007, 9999};
  EXPECT_EQ(e.stream, expected);
  const std::vector<uint8_t> bytes = {0x89, 0x3E, 0x04, 0x00, 0x34, 0x12, 0x34, 0x12, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0x87, 0x3E, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0x0E, 0x27, 0x05, 0x05, 0x00, 0x00,
                                      0xFF, 0xFF, 0x88, 0x3E, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x07, 0x00, 0x0F, 0x27};
  EXPECT_EQ(BytesOf(e.stream), bytes);
  EXPECT_TRUE(e.guards_intact);

  // Only words 9 and 15 change in the plane buffer.
  auto substituted = original;
  substituted[8] = 16007;
  substituted[14] = 9998;
  EXPECT_EQ(plane, substituted);
}

// The encoder's step-by-step example: 14 words, then zeros to the end.
TEST(PlaneEncoder, StepByStepExample) {
  auto plane = PlaneOf(EGA_PLANE_WORDS, 0x0000,
                       {0x0000, 0x0000, 0x0000, 0x1234, 0xFFFF, 0x0000, 0x0000, 0xFFFF, 0xFFFF,
                        0xFFFF, 0xFFFF, 0x0000, 0x3E88, 0xFFFF});
  const Encoded e = Encode(plane);
  // The last FFFFh opens a run of ones, which the first trailing zero closes. That zero is
  // therefore written as a literal, and only the zeros behind it vanish into the end mark.
  const std::vector<uint16_t> expected = {16009, 3, 0x1234, 0xFFFF, 0x0000, 0x0000, 0xFFFF,
                                          16008, 3, 0x0000, 16007,  0xFFFF, 0x0000, 9999};
  EXPECT_EQ(e.stream, expected);
  // 3E88h is 16008, the mark for a run of ones, so as picture data it has to give way to 16007.
  EXPECT_EQ(plane[12], 16007);
}

// Whole planes of one kind, both sizes, given as the bytes that reach the file.
struct WholePlaneCase {
  const char* name;
  uint16_t n;
  uint16_t fill;
  std::vector<uint8_t> bytes;
};
// googletest finds this overload by the argument's type and prints the case's name in failure
// messages instead of its raw contents.
void PrintTo(const WholePlaneCase& c, std::ostream* os) { *os << c.name; }
class WholePlane : public ::testing::TestWithParam<WholePlaneCase> {};

TEST_P(WholePlane, CodesToTheKnownBytes) {
  auto plane = PlaneOf(GetParam().n, GetParam().fill);
  const Encoded e = Encode(plane);
  EXPECT_EQ(BytesOf(e.stream), GetParam().bytes);
  EXPECT_TRUE(e.guards_intact);
}

// A plane of zeros needs no run at all, just the end mark 9999 (0Fh 27h). Ones are not implied by
// the end mark, so they need a count of the whole plane: B0h 36h is 36B0h, 14000 words for EGA,
// and 00h 4Bh is 4B00h, 19200 for VGA.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WholePlane,
    ::testing::Values(
        WholePlaneCase{"ega_zero", EGA_PLANE_WORDS, 0x0000, {0x0F, 0x27}},
        WholePlaneCase{"vga_zero", VGA_PLANE_WORDS, 0x0000, {0x0F, 0x27}},
        WholePlaneCase{"ega_ones", EGA_PLANE_WORDS, 0xFFFF, {0x88, 0x3E, 0xB0, 0x36, 0x0F, 0x27}},
        WholePlaneCase{"vga_ones", VGA_PLANE_WORDS, 0xFFFF, {0x88, 0x3E, 0x00, 0x4B, 0x0F, 0x27}}),
    [](const auto& i) { return std::string(i.param.name); });

// The longest streams: every plane word a literal, so the coded buffer is filled to its last
// slot and not one word past it.
struct FullStreamCase {
  // Also becomes part of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  uint16_t n;
  uint16_t a, b;  // plane words alternate a, b, a, ...
};
void PrintTo(const FullStreamCase& c, std::ostream* os) { *os << c.name; }
class FullStream : public ::testing::TestWithParam<FullStreamCase> {};

TEST_P(FullStream, FillsTheCodedBufferExactly) {
  const auto& c = GetParam();
  std::vector<uint16_t> plane(c.n);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = i % 2 ? c.b : c.a;
  const auto original = plane;
  const Encoded e = Encode(plane);
  // An assertion that stops the test, because the lines below take end() - 1 and back(), which
  // need a stream that is not empty. The extra word is the end mark.
  ASSERT_EQ(e.stream.size(), c.n + 1u);
  EXPECT_TRUE(e.guards_intact);
  EXPECT_EQ(std::vector<uint16_t>(e.stream.begin(), e.stream.end() - 1), original);
  EXPECT_EQ(e.stream.back(), 9999);
}

// Equal neighbours such as 5, 5 form no run, and 00FFh and FF00h must not be taken for run words
// because of one matching byte. In the alternating ones and zeros each run is one word long, and
// the final 0000h survives because it closes a run of ones.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FullStream,
    ::testing::Values(FullStreamCase{"ega_same", EGA_PLANE_WORDS, 5, 5},
                      FullStreamCase{"vga_same", VGA_PLANE_WORDS, 5, 5},
                      FullStreamCase{"ega_alternating", EGA_PLANE_WORDS, 0x00FF, 0xFF00},
                      FullStreamCase{"vga_ones_zero", VGA_PLANE_WORDS, 0xFFFF, 0x0000}),
    [](const auto& i) { return std::string(i.param.name); });

// How a plane ends: the words before the ones shown are 0007h, each a literal.
struct EndCase {
  const char* name;
  std::vector<uint16_t> last_words;
  std::vector<uint16_t> stream_end;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
class PlaneEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(PlaneEnd, EndsItsStreamAsSpecified) {
  const auto& c = GetParam();
  // The literals fill whatever the case leaves over, so its words always end exactly at the
  // plane's last word: two last words leave 13998 literals.
  const size_t head = EGA_PLANE_WORDS - c.last_words.size();
  std::vector<uint16_t> plane(head, 0x0007);
  plane.insert(plane.end(), c.last_words.begin(), c.last_words.end());
  const Encoded e = Encode(plane);
  std::vector<uint16_t> expected(head, 0x0007);
  expected.insert(expected.end(), c.stream_end.begin(), c.stream_end.end());
  EXPECT_EQ(e.stream, expected);
}

// At the plane's end a run of two ones is already coded, as 16008, 2, though between literals it
// takes three. After a zero run the first FFFFh closes that run, which leaves a single one, so
// both stay literals. Trailing zeros after ones keep just their first word.
INSTANTIATE_TEST_SUITE_P(
    Endings, PlaneEnd,
    ::testing::Values(
        EndCase{"lone_ones_after_literal", {0x1234, 0xFFFF}, {0x1234, 0xFFFF, 9999}},
        EndCase{"ones_pair", {0x1234, 0xFFFF, 0xFFFF}, {0x1234, 16008, 2, 9999}},
        EndCase{"ones_triple", {0x1234, 0xFFFF, 0xFFFF, 0xFFFF}, {0x1234, 16008, 3, 9999}},
        EndCase{"ones_pair_after_zero_run",
                {0, 0, 0, 0, 0, 0xFFFF, 0xFFFF},
                {16009, 5, 0xFFFF, 0xFFFF, 9999}},
        EndCase{"zeros_after_ones_pair", {0xFFFF, 0xFFFF, 0, 0, 0}, {0xFFFF, 0xFFFF, 0x0000, 9999}},
        // Not in the table: an FFFFh that closes a zero run at the last word has F = 0.
        EndCase{"ones_closing_zero_run_at_end", {0, 0, 0, 0xFFFF}, {16009, 3, 0xFFFF, 9999}},
        EndCase{"mark_value_last", {0x3E89}, {16007, 9999}}),
    [](const auto& i) { return std::string(i.param.name); });

// Runs between literals 0100h: the threshold at 3, and counts that equal a mark.
struct RunCase {
  const char* name;
  uint16_t run_word;
  uint16_t length;
  // Ends with the literal 0100h that closes the run.
  std::vector<uint16_t> coded_run;  // what stands between the two literals
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
class RunBetweenLiterals : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunBetweenLiterals, CodesAsSpecified) {
  const auto& c = GetParam();
  // The VGA size is needed here: the longest run, 16009 words, would not fit in an EGA plane of
  // 14000.
  std::vector<uint16_t> plane(VGA_PLANE_WORDS, 0x0100);
  for (uint16_t i = 0; i < c.length; ++i) plane[1 + i] = c.run_word;
  const Encoded e = Encode(plane);
  std::vector<uint16_t> expected = {0x0100};
  expected.insert(expected.end(), c.coded_run.begin(), c.coded_run.end());
  // Two literals are already accounted for, the one before the run and the one closing coded_run.
  // For a run of 3 that leaves 19200 - 2 - 3 = 19195.
  expected.insert(expected.end(), VGA_PLANE_WORDS - 2u - c.length, 0x0100);
  expected.push_back(9999);
  EXPECT_EQ(e.stream, expected);
}

// A count is written as it is, even when it equals 9999, 16008 or 16009. Substituting it as if it
// were picture data would change the run's length.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunBetweenLiterals,
    ::testing::Values(RunCase{"zero_1", 0x0000, 1, {0x0000, 0x0100}},
                      RunCase{"zero_2", 0x0000, 2, {0x0000, 0x0000, 0x0100}},
                      RunCase{"zero_3", 0x0000, 3, {16009, 3, 0x0100}},
                      RunCase{"zero_9999", 0x0000, 9999, {16009, 9999, 0x0100}},
                      RunCase{"ones_1", 0xFFFF, 1, {0xFFFF, 0x0100}},
                      RunCase{"ones_2", 0xFFFF, 2, {0xFFFF, 0xFFFF, 0x0100}},
                      RunCase{"ones_3", 0xFFFF, 3, {16008, 3, 0x0100}},
                      RunCase{"zero_16008", 0x0000, 16008, {16009, 16008, 0x0100}},
                      RunCase{"ones_16009", 0xFFFF, 16009, {16008, 16009, 0x0100}},
                      // Other values are never run-coded.
                      RunCase{"other_4", 0x1111, 4, {0x1111, 0x1111, 0x1111, 0x1111, 0x0100}}),
    [](const auto& i) { return std::string(i.param.name); });

// Word 1 opens a run at once: it is compared with itself.
TEST(PlaneEncoder, FirstWordOpensARun) {
  // Takes the plane by value, so that Encode has a buffer of its own to change. The count must not
  // exceed the stream's length, which the many 0100h literals ensure.
  const auto head = [](std::vector<uint16_t> plane, size_t count) {
    const auto stream = Encode(plane).stream;
    return std::vector<uint16_t>(stream.begin(), stream.begin() + count);
  };
  using Words = std::vector<uint16_t>;
  EXPECT_EQ(head(PlaneOf(EGA_PLANE_WORDS, 0x0100, {0xFFFF, 0xFFFF, 0xFFFF}), 3),
            (Words{16008, 3, 0x0100}));
  EXPECT_EQ(head(PlaneOf(EGA_PLANE_WORDS, 0x0100, {0xFFFF}), 2), (Words{0xFFFF, 0x0100}));
  EXPECT_EQ(head(PlaneOf(EGA_PLANE_WORDS, 0x0100, {0, 0, 0, 0}), 3), (Words{16009, 4, 0x0100}));
  EXPECT_EQ(head(PlaneOf(EGA_PLANE_WORDS, 0x0100, {0}), 2), (Words{0x0000, 0x0100}));
}

// Mark values are replaced in the caller's buffer; the substitutes themselves and the values
// next to them pass unchanged.
TEST(PlaneEncoder, SubstitutesMarkValuesInPlace) {
  auto plane = PlaneOf(16, 0x0100, {16009, 16008, 9999, 16007, 9998, 16010, 10000, 16006, 9997});
  const Encoded e = Encode(plane);
  // Both run marks become 16007 and the end mark becomes 9998, so the decoder cannot tell them
  // from genuine 16007 and 9998 words: the coding loses that difference.
  const std::vector<uint16_t> after = {16007, 16007, 9998, 16007, 9998, 16010, 10000, 16006, 9997};
  EXPECT_EQ(std::vector<uint16_t>(plane.begin(), plane.begin() + 9), after);
  EXPECT_EQ(std::vector<uint16_t>(e.stream.begin(), e.stream.begin() + 9), after);
  // No word here belongs to a run, so 16 literals and the end mark make 17.
  EXPECT_EQ(e.stream.size(), 17u);
}

}  // namespace
}  // namespace kra::test
