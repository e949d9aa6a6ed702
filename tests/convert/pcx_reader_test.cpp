// SPDX-License-Identifier: MIT
// The PCX reader against netpbm's writer and reader, and against small hand-made files for the
// items netpbm never writes.
#include <gtest/gtest.h>

#include "convert_fixture.h"

namespace kra::test {
namespace {


// A hand-made PCX file: the 128-byte header with `palette` at byte 16 and `data` after it.
std::vector<uint8_t> HandPcx(const std::vector<uint8_t>& data,
                             const std::vector<uint8_t>& palette = {}) {
  std::vector<uint8_t> file(128, 0);
  file[0] = 0x0A;
  file[1] = 5;
  file[2] = 1;
  file[3] = 1;
  file[65] = 4;
  file[66] = 80;
  for (size_t i = 0; i < palette.size() && i < 48; ++i) file[16 + i] = palette[i];
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// Loads `file` as PIC.PCX onto the cleared graphics screen.
void Load(Machine& m, const std::vector<uint8_t>& file) {
  WriteBytes(m.File("PIC.PCX"), file);
  m.ClearedGraphicsScreen();
  std::string name = "PIC.PCX";
  PCXLOAD(*m.converter, kra::Text{static_cast<uint16_t>(name.size()), name.data()});
}

// A picture in which every plane and every line differ, with long runs, single bytes and
// the value C0h, so that a plane or line swap, a lost run or a misread count shows.
Picture TestPicture() {
  Picture p;
  p.colour.assign(static_cast<size_t>(p.width) * p.height, 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      int c;
      if (y < 40) c = (x / 32) % 16;                 // colour bars: long runs in every plane
      else if (y < 80) c = (x * 7 + y * 3) % 16;     // noise: no runs
      else if (y < 120) c = ((x / 8) % 2) ? 0 : 15;  // byte-wide stripes
      else c = ((x / 40 + y / 25) % 2) ? 12 : (x / 2 + y) % 16;
      p.At(x, y) = static_cast<uint8_t>(c);
    }
  // Distinct palette entries, levels all over the range.
  const uint8_t levels[4] = {0, 85, 170, 255};
  for (int c = 0; c < 16; ++c) {
    p.palette[c][0] = levels[c & 3];
    p.palette[c][1] = levels[(c >> 2) & 3];
    p.palette[c][2] = levels[(c + (c >> 2)) & 3];
  }
  return p;
}

TEST(PcxReader, DrawsWhatNetpbmDecodesFromTheSameFile) {
  Machine m;
  Picture picture = TestPicture();
  WritePcxWithNetpbm(picture, m.File("PIC.PCX"));
  Rgb24Image reference = DecodePcxWithNetpbm(m.File("PIC.PCX"));
  ASSERT_EQ(reference.width, 640);
  ASSERT_EQ(reference.height, 350);
  // The header palette, as netpbm wrote it, says which colour number each pixel must have.
  std::vector<uint8_t> file = ReadBytes(m.File("PIC.PCX"));
  Load(m, file);
  int wrong = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      uint8_t c = m.adapter->PixelAt(x, y);
      uint32_t rgb = static_cast<uint32_t>(file[16 + 3 * c]) << 16 | file[17 + 3 * c] << 8 |
                     file[18 + 3 * c];
      if (rgb != reference.pixels[static_cast<size_t>(y) * 640 + x] && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " shows colour " << int(c);
    }
  EXPECT_EQ(wrong, 0);
  // A complete 350-line picture ends with plane 0 selected and nothing below the screen.
  EXPECT_EQ(m.adapter->MapMask(), 1);
  for (int k = 0; k < 4; ++k)
    for (size_t o = 28000; o < 65536; ++o) ASSERT_EQ(m.adapter->Plane(k)[o], 0) << k << " " << o;
}

TEST(PcxReader, PaletteLevelsBecomeRegisterBits) {
  // Entries: the worked values, then each level boundary on red, green and blue in turn.
  const std::vector<uint8_t> palette = {0,   0,   0,   0,   0,   170, 170, 85, 0,  85,  85,  85,
                                        255, 255, 85,  255, 255, 255, 63,  63, 63, 64,  0,   0,
                                        0,   127, 0,   0,   0,   128, 191, 0,  0,  0,   192, 0,
                                        0,   0,   192, 128, 64,  255, 1,   2,  3,  254, 253, 252};
  const uint8_t expected[16] = {0x00, 0x01, 0x14, 0x38, 0x3E, 0x3F, 0x00, 0x20,
                                0x10, 0x01, 0x04, 0x12, 0x09, 0x1D, 0x00, 0x3F};
  Machine m;
  Load(m, HandPcx({}, palette));
  for (int k = 0; k < 16; ++k) EXPECT_EQ(m.adapter->PaletteRegister(k), expected[k]) << k;
}

TEST(PcxReader, FileShorterThanItsPaletteGivesBlackEntries) {
  Machine m;
  // 16 header bytes and two palette entries and a half: entry 2's blue and the rest are missing.
  std::vector<uint8_t> file(16, 0);
  for (uint8_t b : {255, 255, 255, 0, 0, 170, 170, 85}) file.push_back(b);
  Load(m, file);
  EXPECT_EQ(m.adapter->PaletteRegister(0), 0x3F);
  EXPECT_EQ(m.adapter->PaletteRegister(1), 0x01);
  EXPECT_EQ(m.adapter->PaletteRegister(2), 0x04 | 0x10);
  for (int k = 3; k < 16; ++k) EXPECT_EQ(m.adapter->PaletteRegister(k), 0) << k;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(m.adapter->Plane(k)[0], 0);
}

// Where a byte is expected after loading hand-made data.
struct Stored {
  int plane;
  uint32_t offset;
  uint8_t value;
};

struct DataCase {
  const char* name;
  std::vector<uint8_t> data;
  std::vector<Stored> expected;  // checked bytes; every other byte of the planes stays as it was
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class PcxData : public ::testing::TestWithParam<DataCase> {};

TEST_P(PcxData, StoresExactlyTheseBytes) {
  const DataCase& c = GetParam();
  Machine m;
  m.ClearedGraphicsScreen();
  WriteBytes(m.File("PIC.PCX"), HandPcx(c.data));
  // Poison behind the picture: a byte that the reader stores where it should not shows, and
  // so does a zero it stores (it must store none).
  for (int k = 0; k < 4; ++k)
    for (size_t o = 0; o < 65536; ++o) m.adapter->MutablePlane(k)[o] = 0x5A;
  std::string name = "PIC.PCX";
  PCXLOAD(*m.converter, kra::Text{static_cast<uint16_t>(name.size()), name.data()});
  std::vector<std::vector<uint8_t>> want(4, std::vector<uint8_t>(65536, 0x5A));
  for (const Stored& s : c.expected) want[s.plane][s.offset] = s.value;
  for (int k = 0; k < 4; ++k)
    for (size_t o = 0; o < 65536; ++o)
      ASSERT_EQ(int(m.adapter->Plane(k)[o]), int(want[k][o])) << "plane " << k << " offset " << o;
}

// `n` bytes of `value` from `offset` of `plane`.
std::vector<Stored> Span(int plane, uint32_t offset, int n, uint8_t value) {
  std::vector<Stored> s;
  for (int i = 0; i < n; ++i) s.push_back({plane, offset + i, value});
  return s;
}
std::vector<Stored> Join(std::vector<std::vector<Stored>> parts) {
  std::vector<Stored> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Items that move the position by `n` bytes storing nothing: runs of zero.
std::vector<uint8_t> Skip(int n) {
  std::vector<uint8_t> d;
  while (n > 0) {
    int k = n > 63 ? 63 : n;
    d.push_back(static_cast<uint8_t>(0xC0 + k));
    d.push_back(0);
    n -= k;
  }
  return d;
}
std::vector<uint8_t> Cat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Items, PcxData,
    ::testing::Values(
        DataCase{"c0_is_a_data_byte", {0xC0, 0x11}, {{0, 0, 0xC0}, {0, 1, 0x11}}},
        DataCase{"c1_c0_is_one_c0", {0xC1, 0xC0, 0x22}, {{0, 0, 0xC0}, {0, 1, 0x22}}},
        // At column 78, C5h FFh: columns 78 and 79, then columns 0 to 2 of the next plane line.
        DataCase{"run_carries_into_next_plane", Cat({Skip(78), {0xC5, 0xFF, 0x33}}),
                 Join({Span(0, 78, 2, 0xFF), Span(1, 0, 3, 0xFF), {{1, 3, 0x33}}})},
        // After plane 3 the next plane line is plane 0 of the next line.
        DataCase{"run_carries_into_next_line", Cat({Skip(3 * 80 + 78), {0xC5, 0x77, 0x44}}),
                 Join({Span(3, 78, 2, 0x77), Span(0, 80, 3, 0x77), {{0, 83, 0x44}}})},
        DataCase{"run_ends_at_column_80", Cat({Skip(75), {0xC5, 0x66, 0x55}}),
                 Join({Span(0, 75, 5, 0x66), {{1, 0, 0x55}}})},
        // FFh 00h stores nothing and moves 63 bytes; at column 64 that reaches the next plane.
        DataCase{"zero_runs_move_the_position",
                 {0xFF, 0x00, 0x07, 0xFF, 0x00, 0x09},
                 {{0, 63, 0x07}, {1, 47, 0x09}}},
        // The last item is complete: one more pass handles a 0 byte and stores nothing.
        DataCase{"ends_on_a_complete_item",
                 {0x12, 0xC3, 0x34},
                 Join({{{0, 0, 0x12}}, Span(0, 1, 3, 0x34)})},
        // A run whose data byte is missing is a run of 0: nothing stored.
        DataCase{"ends_inside_a_run", {0x12, 0xC5}, {{0, 0, 0x12}}},
        DataCase{"header_only", {}, {}},
        // Line 819 starts at offset 65520: its bytes 16 on wrap to the start of each plane.
        DataCase{"lines_below_the_screen_wrap", Cat({Skip(819 * 320), {0xD0, 0xAB, 0xC2, 0xCD}}),
                 Join({Span(0, 65520, 16, 0xAB), Span(0, 0, 2, 0xCD)})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kra::test
