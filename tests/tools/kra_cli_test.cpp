// SPDX-License-Identifier: MIT
// The kra program end to end: the built binary run on files made here, its outputs read back
// with libpng and with netpbm's independent PNG reader and writer.
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tools/image/image_file.h"

namespace kra::test {

using namespace kra::image;

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A zero palette block (or `palette`) followed by `words`, low byte first.
std::vector<uint8_t> File(std::initializer_list<uint16_t> words,
                          std::vector<uint8_t> palette = std::vector<uint8_t>(48, 0)) {
  std::vector<uint8_t> file = palette;
  for (uint16_t w : words) {
    file.push_back(static_cast<uint8_t>(w & 0xFF));
    file.push_back(static_cast<uint8_t>(w >> 8));
  }
  return file;
}

constexpr uint16_t END = 9999;
constexpr uint16_t ZEROS = 16009;
constexpr uint16_t ONES = 16008;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
  const uint8_t* At(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

class Kra : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_ / name; }

  Result Run(const std::string& args, const std::string& env = "") const {
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    const std::string command = "cd " + Quote(dir_) + " && " + env + " " + Quote(KRA_BINARY) + " " +
                                args + " >" + Quote(out) + " 2>" + Quote(err);
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadText(out);
    r.err = ReadText(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // The PNG's pixels as netpbm reads them.
  Picture Pixels(const std::string& png) const {
    const fs::path ppm = dir_ / ".pixels.ppm";
    const std::string command = "pngtopam " + Quote(Path(png)) + " >" + Quote(ppm);
    Picture p;
    if (std::system(command.c_str()) != 0) return p;
    p = ReadPpm(ppm);
    fs::remove(ppm);
    return p;
  }

  static Picture ReadPpm(const fs::path& ppm) {
    Picture p;
    const std::string data = ReadText(ppm);
    int maxval = 0, consumed = 0;
    if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &consumed) != 3 ||
        data.size() < consumed + 1 + 3u * p.width * p.height) {
      return Picture{};
    }
    p.rgb.assign(data.begin() + consumed + 1, data.end());
    return p;
  }

  // A PNG made by netpbm from a plain PPM or PGM text; `-force` keeps it RGB or grey.
  void NetpbmPng(const std::string& name, const std::string& pnm_text) const {
    const fs::path pnm = dir_ / ".in.pnm";
    std::ofstream(pnm) << pnm_text;
    const std::string command =
        "pnmtopng -force " + Quote(pnm) + " >" + Quote(Path(name)) + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove(pnm);
  }

  // Files in the folder other than the ones named: a failed run must leave none behind.
  std::vector<std::string> Others(std::initializer_list<std::string> expected) const {
    std::vector<std::string> extra;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      bool known = false;
      for (const auto& e : expected) known = known || e == name;
      if (!known) extra.push_back(name);
    }
    return extra;
  }

  TempFolder temp_folder_{"kra-cli"};
  const fs::path dir_ = temp_folder_.path();
};

// An indexed PNG written straight with libpng, optionally with the tool's palette chunk.
void IndexedPng(const fs::path& path, int width, int height, const std::vector<uint8_t>& indexes,
                const std::vector<png_color>& palette, const std::vector<uint8_t>* block) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_unknown_chunk chunk{};
  if (block) {
    static const png_byte name[5] = {'k', 'r', 'P', 'L', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, name, 1);
    std::memcpy(chunk.name, name, 5);
    chunk.data = const_cast<png_byte*>(block->data());
    chunk.size = block->size();
    chunk.location = PNG_HAVE_PLTE;
    png_set_unknown_chunks(png, info, &chunk, 1);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_byte*>(&indexes[static_cast<size_t>(y) * width]));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct PngFacts {
  int colour_type = -1, bit_depth = 0, palette_entries = 0;
  bool has_palette_chunk = false;
  uint8_t first_index = 0xFF;
};

int KeepChunk(png_structp png, png_unknown_chunkp chunk) {
  auto* facts = static_cast<PngFacts*>(png_get_user_chunk_ptr(png));
  if (std::memcmp(chunk->name, "krPL", 4) == 0 && chunk->size == 48)
    facts->has_palette_chunk = true;
  return 1;
}

PngFacts ReadFacts(const fs::path& path) {
  PngFacts facts;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return facts;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_read_user_chunk_fn(png, &facts, KeepChunk);
  png_read_info(png, info);
  facts.colour_type = png_get_color_type(png, info);
  facts.bit_depth = png_get_bit_depth(png, info);
  png_colorp entries;
  if (png_get_PLTE(png, info, &entries, &facts.palette_entries) != PNG_INFO_PLTE)
    facts.palette_entries = 0;
  png_set_packing(png);
  png_read_update_info(png, info);
  std::vector<png_byte> row(png_get_rowbytes(png, info));
  png_read_row(png, row.data(), nullptr);
  facts.first_index = row[0];
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return facts;
}

// --- the command line --------------------------------------------------------------------

TEST_F(Kra, UsageErrorsExitTwo) {
  WriteBytes(Path("pic.kra"), File({END, END, END, END}));
  WriteBytes(Path("pic.bin"), File({END, END, END, END}));
  for (const char* args :
       {"", "frobnicate", "info", "to-png pic.kra", "info pic.bin", "info missing.kra",
        "to-png missing.kra out.png", "from-png in.png out.bmp"}) {
    EXPECT_EQ(Run(args).status, 2) << args;
  }
  EXPECT_NE(Run("info pic.bin").err.find("must end in .kra (EGA) or .kro (VGA)"),
            std::string::npos);
  EXPECT_NE(Run("info missing.kra").err.find("cannot read missing.kra"), std::string::npos);
}

TEST_F(Kra, HelpAndVersion) {
  Result version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("kra ") + KRA_VERSION + "\n");
  Result help = Run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"info", "to-png", "from-png", "view"}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
    // Each command's own help says what it takes in.
    Result own = Run(std::string(command) + " --help");
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_NE(own.out.find("\nInput: "), std::string::npos) << command << ":\n" << own.out;
  }
  Result unknown = Run("frobnicate a.kra");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("kra: unknown command \"frobnicate\"; the commands are info, to-png,"),
            std::string::npos)
      << unknown.err;
}

// The forms that kra reads without its parser must mean what the parser makes of them: "--"
// sends the same arguments through it.
TEST_F(Kra, PlainFormsActAsTheParserReadsThem) {
  WriteBytes(Path("good.kra"), File({ZEROS, 4, 0x1234, ONES, 3, 0x0007, END, END, END, END}));
  WriteBytes(Path("cut.kra"), File({0x0080, END, 0x8000}));
  std::ofstream(Path("junk.png")) << "not a picture";
  const struct {
    std::string plain, parsed;
  } cases[] = {
      {"info good.kra", "info -- good.kra"},
      {"info good.kra --json", "info --json -- good.kra"},
      {"info --json cut.kra", "info --json -- cut.kra"},
      {"info missing.kra", "info -- missing.kra"},
      {"to-png good.kra @.png", "to-png -- good.kra @.png"},
      {"to-png cut.kra @.png", "to-png -- cut.kra @.png"},
      {"to-png good.kra @.kra", "to-png -- good.kra @.kra"},
      {"from-png plain-good.png @.kra", "from-png -- plain-good.png @.kra"},
      {"from-png junk.png @.kra", "from-png -- junk.png @.kra"},
  };
  // "@" stands for the output's name, which differs between the two runs.
  auto named = [](std::string args, const std::string& out) {
    const size_t at = args.find('@');
    return at == std::string::npos ? args : args.replace(at, 1, out);
  };
  ASSERT_EQ(Run("to-png good.kra plain-good.png").status, 0);
  for (const auto& c : cases) {
    const Result a = Run(named(c.plain, "one")), b = Run(named(c.parsed, "two"));
    EXPECT_EQ(a.status, b.status) << c.plain;
    EXPECT_EQ(a.out, b.out) << c.plain;
    std::string err = b.err;
    for (size_t at; (at = err.find("two.")) != std::string::npos;) err.replace(at, 4, "one.");
    EXPECT_EQ(a.err, err) << c.plain;
    for (const char* ext : {".png", ".kra"}) {
      const fs::path one = Path(std::string("one") + ext), two = Path(std::string("two") + ext);
      ASSERT_EQ(fs::exists(one), fs::exists(two)) << c.plain;
      if (fs::exists(one)) {
        EXPECT_EQ(ReadText(one), ReadText(two)) << c.plain;
      }
      fs::remove(one);
      fs::remove(two);
    }
  }
}

// --- info --------------------------------------------------------------------------------

TEST_F(Kra, InfoDescribesAWellFormedFile) {
  std::vector<uint8_t> palette(48, 0);
  palette[1] = 0x14;
  palette[16] = 0x2A;
  WriteBytes(Path("KRA1.KRA"),
             File({ZEROS, 4, 0x1234, ONES, 3, 0x0007, END, END, ONES, 14000, END, END}, palette));
  Result r = Run("info KRA1.KRA");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* line :
       {"variant: EGA, 640x350, 14000 words per plane\n", "size: 72 bytes\n",
        "palette registers 0-15: 00 14 00", "overscan register: 2A\n", "bytes 17-47: all zero\n",
        "plane 0: at byte offset 48, K = 7; 2 literals, 1 zero runs, 1 FFFFh runs; gives 9 of "
        "14000 words\n",
        "plane 2: at byte offset 64, K = 3; 0 literals, 0 zero runs, 1 FFFFh runs; gives "
        "14000 of 14000 words\n",
        "well-formed\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\nin:\n" << r.out;
  }
}

TEST_F(Kra, InfoLocatesDamageAndExitsOne) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* words;
  };
  std::vector<uint8_t> odd = File({END, END});
  odd.push_back(0x05);
  const Case cases[] = {
      {"short.kra", std::vector<uint8_t>(47, 0), "the file ends at byte offset 47, inside"},
      {"cut.kra", File({END, END, 0x0001}), "plane 2 ends at byte offset 54, before its end mark"},
      {"cutrun.kra", File({ZEROS}), "plane 0 ends at byte offset 50, between a run mark and"},
      {"odd.kra", odd, "plane 2 has a lone trailing byte at byte offset 52"},
      {"over.kra", File({END, ONES, 14001, END, END, END}),
       "plane 1 gives more than 14000 words: the stream word at byte offset 50"},
      {"vga.kra", File({ONES, 19200, END, END, END, END}), "plane 0 gives more than 14000 words"},
  };
  for (const Case& c : cases) {
    WriteBytes(Path(c.name), c.file);
    Result r = Run(std::string("info ") + c.name);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find(std::string("damaged: ") + c.words), std::string::npos) << c.name << ":\n"
                                                                                 << r.out;
  }
  // The same file as a VGA file is fine.
  WriteBytes(Path("vga.KRO"), File({ONES, 19200, END, END, END, END}));
  EXPECT_EQ(Run("info vga.KRO").status, 0);
}

TEST_F(Kra, InfoJsonSaysTheSame) {
  std::vector<uint8_t> palette(48, 0);
  palette[0] = 63;
  WriteBytes(Path("a.kro"), File({0x0005, 0x0006, END, END, END, END}, palette));
  Result r = Run("info --json a.kro");
  EXPECT_EQ(r.status, 0);
  for (const char* field :
       {"\"variant\": \"VGA\"", "\"height\": 480", "\"plane_words\": 19200", "\"file_bytes\": 60",
        "\"palette_block\": [63, 0, 0,", "\"well_formed\": true", "\"damage\": null",
        "{\"plane\": 0, \"reached\": true, \"complete\": true, \"offset\": 48, "
        "\"stream_words\": 3, \"literals\": 2, \"zero_runs\": 0, \"ones_runs\": 0, "
        "\"plane_words_given\": 2}"}) {
    EXPECT_NE(r.out.find(field), std::string::npos) << field << "\nin:\n" << r.out;
  }
  WriteBytes(Path("cut.kra"), File({END, 0x0001}));
  r = Run("info --json cut.kra");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"damage\": {\"kind\": \"ends_early\", \"plane\": 1, \"byte_offset\": 52"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"reached\": false"), std::string::npos);
}

// --- to-png ------------------------------------------------------------------------------

TEST_F(Kra, ToPngShowsEgaRegisterColours) {
  // Registers: 8 -> 38h grey, 9 -> 01h blue, 10 -> 14h brown. Plane 3 is all ones, so every
  // pixel is colour 8 or more; word 1 of plane 0 sets pixel 0 (colour 9), of plane 1 pixel 8
  // (colour 10).
  std::vector<uint8_t> palette(48, 0);
  palette[8] = 0x38;
  palette[9] = 0x01;
  palette[10] = 0x14;
  WriteBytes(Path("p.kra"), File({0x0080, END, 0x8000, END, END, ONES, 14000, END}, palette));
  Result r = Run("to-png p.kra p.png");
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture pic = Pixels("p.png");
  ASSERT_EQ(pic.width, 640);
  ASSERT_EQ(pic.height, 350);
  auto expect = [&](int x, int y, uint8_t red, uint8_t green, uint8_t blue) {
    const uint8_t* p = pic.At(x, y);
    EXPECT_EQ(p[0], red) << x << "," << y;
    EXPECT_EQ(p[1], green) << x << "," << y;
    EXPECT_EQ(p[2], blue) << x << "," << y;
  };
  expect(0, 0, 0x00, 0x00, 0xAA);
  expect(1, 0, 0x55, 0x55, 0x55);
  expect(8, 0, 0xAA, 0x55, 0x00);
  expect(9, 0, 0x55, 0x55, 0x55);
  expect(639, 349, 0x55, 0x55, 0x55);

  const PngFacts facts = ReadFacts(Path("p.png"));
  EXPECT_EQ(facts.colour_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(facts.palette_entries, 16);
  EXPECT_EQ(facts.bit_depth, 4);
  EXPECT_EQ(facts.first_index, 9);
  EXPECT_TRUE(facts.has_palette_chunk);
}

TEST_F(Kra, ToPngShowsVgaDacColours) {
  // DAC entry 9 = (63, 42, 1) -> (FFh, AAh, 04h); entry 0 = (21, 0, 32) -> (55h, 00h, 82h).
  std::vector<uint8_t> palette(48, 0);
  palette[0] = 21;
  palette[2] = 32;
  palette[27] = 63;
  palette[28] = 42;
  palette[29] = 1;
  WriteBytes(Path("KRO1.kro"), File({0x0080, END, END, END, 0x0080, END}, palette));
  ASSERT_EQ(Run("to-png KRO1.kro v.png").status, 0);
  const Picture pic = Pixels("v.png");
  ASSERT_EQ(pic.height, 480);
  EXPECT_EQ(std::vector<uint8_t>(pic.At(0, 0), pic.At(0, 0) + 3),
            (std::vector<uint8_t>{0xFF, 0xAA, 0x04}));
  EXPECT_EQ(std::vector<uint8_t>(pic.At(639, 479), pic.At(639, 479) + 3),
            (std::vector<uint8_t>{0x55, 0x00, 0x82}));
}

TEST_F(Kra, ToPngDrawsADamagedFileAsFarAsItGoes) {
  // Plane 0 complete (pixel 0 set); plane 1 cut after one literal that sets pixel 8.
  std::vector<uint8_t> palette(48, 0);
  palette[1] = 0x3F;
  palette[2] = 0x04;
  WriteBytes(Path("cut.kra"), File({0x0080, END, 0x8000}, palette));
  Result r = Run("to-png cut.kra cut.png");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("warning: cut.kra is damaged (plane 1 ends at byte offset 54"),
            std::string::npos)
      << r.err;
  const Picture pic = Pixels("cut.png");
  ASSERT_EQ(pic.height, 350);
  EXPECT_EQ(pic.At(0, 0)[0], 0xFF);  // colour 1, white
  EXPECT_EQ(pic.At(8, 0)[0], 0xAA);  // colour 2, red
  EXPECT_EQ(pic.At(1, 0)[0], 0x00);
}

TEST_F(Kra, ToPngDrawsManyFilesIntoAFolderAndGoesOnPastBadOnes) {
  // Blue ground (netpbm reads an all-grey picture as grey), colour 1 white.
  std::vector<uint8_t> palette(48, 0);
  palette[0] = 0x01;
  palette[1] = 0x3F;
  std::vector<uint8_t> dac(48, 0);
  dac[2] = 42;
  WriteBytes(Path("KRA1.KRA"), File({0x0080, END, END, END, END}, palette));
  WriteBytes(Path("KRO1.kro"), File({END, END, END, END}, dac));
  WriteBytes(Path("cut.kra"), File({0x0080, END, 0x8000}, palette));
  WriteBytes(Path("pic.bin"), File({END, END, END, END}));
  Result r = Run("to-png KRA1.KRA KRO1.kro cut.kra pic.bin missing.kra --out-dir out/png -j 3");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("kra: warning: cut.kra is damaged"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kra: pic.bin: the name must end in .kra"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kra: cannot read missing.kra"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kra: 5 files: 3 written to out/png (1 of them from a damaged file), 2 "
                       "failed\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "a progress bar off a terminal";
  const Picture ega = Pixels("out/png/KRA1.png"), vga = Pixels("out/png/KRO1.png"),
                cut = Pixels("out/png/cut.png");
  ASSERT_EQ(ega.height, 350);
  ASSERT_EQ(vga.height, 480);
  ASSERT_EQ(cut.height, 350);
  EXPECT_EQ(ega.At(0, 0)[0], 0xFF);
  EXPECT_EQ(cut.At(0, 0)[0], 0xFF);
  std::vector<std::string> written;
  for (const auto& e : fs::directory_iterator(Path("out/png")))
    written.push_back(e.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"KRA1.png", "KRO1.png", "cut.png"}));

  // All good: exit 0. Two inputs for one name: nothing is written, not even the folder.
  EXPECT_EQ(Run("to-png KRA1.KRA KRO1.kro --out-dir out/png").status, 0);
  r = Run("to-png KRA1.KRA sub/kra1.kra --out-dir fresh");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("KRA1.KRA and sub/kra1.kra would both be written as fresh/kra1.png"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(Path("fresh")));
}

TEST_F(Kra, ToPngShowsABarOnlyOnATerminal) {
  for (int i = 0; i < 3; ++i)
    WriteBytes(Path("p" + std::to_string(i) + ".kra"), File({END, END, END, END}));
  // script(1) gives the program a terminal for its output; off a terminal the bar's absence is
  // checked above.
  const std::string command =
      "script -qec " + Quote(Quote(KRA_BINARY) + " to-png p0.kra p1.kra p2.kra --out-dir o") +
      " /dev/null";
  const fs::path log = Path(".tty");
  ASSERT_EQ(std::system(("cd " + Quote(dir_) + " && " + command + " >" + Quote(log)).c_str()), 0);
  const std::string shown = ReadText(log);
  EXPECT_NE(shown.find("] 3/3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[Kkra: 3 files: 3 written to o"), std::string::npos) << shown;
}

TEST_F(Kra, NeverWritesOverWhatTheUserKeeps) {
  WriteBytes(Path("a.kra"), File({END, END, END, END}));
  WriteBytes(Path("b.KRO"), {'b'});
  const std::vector<uint8_t> kept = {'k', 'e', 'p', 't'};
  WriteBytes(Path("locked.png"), kept);
  fs::permissions(Path("locked.png"), fs::perms(0444));
  fs::create_symlink("a.kra", Path("same.png"));
  struct Case {
    const char* args;
    const char* message;
  };
  const Case cases[] = {
      {"to-png a.kra a.kra", "will not write a.kra: it is one of the inputs"},
      {"to-png a.kra same.png", "will not write same.png: it is one of the inputs"},
      {"to-png a.kra b.KRO", "will not write b.KRO: the name is that of an image file (.kro)"},
      {"to-png a.kra locked.png", "will not write locked.png: the file exists and is read-only"},
      {"from-png a.kra a.kra", "will not write a.kra: it is one of the inputs"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_EQ(ReadBytes(Path("a.kra")), File({END, END, END, END}));
  EXPECT_EQ(ReadBytes(Path("b.KRO")), std::vector<uint8_t>{'b'});
  EXPECT_EQ(ReadBytes(Path("locked.png")), kept);

  // An output that may be written keeps its bits; a link to it stays a link.
  WriteBytes(Path("mine.png"), kept);
  fs::permissions(Path("mine.png"), fs::perms(0600));
  fs::create_symlink("mine.png", Path("link.png"));
  ASSERT_EQ(Run("to-png a.kra link.png").status, 0);
  EXPECT_TRUE(fs::is_symlink(Path("link.png")));
  EXPECT_EQ(fs::status(Path("mine.png")).permissions(), fs::perms(0600));
  EXPECT_EQ(ReadFacts(Path("mine.png")).colour_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(Others({"a.kra", "b.KRO", "locked.png", "same.png", "mine.png", "link.png"}),
            std::vector<std::string>{});
}

// --- from-png ----------------------------------------------------------------------------

// A P3 picture of `width` x `height` whose pixel 0 is `first`, pixel 1 `second` and the rest
// `rest` (each "r g b").
std::string Ppm(int width, int height, const char* first, const char* second, const char* rest) {
  std::string text = "P3\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int i = 0; i < width * height; ++i) {
    text += i == 0 ? first : i == 1 ? second : rest;
    text += '\n';
  }
  return text;
}

TEST_F(Kra, FromPngNumbersRgbAndGreyColoursByFirstAppearance) {
  // Colour numbers: pixel 0 -> 0, pixel 1 -> 1, the rest -> 2. Plane 0 has only pixel 1 (byte
  // 0 = 40h); plane 1 every pixel from 2 on (byte 0 = 3Fh, then FFh to the end): words FF3Fh
  // and 13999 x FFFFh.
  const std::vector<uint16_t> planes = {0x0040, END, 0xFF3F, ONES, 13999, END, END, END};
  struct Case {
    const char* name;
    std::string pnm;
    std::vector<uint8_t> registers;
  };
  const Case cases[] = {
      {"rgb", Ppm(640, 350, "0 0 170", "255 255 255", "170 85 0"), {0x01, 0x3F, 0x14}},
      {"grey",
       "P2\n640 350\n255\n0\n255\n" +
           [] {
             std::string s;
             for (int i = 2; i < 640 * 350; ++i) s += "85\n";
             return s;
           }(),
       {0x00, 0x3F, 0x38}},
  };
  for (const Case& c : cases) {
    NetpbmPng(std::string(c.name) + ".png", c.pnm);
    Result r = Run(std::string("from-png ") + c.name + ".png " + c.name + ".KRA");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    std::vector<uint8_t> want(48, 0);
    std::copy(c.registers.begin(), c.registers.end(), want.begin());
    for (uint16_t w : planes) {
      want.push_back(static_cast<uint8_t>(w & 0xFF));
      want.push_back(static_cast<uint8_t>(w >> 8));
    }
    EXPECT_EQ(ReadBytes(Path(std::string(c.name) + ".KRA")), want) << c.name;
  }
}

TEST_F(Kra, FromPngVgaDacIsEachByteShiftedRight) {
  NetpbmPng("v.png", Ppm(640, 480, "255 4 3", "170 85 0", "0 0 0"));
  ASSERT_EQ(Run("from-png v.png v.kro").status, 0);
  const std::vector<uint8_t> file = ReadBytes(Path("v.kro"));
  ASSERT_GE(file.size(), 48u);
  const std::vector<uint8_t> want = {63, 1, 0, 42, 21, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 9), want);
}

TEST_F(Kra, FromPngIndexedUsesIndexesAndTheChunkOnlyWhenItStillFits) {
  std::vector<uint8_t> indexes(640 * 350, 0);
  indexes[0] = 1;
  // Palette entry 1 is white; the chunk's register 1 (3Fh) gives white too, and its overscan
  // is 2Ah, which colours alone cannot give back.
  std::vector<png_color> palette(16, png_color{0, 0, 0});
  palette[1] = {255, 255, 255};
  std::vector<uint8_t> block(48, 0);
  block[1] = 0x3F;
  block[16] = 0x2A;
  IndexedPng(Path("kept.png"), 640, 350, indexes, palette, &block);
  ASSERT_EQ(Run("from-png kept.png kept.kra").status, 0);
  std::vector<uint8_t> kept = ReadBytes(Path("kept.kra"));
  ASSERT_GE(kept.size(), 52u);
  EXPECT_EQ(kept[1], 0x3F);
  EXPECT_EQ(kept[16], 0x2A);
  EXPECT_EQ(kept[48], 0x80);  // pixel 0 is colour 1: plane 0 word 1 = 0080h
  EXPECT_EQ(kept[49], 0x00);

  // Entry 1 changed to red after the chunk was made: the block is built from the colours.
  palette[1] = {170, 0, 0};
  IndexedPng(Path("changed.png"), 640, 350, indexes, palette, &block);
  ASSERT_EQ(Run("from-png changed.png changed.kra").status, 0);
  std::vector<uint8_t> changed = ReadBytes(Path("changed.kra"));
  ASSERT_GE(changed.size(), 48u);
  EXPECT_EQ(changed[1], 0x04);
  EXPECT_EQ(changed[16], 0x00);

  // A short palette leaves the missing colour numbers black; index 16 is no colour number.
  IndexedPng(Path("short.png"), 640, 350, indexes, {{0, 0, 0}, {0, 0, 255}}, nullptr);
  ASSERT_EQ(Run("from-png short.png short.kra").status, 0);
  EXPECT_EQ(ReadBytes(Path("short.kra"))[1], 0x09);
  indexes[5] = 16;
  IndexedPng(Path("big.png"), 640, 350, indexes, std::vector<png_color>(17, png_color{}), nullptr);
  Result r = Run("from-png big.png big.kra");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("palette index 16"), std::string::npos) << r.err;
}

TEST_F(Kra, FromPngRefusesWhatCannotBeAScreenAndKeepsTheOldFile) {
  std::string seventeen = "P3\n640 350\n255\n";
  for (int i = 0; i < 640 * 350; ++i) seventeen += std::to_string(i % 17) + " 0 0\n";
  NetpbmPng("many.png", seventeen);
  NetpbmPng("small.png", Ppm(640, 349, "0 0 0", "0 0 0", "0 0 0"));
  NetpbmPng("vga.png", Ppm(640, 480, "0 0 0", "0 0 0", "0 0 0"));
  std::ofstream(Path("text.png")) << "this is not a picture\n";
  std::vector<uint8_t> cut = ReadBytes(Path("vga.png"));
  cut.resize(cut.size() / 2);
  WriteBytes(Path("cut.png"), cut);

  struct Case {
    const char* in;
    const char* message;
  };
  const Case cases[] = {
      {"many.png", "more than 16 colours"},
      {"small.png", "640x349, not 640x350"},
      {"vga.png", "640x480, not 640x350"},
      {"text.png", "not a PNG file"},
      {"cut.png", "not 640x350"},  // refused on its size before its data
      {"missing.png", "cannot read missing.png"},
  };
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteBytes(Path("out.kra"), old);
  for (const Case& c : cases) {
    Result r = Run(std::string("from-png ") + c.in + " out.kra");
    EXPECT_EQ(r.status, 1) << c.in;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.in << ": " << r.err;
    EXPECT_EQ(ReadBytes(Path("out.kra")), old) << c.in;
  }
  // A truncated picture of the right size fails in its data.
  Result r = Run("from-png cut.png out.kro");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(Path("out.kro")));
  EXPECT_EQ(Others({"many.png", "small.png", "vga.png", "text.png", "cut.png", "out.kra"}),
            std::vector<std::string>{});
}

// --- round trip --------------------------------------------------------------------------

// A screen with something of every kind in each plane, different in each plane so a swap
// shows: runs of zeros and ones of many lengths, mark values, and mixed words.
Screen Busy(Variant variant, const PaletteBlock& palette) {
  Screen s(variant);
  s.palette = palette;
  uint32_t seed = 12345;
  for (int k = 0; k < 4; ++k) {
    auto& plane = s.planes[k];
    size_t i = 0;
    while (i < plane.size()) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t pick = (seed >> 16) % 6;
      const size_t length = 1 + (seed >> 8) % (pick < 2 ? 90 : 4);
      for (size_t m = 0; m < length && i < plane.size(); ++m, ++i) {
        switch (pick) {
          case 0: plane[i] = 0x0000; break;
          case 1: plane[i] = 0xFFFF; break;
          case 2: plane[i] = static_cast<uint16_t>(0x3E87 + m % 3); break;  // 16007, 16008, 16009
          case 3: plane[i] = static_cast<uint16_t>(9998 + m % 2); break;
          default: plane[i] = static_cast<uint16_t>((seed >> 4) + k); break;
        }
      }
    }
  }
  // The last lines are left as the encoder likes best: zeros in plane 0, ones in plane 3.
  for (size_t i = s.planes[0].size() - 400; i < s.planes[0].size(); ++i) {
    s.planes[0][i] = 0;
    s.planes[3][i] = 0xFFFF;
  }
  return s;
}

TEST_F(Kra, RoundTripGivesBackEveryFileOurEncoderWrites) {
  PaletteBlock ega{};
  for (int k = 0; k < 16; ++k) ega[k] = static_cast<uint8_t>((k * 13) & 0x3F);
  ega[16] = 0x15;
  PaletteBlock vga{};
  for (int k = 0; k < 48; ++k) vga[k] = static_cast<uint8_t>((k * 29) & 0x3F);
  struct Case {
    const char* name;
    Screen screen;
  };
  const Case cases[] = {
      {"busy.kra", Busy(Variant::EGA, ega)},
      {"black.kra", Busy(Variant::EGA, PaletteBlock{})},  // an EGA grab: registers unreadable
      {"empty.kra", Screen(Variant::EGA)},
      {"busy.kro", Busy(Variant::VGA, vga)},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = EncodeImageFile(c.screen);
    WriteBytes(Path(c.name), file);
    ASSERT_EQ(Run(std::string("info ") + c.name).status, 0) << c.name;
    ASSERT_EQ(Run(std::string("to-png ") + c.name + " mid.png").status, 0) << c.name;
    const std::string back = std::string("back") + (c.name + std::strlen(c.name) - 4);
    Result r = Run("from-png mid.png " + back);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(ReadBytes(Path(back)), file) << c.name;
  }
}

// --- view --------------------------------------------------------------------------------

TEST_F(Kra, ViewWithoutADisplaySaysSo) {
  WriteBytes(Path("a.kra"), File({END, END, END, END}));
  Result r = Run("view a.kra", "SDL_VIDEODRIVER=dummy");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("cannot open a window"), std::string::npos) << r.err;
  // As a user without a display runs it, and with a display that is not there: one line of
  // ours, none of the display libraries'. (Under LeakSanitizer the D-Bus library that SDL
  // starts leaves allocations at exit that are none of ours.)
  for (const char* env : {"env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER",
                          "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11",
                          "env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:97"}) {
    r = Run("view a.kra", std::string(env) + " ASAN_OPTIONS=detect_leaks=0");
    EXPECT_EQ(r.status, 2) << env;
    EXPECT_EQ(r.err.rfind("kra: cannot open a window: no display", 0), 0u) << env << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << env << ": " << r.err;
  }
}


// Starts `argv` in the background with `env` added, its output going to `output` (or nowhere)
// and, when `fd3` is given, that descriptor open as descriptor 3; returns its process id.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& output = "/dev/null", int fd3 = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(out, 2);
    if (fd3 >= 0) dup2(fd3, 3);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for `pid` to end; its exit status, or -1 if it is still running.
int WaitFor(pid_t pid, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) return WIFEXITED(raw) ? WEXITSTATUS(raw) : -2;
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (WaitFor(pid, 5) == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The first line of `command`'s output, or "".
std::string FirstLine(const std::string& command) {
  std::string line;
  if (FILE* p = popen(command.c_str(), "r")) {
    char text[128] = {};
    if (std::fgets(text, sizeof text, p)) line = std::strtok(text, "\n") ? text : "";
    pclose(p);
  }
  return line;
}

TEST_F(Kra, ViewShowsTheScreenStretchedUntilAKey) {
  if (std::system("command -v Xvfb && command -v xdotool && command -v xwd >/dev/null") != 0) {
    GTEST_SKIP() << "needs Xvfb, xdotool and xwd";
  }
  // A display of our own: the server picks a free number itself and writes it to descriptor 3
  // once it accepts connections.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t server =
      Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {},
            "/dev/null", ready[1]);
  close(ready[1]);
  std::string number;
  char c;
  pollfd wait_ready{ready[0], POLLIN, 0};
  while (poll(&wait_ready, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) Stop(server);
  ASSERT_FALSE(number.empty()) << "no X server could be started";
  const std::string display_env = "DISPLAY=:" + number;

  // Lines 0 to 99 white (colour 1), the rest black. Stretched to 480 rows they end at row 137,
  // so rows 130 to 134 are white and row 145 black; unstretched or centred, one of the two is wrong.
  std::vector<uint8_t> palette(48, 0);
  palette[1] = 0x3F;
  WriteBytes(Path("shown.kra"), File({ONES, 4000, END, END, END, END}, palette));
  // Under LeakSanitizer the window's system libraries (D-Bus, the X11 drivers SDL loads and
  // unloads) leave allocations at exit that are none of ours and would fail the run.
  const pid_t viewer = Spawn({KRA_BINARY, "view", Path("shown.kra").string()},
                             {display_env, "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"},
                             Path("view.log"));

  std::string window;
  int status = -1;
  for (int i = 0; i < 500 && window.empty() && status == -1; ++i) {
    window = FirstLine(display_env + " xdotool search --name 'kra - ' 2>/dev/null");
    if (window.empty()) status = WaitFor(viewer, 0);
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Picture shot;
  for (int i = 0; i < 100 && !window.empty(); ++i) {
    const fs::path ppm = Path("shot.ppm");
    std::system((display_env + " xwd -silent -id " + window +
                 " 2>/dev/null | xwdtopnm 2>/dev/null | pamdepth 255 >" + Quote(ppm) +
                 " 2>/dev/null")
                    .c_str());
    shot = ReadPpm(ppm);
    if (shot.width == 640 && shot.height == 480 && shot.At(320, 130)[0] == 0xFF) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!window.empty()) {
    // xdotool complains when the window is gone before the key's release: that is the point.
    std::system((display_env + " xdotool key --window " + window + " space 2>/dev/null").c_str());
    status = WaitFor(viewer, 10);
  }
  if (status == -1) Stop(viewer);
  Stop(server);
  ASSERT_FALSE(window.empty()) << "no window appeared; kra said: " << ReadText(Path("view.log"));
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 480);
  // Red and green only: the capture of a 32-bit window carries the alpha byte into blue.
  EXPECT_EQ(shot.At(320, 130)[0], 0xFF);
  EXPECT_EQ(shot.At(0, 0)[1], 0xFF);
  EXPECT_EQ(shot.At(639, 134)[1], 0xFF);
  EXPECT_EQ(shot.At(320, 145)[0], 0x00);
  EXPECT_EQ(shot.At(639, 479)[1], 0x00);
  EXPECT_EQ(status, 0);
}

// Two batches into one folder at once, as two terminals might: both finish, and every output is
// one run's whole picture (the same in both), with no temporary file left behind.
TEST_F(Kra, TwoBatchesAtOnceBothLeaveEveryFileWhole) {
  PaletteBlock ega{};
  for (int k = 0; k < 16; ++k) ega[k] = static_cast<uint8_t>(k * 3);
  ega[0] = 0x01;  // not all grey, so netpbm reads the pictures as colour
  std::string names;
  for (int i = 0; i < 40; ++i) {
    Screen s = Busy(Variant::EGA, ega);
    s.planes[i % 4][i] = static_cast<uint16_t>(0x1111 * (i % 15 + 1));  // each file its own
    const std::string name = "KRA" + std::to_string(i + 1) + ".KRA";
    WriteBytes(Path(name), EncodeImageFile(s));
    names += " " + Path(name).string();
  }
  const std::vector<std::string> argv = {
      "sh", "-c",
      Quote(KRA_BINARY) + " to-png" + names + " --out-dir " + Quote(Path("out")) + " -j 3"};
  const pid_t first = Spawn(argv, {}, Path("first.log"));
  const pid_t second = Spawn(argv, {}, Path("second.log"));
  const int first_status = WaitFor(first, 60), second_status = WaitFor(second, 60);
  if (first_status == -1) Stop(first);
  if (second_status == -1) Stop(second);
  EXPECT_EQ(first_status, 0) << ReadText(Path("first.log"));
  EXPECT_EQ(second_status, 0) << ReadText(Path("second.log"));
  size_t count = 0;
  for (const auto& e : fs::directory_iterator(Path("out"))) {
    ++count;
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
  EXPECT_EQ(count, 40u);
  for (int i : {0, 17, 39}) {
    const std::string stem = "KRA" + std::to_string(i + 1);
    ASSERT_EQ(Run("to-png " + stem + ".KRA alone.png").status, 0);
    const Picture alone = Pixels("alone.png"), batch = Pixels("out/" + stem + ".png");
    ASSERT_EQ(batch.height, 350) << stem;
    EXPECT_EQ(batch.rgb, alone.rgb) << stem;
  }
}

}  // namespace
}  // namespace kra::test
