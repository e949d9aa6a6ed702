// SPDX-License-Identifier: MIT
// The stream walk behind `kra info`, on small files built word by word from the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/image/image_file.h"

namespace kra::test {

using namespace kra::image;

namespace {

// A zero palette block followed by `words`, low byte first, then `extra` raw bytes.
std::vector<uint8_t> File(std::initializer_list<uint16_t> words,
                          std::initializer_list<uint8_t> extra = {}) {
  // The palette block takes 48 bytes, so word n of `words`, counted from 0, lies at byte offset 48
  // + 2n. The offsets expected in the tests below follow from this.
  std::vector<uint8_t> file(PALETTE_BLOCK_BYTES, 0);
  for (uint16_t w : words) {
    file.push_back(static_cast<uint8_t>(w & 0xFF));
    file.push_back(static_cast<uint8_t>(w >> 8));
  }
  // Raw bytes let a file end on half a word, which `words` alone cannot express.
  file.insert(file.end(), extra);
  return file;
}

constexpr uint16_t END = PLANE_END_MARK;
constexpr uint16_t ZEROS = ZERO_RUN_MARK;
constexpr uint16_t ONES = ONES_RUN_MARK;

// One file and what the walk must report for it. `plane` and `offset` are compared only for a
// damaged file, `trailing` only for a well-formed one, so the unused fields are just filled with
// 0.
struct DamageCase {
  // Also becomes the gtest name of the case, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  Variant variant;
  std::vector<uint8_t> file;
  Damage damage;
  // Counted from 0; -1 when the file ends inside the palette block, before any plane.
  int plane;
  uint32_t offset;
  uint32_t trailing;
};

// gtest finds this by argument-dependent lookup, so a failure shows the case's name instead of a
// dump of the struct's bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Walk : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Walk, FindsTheDamageAndWhereItIs) {
  const DamageCase& c = GetParam();
  const FileAnalysis a = AnalyzeImageFile(c.file, c.variant);
  EXPECT_EQ(a.damage, c.damage);
  // Bytes after the fourth end mark do not count as damage: that case expects NONE with 3 trailing
  // bytes.
  EXPECT_EQ(a.WellFormed(), c.damage == Damage::NONE);
  if (c.damage != Damage::NONE) {
    EXPECT_EQ(a.damage_plane, c.plane);
    EXPECT_EQ(a.damage_offset, c.offset);
    EXPECT_NE(DescribeDamage(a).find("byte offset " + std::to_string(c.offset)), std::string::npos)
        << DescribeDamage(a);
  } else {
    EXPECT_EQ(a.trailing_bytes, c.trailing);
    EXPECT_EQ(DescribeDamage(a), "");
  }
}

// A file that ends early is reported at its length: END, ZEROS gives 48 + 4 = 52. A lone byte is
// reported at its own offset, and an overflow at the word that causes it, which for a run is the
// mark and not the count: ONES, 14001 gives 48, not 50. In count_equal_to_end_mark the 9999 after
// ZEROS is a count. Read as an end mark, it would close plane 0 too soon and leave the last END as
// 2 trailing bytes, where 0 are expected.
INSTANTIATE_TEST_SUITE_P(
    Files, Walk,
    ::testing::Values(
        DamageCase{"all_zero_planes", Variant::EGA, File({END, END, END, END}), Damage::NONE, 0, 0,
                   0},
        DamageCase{"plane_exactly_full", Variant::EGA, File({ONES, 14000, END, END, END, END}),
                   Damage::NONE, 0, 0, 0},
        DamageCase{"count_equal_to_end_mark", Variant::EGA,
                   File({ZEROS, 9999, 0x0001, END, END, END, END}), Damage::NONE, 0, 0, 0},
        DamageCase{"bytes_after_fourth_end_mark", Variant::EGA,
                   File({END, END, END, END}, {1, 2, 3}), Damage::NONE, 0, 0, 3},
        DamageCase{"vga_full_plane", Variant::VGA, File({ONES, 19200, END, END, END, END}),
                   Damage::NONE, 0, 0, 0},
        DamageCase{"short_palette", Variant::EGA, std::vector<uint8_t>(20, 0),
                   Damage::SHORT_PALETTE, -1, 20, 0},
        DamageCase{"palette_only", Variant::EGA, File({}), Damage::ENDS_EARLY, 0, 48, 0},
        DamageCase{"three_end_marks", Variant::EGA, File({END, END, END}), Damage::ENDS_EARLY, 3,
                   54, 0},
        DamageCase{"ends_after_literal", Variant::EGA, File({0x0005}), Damage::ENDS_EARLY, 0, 50,
                   0},
        DamageCase{"run_mark_without_count", Variant::EGA, File({END, ZEROS}), Damage::ENDS_EARLY,
                   1, 52, 0},
        DamageCase{"odd_byte_in_stream", Variant::EGA, File({END, END}, {0x05}), Damage::ODD_BYTE,
                   2, 52, 0},
        DamageCase{"odd_byte_for_a_count", Variant::EGA, File({ONES}, {0x03}), Damage::ODD_BYTE, 0,
                   50, 0},
        DamageCase{"literal_past_plane_end", Variant::EGA,
                   File({END, ZEROS, 14000, 0x0001, END, END, END}), Damage::PLANE_OVERFLOW, 1, 54,
                   0},
        DamageCase{"run_past_plane_end", Variant::EGA, File({ONES, 14001, END, END, END, END}),
                   Damage::PLANE_OVERFLOW, 0, 48, 0},
        DamageCase{"vga_file_read_as_ega", Variant::EGA, File({ONES, 19200, END, END, END, END}),
                   Damage::PLANE_OVERFLOW, 0, 48, 0},
        // The overflow is found first; the walk goes on to the end mark and then runs out.
        DamageCase{"overflow_then_short", Variant::EGA, File({ONES, 14001, END}),
                   Damage::PLANE_OVERFLOW, 0, 48, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// 16007 and 9998 sit one below a mark and must count as literals, as must the single 0000h and
// FFFFh words outside runs.
TEST(Walk, CountsTheWordKindsOfEachPlane) {
  // Plane 0 is the coded plane of the format's worked example: 23 words giving 25 plane words.
  const FileAnalysis a = AnalyzeImageFile(
      File({ZEROS,  4,      0x1234, 0x1234, 0xFFFF, 0xFFFF, 16007, 0x0000, 0x0000, 0xFFFF,
            0xFFFF, 0xFFFF, 9998,   0x0505, 0x0000, 0xFFFF, ONES,  3,      0x0000, 0x0000,
            0x0000, 0x0007, END,    END,    ONES,   14000,  END,   0x0001, END}),
      Variant::EGA);
  ASSERT_TRUE(a.WellFormed());
  const PlaneStreamInfo& p0 = a.planes[0];
  EXPECT_EQ(p0.offset, 48u);
  // 18 literals, two runs of 2 words each (mark and count) and the end mark: 18 + 4 + 1 = 23.
  EXPECT_EQ(p0.words, 23u);
  EXPECT_EQ(p0.literals, 18u);
  EXPECT_EQ(p0.zero_runs, 1u);
  EXPECT_EQ(p0.ones_runs, 1u);
  // 18 literals + 4 zeros + 3 ones = 25; the end mark gives no plane word.
  EXPECT_EQ(p0.plane_words, 25u);
  EXPECT_EQ(a.planes[1].offset, 48u + 46u);
  EXPECT_EQ(a.planes[1].words, 1u);
  EXPECT_EQ(a.planes[2].words, 3u);
  EXPECT_EQ(a.planes[2].plane_words, 14000u);
  // Planes 0 to 2 take 23, 1 and 3 stream words, end marks included, so plane 3 starts at 48 + 54
  // = 102.
  EXPECT_EQ(a.planes[3].offset, 48u + 2u * (23 + 1 + 3));
  EXPECT_EQ(a.planes[3].literals, 1u);
}

TEST(Variant, ComesFromTheExtensionInAnyCase) {
  EXPECT_EQ(VariantFromPath("KRA1.KRA"), Variant::EGA);
  // The dot in the folder's name must not decide the variant.
  EXPECT_EQ(VariantFromPath("dir.kro/pic.Kra"), Variant::EGA);
  EXPECT_EQ(VariantFromPath("KRO1.kro"), Variant::VGA);
  EXPECT_EQ(VariantFromPath("a/b.KrO"), Variant::VGA);
  EXPECT_EQ(VariantFromPath("pic.png"), std::nullopt);
  EXPECT_EQ(VariantFromPath("pic.kra.png"), std::nullopt);
  // A name that is nothing but the extension gives no variant, with or without a folder before it.
  EXPECT_EQ(VariantFromPath(".kra"), std::nullopt);
  EXPECT_EQ(VariantFromPath("dir/.kra"), std::nullopt);
}

TEST(Decode, KeepsWhatAnUnfinishedPlaneGotOnZeros) {
  // Plane 0 full of FFFFh, plane 1 two literals and then the file ends: plane 1 must show its
  // two words and zeros, not the FFFFh left from plane 0.
  const Screen s = DecodeImageFile(File({ONES, 14000, END, 0x1111, 0x2222}), Variant::EGA);
  EXPECT_EQ(s.planes[0][13999], 0xFFFF);
  EXPECT_EQ(s.planes[1][0], 0x1111);
  EXPECT_EQ(s.planes[1][1], 0x2222);
  EXPECT_EQ(s.planes[1][2], 0x0000);
  EXPECT_EQ(s.planes[1][13999], 0x0000);
  // The file ends inside plane 1, so plane 2 is never reached and must be zeros too.
  EXPECT_EQ(s.planes[2][0], 0x0000);
}

// A screen decoded onto again, by a caller that keeps one: nothing of the file before shows,
// neither its palette block nor its planes, and the screen takes the new file's variant.
TEST(Decode, OntoAKeptScreenShowsOnlyTheNewFile) {
  // A full VGA file, then an EGA file cut in plane 1, then one too short for its palette block:
  // each gives the kept screen less to overwrite than the one before.
  const std::vector<std::vector<uint8_t>> files = {
      File({ONES, 19200, END, ONES, 19200, END, ONES, 19200, END, ONES, 19200, END}),
      File({ONES, 14000, END, 0x1111, 0x2222}), std::vector<uint8_t>(20, 0x3F)};
  Screen kept(Variant::VGA);
  for (const auto& file : files) {
    // Neither 2Ah nor BEEFh occurs in the files, so anything left over shows. Without the refill,
    // the first file's zero palette would pass for the second's.
    std::fill(kept.palette.begin(), kept.palette.end(), 0x2A);
    for (auto& plane : kept.planes) std::fill(plane.begin(), plane.end(), 0xBEEF);
    // Compares addresses, so `file` must stay a reference; a copy would make every file EGA.
    const Variant v = &file == &files[0] ? Variant::VGA : Variant::EGA;
    DecodeImageFile(file, v, kept);
    const Screen fresh = DecodeImageFile(file, v);
    EXPECT_EQ(kept.variant, v);
    EXPECT_EQ(kept.palette, fresh.palette);
    EXPECT_EQ(kept.planes, fresh.planes);
  }
}

}  // namespace
}  // namespace kra::test
