// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "codec_test_support.h"

namespace kra::test {
namespace {

using Words = std::vector<uint16_t>;

// `count` distinct literals from `base`; with a base of 4000h to 7000h none is 0000h, FFFFh or
// a mark.
Words Lit(size_t count, uint16_t base = 0x4000) {
  Words w(count);
  for (size_t i = 0; i < count; ++i) w[i] = static_cast<uint16_t>(base + (i & 0x0FFF));
  return w;
}
Words Repeat(size_t count, uint16_t value) { return Words(count, value); }
// `head` followed by zeros up to `n` words.
Words Plane(const Words& head, size_t n = EGA_PLANE_WORDS) {
  Words p = head;
  p.resize(n, 0x0000);
  return p;
}
const Words END = {9999};
// `count` zero runs of length 0: stream words that store nothing.
Words EmptyRuns(size_t count) {
  Words w;
  for (size_t i = 0; i < count; ++i) w.insert(w.end(), {16009, 0});
  return w;
}
const Words THREE_ENDS = {9999, 9999, 9999};

// Stale read-buffer words that hold the end mark: a decoder that scanned words the last read
// did not deliver would finish planes from them.
constexpr uint16_t STALE_END_MARKS = 9999;

TEST(PlaneDecoder, AllZeroFileGivesFourZeroPlanes) {
  const auto file = FileOf({9999, 9999, 9999, 9999});
  ASSERT_EQ(file.size(), 56u);
  const Decoded d = Decode(file, EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, DecodeStatus::COMPLETE);
  EXPECT_EQ(d.report.planes_done, 4);
  EXPECT_EQ(d.report.byte_offset, 56u);
  EXPECT_EQ(d.numbers, (Words{0, 1, 2, 3}));
  for (const auto& plane : d.planes) EXPECT_EQ(plane, Plane({}));
  EXPECT_EQ(d.reads, 1u);
  EXPECT_TRUE(d.guards_intact);
}

// The plane buffer is shared by the planes and never cleared: each plane's stream and zero fill
// must cover it, whatever the plane before left there.
TEST(PlaneDecoder, EachPlaneGetsItsOwnStream) {
  const auto file = FileOf({0x1111, 0x1112, 9999, 16008, 3, 9999, 0x0000, 0x2222, 9999, 9999});
  const Decoded d = Decode(file, EGA_PLANE_WORDS);
  ASSERT_EQ(d.planes.size(), 4u);
  EXPECT_EQ(d.planes[0], Plane({0x1111, 0x1112}));
  EXPECT_EQ(d.planes[1], Plane({0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(d.planes[2], Plane({0x0000, 0x2222}));
  EXPECT_EQ(d.planes[3], Plane({}));
}

// Exactly 14000 words before the end mark: nothing is filled, and the spare word 14001 keeps
// what it held. One word short: the fill is that one word.
TEST(PlaneDecoder, FillCoversExactlyTheRestOfThePlane) {
  const auto file = FileOf(Concat({Lit(EGA_PLANE_WORDS - 3),
                                   {16009, 3},
                                   END,
                                   Lit(EGA_PLANE_WORDS),
                                   END,
                                   Lit(EGA_PLANE_WORDS - 1),
                                   END,
                                   END}));
  const Decoded d = Decode(file, EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, DecodeStatus::COMPLETE);
  ASSERT_EQ(d.planes.size(), 4u);
  EXPECT_EQ(d.planes[0], Concat({Lit(EGA_PLANE_WORDS - 3), {0, 0, 0}}));
  EXPECT_EQ(d.planes[1], Lit(EGA_PLANE_WORDS));
  EXPECT_EQ(d.planes[2], Concat({Lit(EGA_PLANE_WORDS - 1), {0}}));
  EXPECT_EQ(d.spare_slot, 0xBEEF);
  EXPECT_TRUE(d.guards_intact);
}

// Marks and literals at the end of the first chunk (read-buffer words 8191 and 8192, counted
// from 1), where a run's count may lie in the next chunk.
struct ChunkEdgeCase {
  const char* name;
  Words stream;
  Words plane0, plane1;
};
void PrintTo(const ChunkEdgeCase& c, std::ostream* os) { *os << c.name; }
class ChunkEdge : public ::testing::TestWithParam<ChunkEdgeCase> {};

TEST_P(ChunkEdge, DecodesAcrossTheChunkBoundary) {
  const auto& c = GetParam();
  const Decoded d = Decode(FileOf(c.stream), EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, DecodeStatus::COMPLETE);
  ASSERT_EQ(d.planes.size(), 4u);
  EXPECT_EQ(d.planes[0], c.plane0);
  EXPECT_EQ(d.planes[1], c.plane1);
  EXPECT_EQ(d.reads, 2u);
  EXPECT_TRUE(d.guards_intact);
}

INSTANTIATE_TEST_SUITE_P(
    Boundary, ChunkEdge,
    ::testing::Values(
        ChunkEdgeCase{"ones_mark_at_8191", Concat({Lit(8190), {16008, 5, 0x2222}, END, THREE_ENDS}),
                      Plane(Concat({Lit(8190), Repeat(5, 0xFFFF), {0x2222}})), Plane({})},
        ChunkEdgeCase{"ones_mark_at_8192", Concat({Lit(8191), {16008, 5, 0x2222}, END, THREE_ENDS}),
                      Plane(Concat({Lit(8191), Repeat(5, 0xFFFF), {0x2222}})), Plane({})},
        ChunkEdgeCase{"zero_mark_at_8192", Concat({Lit(8191), {16009, 5, 0x2222}, END, THREE_ENDS}),
                      Plane(Concat({Lit(8191), Repeat(5, 0x0000), {0x2222}})), Plane({})},
        // 4095 empty runs put the mark at word 8192 while the plane holds one word; its count,
        // 9999 at the next chunk's word 1, is a count and not an end mark.
        ChunkEdgeCase{"count_equal_to_end_mark_across",
                      Concat({{0x3333}, EmptyRuns(4095), {16008, 9999, 0x2222}, END, THREE_ENDS}),
                      Plane(Concat({{0x3333}, Repeat(9999, 0xFFFF), {0x2222}})), Plane({})},
        ChunkEdgeCase{"literal_at_8192", Concat({Lit(8192), {0x2222}, END, THREE_ENDS}),
                      Plane(Concat({Lit(8192), {0x2222}})), Plane({})},
        ChunkEdgeCase{"end_mark_at_8192", Concat({Lit(8191), END, {0x2222}, END, {9999, 9999}}),
                      Plane(Lit(8191)), Plane({0x2222})}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(PlaneDecoder, LongestFileIsReadInSevenChunks) {
  Words stream;
  Words planes[4];
  for (uint16_t k = 0; k < 4; ++k) {
    planes[k] = Lit(EGA_PLANE_WORDS, static_cast<uint16_t>(0x4000 + 0x1000 * k));
    stream = Concat({stream, planes[k], END});
  }
  const auto file = FileOf(stream);
  ASSERT_EQ(file.size(), EGA_MAX_FILE_BYTES);
  const Decoded d = Decode(file, EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, DecodeStatus::COMPLETE);
  EXPECT_EQ(d.report.byte_offset, EGA_MAX_FILE_BYTES);
  ASSERT_EQ(d.planes.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(d.planes[k], planes[k]) << "plane " << k;
  // 112008 stream bytes: six whole chunks and one of 13704 bytes.
  EXPECT_EQ(d.reads, 7u);
}

// Streams that end exactly at a chunk's end finish at the fourth end mark: no look-ahead and
// no read after it, whatever follows.
TEST(PlaneDecoder, StopsAtTheFourthEndMarkWithoutReadingOn) {
  const Words streams = Concat({Lit(READ_CHUNK_WORDS - 4), {9999, 9999, 9999, 9999}});
  const Words trailing = {16009, 5, 0x1234, 9999, 16008};
  for (const Words& after : {Words{}, trailing, Lit(9000)}) {
    const auto file = FileOf(Concat({streams, after}));
    MemorySource source(file.data(), file.size());
    const Decoded d = Decode(file, EGA_PLANE_WORDS, 0x7777, 0xBEEF, &source);
    EXPECT_EQ(d.report.status, DecodeStatus::COMPLETE);
    EXPECT_EQ(d.report.byte_offset, PALETTE_BLOCK_BYTES + READ_CHUNK_BYTES);
    EXPECT_EQ(d.reads, 1u);
    EXPECT_EQ(d.look_aheads, 1u);
    EXPECT_EQ(source.Position(), PALETTE_BLOCK_BYTES + READ_CHUNK_BYTES);
    ASSERT_EQ(d.planes.size(), 4u);
    EXPECT_EQ(d.planes[0], Plane(Lit(READ_CHUNK_WORDS - 4)));
  }
}

TEST(PlaneDecoder, IgnoresBytesAfterTheFourthEndMark) {
  auto file = FileOf({0x1111, 9999, 9999, 9999, 9999, 16009, 5, 0x1234, 9999});
  file.push_back(0x0F);
  const Decoded d = Decode(file, EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, DecodeStatus::COMPLETE);
  EXPECT_EQ(d.report.byte_offset, 58u);
  ASSERT_EQ(d.planes.size(), 4u);
  EXPECT_EQ(d.planes[0], Plane({0x1111}));
  EXPECT_EQ(d.planes[3], Plane({}));
}

// A count is only a number: equal to a mark it neither ends the plane nor starts a run, and 0
// stores nothing. Decoded with the VGA plane size so that the large counts fit.
struct CountCase {
  const char* name;
  uint16_t mark;
  uint16_t count;
  uint16_t run_word;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
class CountWord : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountWord, IsOnlyACount) {
  const auto& c = GetParam();
  const Decoded d =
      Decode(FileOf(Concat({{c.mark, c.count, 0x1234}, END, THREE_ENDS})), VGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, DecodeStatus::COMPLETE);
  ASSERT_EQ(d.planes.size(), 4u);
  EXPECT_EQ(d.planes[0], Plane(Concat({Repeat(c.count, c.run_word), {0x1234}}), VGA_PLANE_WORDS));
  EXPECT_EQ(d.planes[1], Plane({}, VGA_PLANE_WORDS));
}

INSTANTIATE_TEST_SUITE_P(Counts, CountWord,
                         ::testing::Values(CountCase{"ones_9999", 16008, 9999, 0xFFFF},
                                           CountCase{"ones_16008", 16008, 16008, 0xFFFF},
                                           CountCase{"ones_16009", 16008, 16009, 0xFFFF},
                                           CountCase{"zero_16008", 16009, 16008, 0x0000},
                                           CountCase{"ones_0", 16008, 0, 0xFFFF},
                                           CountCase{"zero_0", 16009, 0, 0x0000}),
                         [](const auto& i) { return std::string(i.param.name); });

// Files that end before their fourth end mark. The read buffer starts full of end marks, so
// any word taken from beyond what was read would finish a plane; then full of FFFFh, so that a
// count taken from there would overflow the plane.
struct EarlyEndCase {
  const char* name;
  std::vector<uint8_t> file;
  uint16_t planes_done;
  uint32_t byte_offset;
  unsigned reads;
};
void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }
class EarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

TEST_P(EarlyEnd, StopsWithThePlanesFinished) {
  const auto& c = GetParam();
  for (uint16_t stale : {STALE_END_MARKS, uint16_t{0xFFFF}}) {
    const Decoded d = Decode(c.file, EGA_PLANE_WORDS, stale);
    EXPECT_EQ(d.report.status, DecodeStatus::ENDED_EARLY) << stale;
    EXPECT_EQ(d.report.planes_done, c.planes_done) << stale;
    EXPECT_EQ(d.planes.size(), c.planes_done) << stale;
    EXPECT_EQ(d.report.byte_offset, c.byte_offset) << stale;
    EXPECT_EQ(d.reads, c.reads) << stale;
    EXPECT_TRUE(d.guards_intact) << stale;
  }
}

std::vector<uint8_t> WithByte(std::vector<uint8_t> file, uint8_t b) {
  file.push_back(b);
  return file;
}
std::vector<uint8_t> PaletteOnly(size_t size) {
  auto file = FileOf({});
  file.resize(size);
  return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, EarlyEnd,
    ::testing::Values(
        EarlyEndCase{"palette_only", PaletteOnly(48), 0, 48, 0},
        EarlyEndCase{"shorter_than_palette", PaletteOnly(20), 0, 48, 0},
        EarlyEndCase{"three_end_marks", FileOf(THREE_ENDS), 3, 54, 1},
        // 0Fh over a stale 27h would read as an end mark.
        EarlyEndCase{"odd_trailing_byte", WithByte(FileOf(THREE_ENDS), 0x0F), 3, 54, 1},
        EarlyEndCase{"mark_without_count", FileOf({9999, 16009}), 1, 52, 1},
        // The count read after a whole chunk finds nothing: no byte is left to ask for.
        EarlyEndCase{"mark_at_8192_then_nothing", FileOf(Concat({{9999}, Lit(8190), {16008}})), 1,
                     48 + 16384, 1},
        EarlyEndCase{"mark_at_8192_then_odd_byte",
                     WithByte(FileOf(Concat({{9999}, Lit(8190), {16008}})), 0x05), 1, 48 + 16384,
                     2},
        EarlyEndCase{"ends_at_chunk_end", FileOf(Concat({Lit(100), END, Lit(8091)})), 1, 48 + 16384,
                     1}),
    [](const auto& i) { return std::string(i.param.name); });

// A read that delivers less than asked: only what arrived is data, and decoding ends there,
// even when the last word that arrived is a run mark whose count the file does hold.
TEST(PlaneDecoder, ShortReadEndsTheDecode) {
  const auto file =
      FileOf(Concat({{0x1111}, END, Lit(47), {16009, 3}, Lit(8950), END, Lit(9000), END, END}));
  struct Case {
    unsigned read_number;
    uint16_t limit;
    uint16_t planes_done;
    uint32_t byte_offset;
  };
  for (const Case& c : {Case{0, 100, 1, 148}, Case{0, 101, 1, 148}, Case{0, 98, 1, 146},
                        Case{0, 0, 0, 48}, Case{1, 2000, 2, 48 + 16384 + 2000}}) {
    MemorySource source(file.data(), file.size());
    source.LimitRead(c.read_number, c.limit);
    const Decoded d = Decode(file, EGA_PLANE_WORDS, STALE_END_MARKS, 0xBEEF, &source);
    EXPECT_EQ(d.report.status, DecodeStatus::ENDED_EARLY) << c.limit;
    EXPECT_EQ(d.report.planes_done, c.planes_done) << c.limit;
    EXPECT_EQ(d.report.byte_offset, c.byte_offset) << c.limit;
    EXPECT_EQ(d.reads, c.read_number + 1) << c.limit;
  }
}

// Streams that give more words than the plane holds: the plane is clipped at word n, the rest
// of its stream is dropped up to its end mark, and the planes after it decode as usual.
TEST(PlaneDecoder, VgaFileReadAsEgaOverflowsWithoutDamage) {
  const Words vga0 = Lit(VGA_PLANE_WORDS);
  const auto file = FileOf(Concat({vga0, END, {0x2222}, END, {16008, 14005}, END, {0x4444}, END}));
  const Decoded d = Decode(file, EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, DecodeStatus::PLANE_OVERFLOW);
  EXPECT_EQ(d.report.damaged_plane, 0);
  EXPECT_EQ(d.report.byte_offset, 48u + 2 * EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.end_offset, file.size());
  EXPECT_EQ(d.report.planes_done, 4);
  ASSERT_EQ(d.planes.size(), 4u);
  EXPECT_EQ(d.planes[0], Words(vga0.begin(), vga0.begin() + EGA_PLANE_WORDS));
  EXPECT_EQ(d.planes[1], Plane({0x2222}));
  EXPECT_EQ(d.planes[2], Repeat(EGA_PLANE_WORDS, 0xFFFF));
  EXPECT_EQ(d.planes[3], Plane({0x4444}));
  EXPECT_EQ(d.spare_slot, 0xBEEF);
  EXPECT_TRUE(d.guards_intact);
}

struct FitCase {
  const char* name;
  Words plane0_stream;  // without its end mark
  DecodeStatus status;
  uint32_t byte_offset;
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }
class PlaneFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(PlaneFit, ReportsTheFirstWordThatDidNotFit) {
  const auto& c = GetParam();
  const Decoded d =
      Decode(FileOf(Concat({c.plane0_stream, END, {0x2222}, END, {9999, 9999}})), EGA_PLANE_WORDS);
  EXPECT_EQ(d.report.status, c.status);
  EXPECT_EQ(d.report.byte_offset, c.byte_offset);
  ASSERT_EQ(d.planes.size(), 4u);
  EXPECT_EQ(d.planes[1], Plane({0x2222}));
  EXPECT_EQ(d.spare_slot, 0xBEEF);
  EXPECT_TRUE(d.guards_intact);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PlaneFit,
    ::testing::Values(FitCase{"run_fills_to_the_end", Concat({Lit(10), {16008, 13990}}),
                              DecodeStatus::COMPLETE, 48 + 2 * 17},
                      FitCase{"run_one_past", Concat({Lit(10), {16008, 13991}}),
                              DecodeStatus::PLANE_OVERFLOW, 48 + 20},
                      FitCase{"empty_run_at_full_plane", Concat({Lit(EGA_PLANE_WORDS), {16009, 0}}),
                              DecodeStatus::COMPLETE, 48 + 2 * (EGA_PLANE_WORDS + 7)},
                      FitCase{"literal_after_full_run",
                              {16008, 14000, 0x5555, 16009, 65535},
                              DecodeStatus::PLANE_OVERFLOW,
                              48 + 4},
                      FitCase{"largest_count", {16009, 65535}, DecodeStatus::PLANE_OVERFLOW, 48}),
    [](const auto& i) { return std::string(i.param.name); });

// The first damage is the one reported, even when the file then ends early.
TEST(PlaneDecoder, FirstDamageWins) {
  const Decoded d =
      Decode(FileOf({9999, 16009, 14001, 9999, 0x1234}), EGA_PLANE_WORDS, STALE_END_MARKS);
  EXPECT_EQ(d.report.status, DecodeStatus::PLANE_OVERFLOW);
  EXPECT_EQ(d.report.damaged_plane, 1);
  EXPECT_EQ(d.report.byte_offset, 50u);
  EXPECT_EQ(d.report.planes_done, 2);
  EXPECT_EQ(d.report.end_offset, 58u);
}

}  // namespace
}  // namespace kra::test
