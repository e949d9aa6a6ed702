// SPDX-License-Identifier: MIT
// kra import, to-pcx and the palette a screen is drawn with, end to end: the built binary run
// on pictures made here with netpbm (an independent writer of every format), its outputs read
// back with the image library, with netpbm, and with the converter itself.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/image_file.h"
#include "tools/image/palette.h"
#include "tools/image/picture.h"
#include "tools/image/screen_pixels.h"
#include "tests/support/files.h"

namespace kra::test {
namespace {

using namespace image;
namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string err;
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

void WritePpm(const fs::path& path, const RgbPicture& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6 " << p.width << " " << p.height << " 255\n";
  for (const Rgb& c : p.pixels) out << c.r << c.g << c.b;
}

// A binary PPM or PGM, as netpbm's readers write them.
RgbPicture ReadPnm(const fs::path& path) {
  const std::string data = ReadText(path);
  RgbPicture p;
  char kind = 0;
  int maxval = 0, consumed = 0;
  if (std::sscanf(data.c_str(), "P%c %d %d %d%n", &kind, &p.width, &p.height, &maxval, &consumed) !=
          4 ||
      maxval != 255 || (kind != '5' && kind != '6')) {
    return RgbPicture{};
  }
  const size_t channels = kind == '6' ? 3 : 1;
  const size_t count = static_cast<size_t>(p.width) * p.height;
  if (data.size() < consumed + 1 + channels * count) return RgbPicture{};
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data()) + consumed + 1;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* c = bytes + channels * i;
    p.pixels.push_back(channels == 3 ? Rgb{c[0], c[1], c[2]} : Rgb{c[0], c[0], c[0]});
  }
  return p;
}

// What a screen shows, pixel for pixel.
RgbPicture Shown(const Screen& screen, const PaletteBlock& block) {
  const Colours colours = PaletteColours(screen.variant, block);
  const std::vector<uint8_t> numbers = PlanesToPixels(screen);
  RgbPicture p{SCREEN_WIDTH, ScreenHeight(screen.variant), {}};
  for (uint8_t n : numbers) p.pixels.push_back(colours[n]);
  return p;
}

// --- pictures to import ------------------------------------------------------------------

// Deterministic noise in 0 .. 1.
double Hash(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

// Smooth noise: the hashed lattice every `cell` pixels, interpolated.
double Smooth(int x, int y, int cell, int seed) {
  const int cx = x / cell, cy = y / cell;
  const double fx = (x % cell) / double(cell), fy = (y % cell) / double(cell);
  auto s = [](double t) { return t * t * (3 - 2 * t); };
  const double a = Hash(cx, cy, seed), b = Hash(cx + 1, cy, seed), c = Hash(cx, cy + 1, seed),
               d = Hash(cx + 1, cy + 1, seed);
  return (a + (b - a) * s(fx)) * (1 - s(fy)) + (c + (d - c) * s(fx)) * s(fy);
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L)); }

RgbPicture Make(int width, int height, const std::function<Rgb(int, int)>& pixel) {
  RgbPicture p{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.pixels.push_back(pixel(x, y));
  return p;
}

// Hue across, brightness down: every colour of the cube's surface, in smooth gradients.
RgbPicture Rainbow(int width, int height) {
  return Make(width, height, [=](int x, int y) {
    const double h = 6.0 * x / width, v = 0.25 + 0.75 * y / height;
    auto ramp = [&](double offset) {
      const double t = std::fmod(h + offset, 6.0);
      return std::clamp(std::abs(t - 3.0) - 1.0, 0.0, 1.0) * v;
    };
    return Rgb{Byte(ramp(0)), Byte(ramp(4)), Byte(ramp(2))};
  });
}

// Like a photograph: large soft shapes of a few related colours, finer texture, and grain.
RgbPicture Photo(int width, int height) {
  return Make(width, height, [](int x, int y) {
    const double shape = Smooth(x, y, 97, 1), texture = Smooth(x, y, 13, 2), grain = Hash(x, y, 3);
    const double l = 0.55 * shape + 0.3 * texture + 0.15 * grain;
    const double warm = Smooth(x, y, 151, 4);
    return Rgb{Byte(l * (0.7 + 0.5 * warm)), Byte(l * 0.9), Byte(l * (1.2 - 0.6 * warm))};
  });
}

RgbPicture GreyRamp(int width, int height) {
  return Make(width, height, [=](int x, int) {
    const uint8_t v = Byte(double(x) / (width - 1));
    return Rgb{v, v, v};
  });
}

// --- quality -----------------------------------------------------------------------------

// Each channel averaged over the 5x5 pixels round each pixel (edges repeated): what the eye
// makes of dithering from a normal distance.
std::vector<float> Blur(const RgbPicture& p) {
  std::vector<float> out(p.pixels.size() * 3);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      float sum[3] = {0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const Rgb& c =
              p.At(std::clamp(x + dx, 0, p.width - 1), std::clamp(y + dy, 0, p.height - 1));
          sum[0] += c.r;
          sum[1] += c.g;
          sum[2] += c.b;
        }
      for (int k = 0; k < 3; ++k) out[(static_cast<size_t>(y) * p.width + x) * 3 + k] = sum[k] / 25;
    }
  return out;
}

// Mean squared difference per pixel (the three channels added), with or without the blur.
double Error(const RgbPicture& a, const RgbPicture& b, bool blurred) {
  double total = 0;
  if (blurred) {
    const std::vector<float> ba = Blur(a), bb = Blur(b);
    for (size_t i = 0; i < ba.size(); ++i) total += (ba[i] - bb[i]) * (ba[i] - bb[i]);
  } else {
    for (size_t i = 0; i < a.pixels.size(); ++i) {
      const int dr = a.pixels[i].r - b.pixels[i].r, dg = a.pixels[i].g - b.pixels[i].g,
                db = a.pixels[i].b - b.pixels[i].b;
      total += dr * dr + dg * dg + db * db;
    }
  }
  return total / a.pixels.size();
}

// The plain mapping the tool must beat or match: each pixel the nearest of `colours`.
RgbPicture NearestMapping(const RgbPicture& source, const Colours& colours) {
  RgbPicture out{source.width, source.height, {}};
  for (const Rgb& c : source.pixels) {
    Rgb best = colours[0];
    long best_d = -1;
    for (const Rgb& k : colours) {
      const long d =
          (c.r - k.r) * (c.r - k.r) + (c.g - k.g) * (c.g - k.g) + (c.b - k.b) * (c.b - k.b);
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best = k;
      }
    }
    out.pixels.push_back(best);
  }
  return out;
}

class KraImport : public ::testing::Test {
 protected:
  fs::path Path(const std::string& name) const { return dir_ / name; }

  // A shell command in the folder; its exit status.
  int Sh(const std::string& command) const {
    const int raw = std::system(("cd " + Quote(dir_) + " && " + command).c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  Result Run(const std::string& args, const std::string& env = "") const {
    Result r;
    r.status = Sh(env + " " + Quote(KRA_BINARY) + " " + args + " >.stdout 2>.stderr");
    r.err = ReadText(Path(".stderr"));
    fs::remove(Path(".stdout"));
    fs::remove(Path(".stderr"));
    return r;
  }

  // The image file that the converter wrote for the picture OUT.pcx, by whatever letter case
  // it took the name.
  std::vector<uint8_t> ConverterOutput() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "out.kra") return ReadBytes(entry.path());
    }
    return {};
  }

  Screen ReadScreen(const std::string& name) const {
    const Variant v = *VariantFromPath(name);
    return DecodeImageFile(ReadBytes(Path(name)), v);
  }

  TempFolder folder_{"kra-import"};
  const fs::path& dir_ = folder_.path();
};

// --- import: any picture in, quality measured -------------------------------------------

struct QualityCase {
  const char* name;
  RgbPicture (*picture)(int, int);
  Variant variant;
  // Writes `in.<ext>` from `src.ppm`; the pixels the tool must see are in `ref.ppm`.
  const char* make;
  const char* ext;
};

class ImportQuality : public KraImport, public ::testing::WithParamInterface<QualityCase> {};

TEST_P(ImportQuality, DitheringBeatsNearestColoursAndNoneMatchesThem) {
  const QualityCase& c = GetParam();
  const int height = ScreenHeight(c.variant);
  WritePpm(Path("src.ppm"), c.picture(SCREEN_WIDTH, height));
  ASSERT_EQ(Sh(c.make), 0) << c.make;
  const RgbPicture reference = ReadPnm(Path("ref.ppm"));
  ASSERT_EQ(reference.pixels.size(), size_t{SCREEN_WIDTH} * height);
  const std::string in = std::string("in.") + c.ext;
  const std::string out = c.variant == Variant::EGA ? ".kra" : ".kro";

  Result r = Run("import " + in + " fs" + out);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Run("import --dither none " + in + " none" + out);
  ASSERT_EQ(r.status, 0) << r.err;
  const Screen fs = ReadScreen("fs" + out), none = ReadScreen("none" + out);

  // The colours are ones the screen can show: registers of 6 bits and nothing after the
  // overscan register, or DAC intensities of 6 bits.
  for (int k = 0; k < PALETTE_BLOCK_BYTES; ++k) {
    if (c.variant == Variant::EGA) {
      EXPECT_EQ(fs.palette[k], k < 16 ? fs.palette[k] & 0x3F : 0) << "byte " << k;
    } else {
      EXPECT_LE(fs.palette[k], 63) << "byte " << k;
    }
  }
  // The colours are chosen for the picture, not left at some fixed palette.
  EXPECT_NE(fs.palette, DefaultPaletteBlock(c.variant));

  const RgbPicture shown_fs = Shown(fs, fs.palette);
  const RgbPicture nearest_fs = NearestMapping(reference, PaletteColours(c.variant, fs.palette));
  const double dithered = Error(reference, shown_fs, true);
  const double plain = Error(reference, nearest_fs, true);
  EXPECT_LT(dithered, plain) << "blurred error, dithered against nearest colours";

  const RgbPicture shown_none = Shown(none, none.palette);
  const RgbPicture nearest_none =
      NearestMapping(reference, PaletteColours(c.variant, none.palette));
  const double undithered = Error(reference, shown_none, false);
  const double mapped = Error(reference, nearest_none, false);
  EXPECT_LE(undithered, mapped * 1.1) << "per-pixel error, none against nearest colours";
  std::printf(
      "%s: blurred error %.1f dithered, %.1f nearest (%.2f); per pixel %.1f none, %.1f "
      "nearest\n",
      c.name, dithered, plain, dithered / plain, undithered, mapped);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImportQuality,
    ::testing::Values(
        QualityCase{"rainbow_png_ega", Rainbow, Variant::EGA,
                    "cp src.ppm ref.ppm && pnmtopng src.ppm >in.png", "png"},
        QualityCase{"photo_bmp_vga", Photo, Variant::VGA,
                    "cp src.ppm ref.ppm && ppmtobmp src.ppm >in.bmp 2>/dev/null", "bmp"},
        QualityCase{"photo_pcx8_ega", Photo, Variant::EGA,
                    "pnmquant 256 src.ppm >ref.ppm 2>/dev/null && ppmtopcx -8bit ref.ppm >in.pcx "
                    "2>/dev/null",
                    "pcx"},
        QualityCase{"rainbow_pcx24_vga", Rainbow, Variant::VGA,
                    "cp src.ppm ref.ppm && ppmtopcx -24bit src.ppm >in.pcx 2>/dev/null", "pcx"},
        QualityCase{
            "photo_gif_vga", Photo, Variant::VGA,
            "pnmquant 256 src.ppm >ref.ppm 2>/dev/null && ppmtogif ref.ppm >in.gif 2>/dev/null",
            "gif"},
        QualityCase{"rainbow_tga_ega", Rainbow, Variant::EGA,
                    "cp src.ppm ref.ppm && pamtotga src.ppm >in.tga 2>/dev/null", "tga"},
        QualityCase{
            "photo_jpeg_ega", Photo, Variant::EGA,
            "pnmtojpeg -quality 90 src.ppm >in.jpg && jpegtopnm in.jpg >ref.ppm 2>/dev/null",
            "jpg"},
        QualityCase{"photo_qoi_vga", Photo, Variant::VGA,
                    "cp src.ppm ref.ppm && pamtoqoi src.ppm >in.qoi", "qoi"},
        QualityCase{"ramp_grey_png_vga", GreyRamp, Variant::VGA,
                    "ppmtopgm src.ppm >grey.pgm && pgmtoppm white grey.pgm >ref.ppm && pnmtopng "
                    "grey.pgm >in.png",
                    "png"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(KraImport, ReadsPcxOfEveryDepthAndPlaneCount) {
  // Pictures in default colours only, so that with the default palette and no dithering every
  // pixel must come out as netpbm's own reader decodes it.
  const Colours defaults = DefaultColours();
  struct Case {
    const char* name;
    int colours;
    const char* options;  // ppmtopcx's: planes of 1 bit unless told otherwise
  };
  const Case cases[] = {
      {"two_1bit_1plane", 2, ""},
      {"four_1bit_2planes", 4, ""},
      {"four_2bit_packed", 4, "-packed"},
      {"sixteen_1bit_4planes", 16, ""},
      {"sixteen_4bit_packed", 16, "-packed"},
      {"sixteen_8bit", 16, "-8bit"},
      {"sixteen_24bit", 16, "-24bit"},
  };
  for (const Case& c : cases) {
    WritePpm(
        Path("src.ppm"), Make(SCREEN_WIDTH, 350, [&](int x, int y) {
          return defaults[static_cast<size_t>((x / 3 + y / 2 * 5) % c.colours * (16 / c.colours))];
        }));
    ASSERT_EQ(Sh(std::string("ppmtopcx ") + c.options +
                 " src.ppm >in.pcx 2>/dev/null && pcxtoppm in.pcx >ref.ppm 2>/dev/null"),
              0)
        << c.name;
    Result r = Run("import --palette default --dither none in.pcx out.kra");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const Screen screen = ReadScreen("out.kra");
    EXPECT_TRUE(Shown(screen, screen.palette).pixels == ReadPnm(Path("ref.ppm")).pixels) << c.name;
  }
  // A packed picture whose data ends early is refused rather than shown half black.
  ASSERT_EQ(Sh("ppmtopcx -packed src.ppm 2>/dev/null | head -c 5000 >cut.pcx"), 0);
  Result r = Run("import --palette default cut.pcx cut.kra");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the PCX data ends before the picture does"), std::string::npos) << r.err;
}

// A header can ask for a picture of gigabytes in a few bytes. Such a picture is refused as too
// large before the picture library is given that memory: under a limit of 3 GB of address space
// the refusal must still say so, not that memory ran out. (AddressSanitizer's shadow memory
// takes more address space than any such limit, so there the limit is left off.)
TEST_F(KraImport, AHeaderAskingForGigabytesIsRefusedBeforeTheyAreTaken) {
  auto le = [](std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // A GIF of one frame of 65535 x 65535 pixels (16 GB as 32-bit pixels), its data a few bytes.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  le(gif, 16, 2), le(gif, 16, 2), gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 0, 0, 0});
  gif.push_back(',');
  le(gif, 0, 4), le(gif, 65535, 2), le(gif, 65535, 2);
  gif.insert(gif.end(), {0, 2, 2, 0x4C, 0x01, 0, ';'});
  // A BMP of 60000 x 60000 pixels of 24 bits and a few bytes of them.
  std::vector<uint8_t> bmp = {'B', 'M'};
  le(bmp, 70, 4), le(bmp, 0, 4), le(bmp, 54, 4), le(bmp, 40, 4), le(bmp, 60000, 4);
  le(bmp, 60000, 4), le(bmp, 1, 2), le(bmp, 24, 2);
  bmp.resize(bmp.size() + 4 * 6, 0);
  bmp.resize(bmp.size() + 16, 0x40);
  WriteBytes(Path("huge.gif"), gif);
  WriteBytes(Path("huge.bmp"), bmp);
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRA_UNDER_ADDRESS_SANITIZER
#endif
#endif
#if defined(KRA_UNDER_ADDRESS_SANITIZER) || defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 3000000;";
#endif
  for (const char* name : {"huge.gif", "huge.bmp"}) {
    Result r = Run(std::string("import ") + name + " out.kra", limit);
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_NE(r.err.find("too large to be made a screen"), std::string::npos)
        << name << ": " << r.err;
    EXPECT_FALSE(fs::exists(Path("out.kra"))) << name;
  }
}

TEST_F(KraImport, APictureOfShowableColoursComesBackPixelForPixel) {
  // What to-png drew of a busy screen: 16 colours the screen can show, so that neither the
  // choice of colours nor the dithering may change a pixel.
  for (const Variant v : {Variant::EGA, Variant::VGA}) {
    const int height = ScreenHeight(v);
    const std::string name = v == Variant::EGA ? "pic.kra" : "pic.kro";
    WritePpm(Path("src.ppm"), Rainbow(SCREEN_WIDTH, height));
    ASSERT_EQ(Sh("pnmtopng src.ppm >src.png"), 0);
    ASSERT_EQ(Run("import src.png " + name).status, 0);
    ASSERT_EQ(Run("to-png " + name + " drawn.png").status, 0);
    for (const char* dither : {"fs", "none"}) {
      Result r = Run(std::string("import --dither ") + dither + " drawn.png back" + name.substr(3));
      ASSERT_EQ(r.status, 0) << r.err;
      const Screen first = ReadScreen(name), back = ReadScreen("back" + name.substr(3));
      EXPECT_TRUE(Shown(first, first.palette).pixels == Shown(back, back.palette).pixels)
          << name << " " << dither;
    }
  }
}

// --- import: sizes, palettes, bad input ---------------------------------------------------

// The colour number each pixel shows in a row of the screen.
std::vector<uint8_t> Row(const Screen& screen, int y) {
  const std::vector<uint8_t> numbers = PlanesToPixels(screen);
  return std::vector<uint8_t>(numbers.begin() + y * SCREEN_WIDTH,
                              numbers.begin() + (y + 1) * SCREEN_WIDTH);
}

// Where the first and last pixels of colour `number` lie in `row`; {-1, -1} for none.
std::pair<int, int> Span(const std::vector<uint8_t>& row, uint8_t number) {
  int first = -1, last = -1;
  for (int x = 0; x < static_cast<int>(row.size()); ++x) {
    if (row[x] != number) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

TEST_F(KraImport, OtherSizesNeedAFitAndEachFitPlacesThePicture) {
  // A white square on a black screen shows where the picture went: default colour 15 is white,
  // 0 black.
  const RgbPicture square = Make(300, 300, [](int, int) { return Rgb{255, 255, 255}; });
  WritePpm(Path("sq.ppm"), square);
  ASSERT_EQ(Sh("pnmtopng sq.ppm >sq.png"), 0);
  Result r = Run("import sq.png sq.kra");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the picture is 300x300, not 640x350; --fit scale, crop or pad"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(Path("sq.kra")));

  struct Case {
    const char* args;
    const char* out;
    int line;
    std::pair<int, int> white;  // its first and last column on that line
    bool black_line;            // the line is all black
  };
  // Shown on a 4:3 monitor, a square must look square: 480 pixels of 640 across are three
  // quarters of the width, as all the lines are of the height, on either screen.
  const Case cases[] = {
      {"--fit scale", "s.kra", 175, {80, 559}, false},
      {"--fit scale", "s.kro", 240, {80, 559}, false},
      {"--fit crop", "c.kra", 0, {0, 639}, false},
      {"--fit pad", "p.kra", 175, {170, 469}, false},
      {"--fit pad", "p.kra", 10, {-1, -1}, true},  // 300 lines of 350: 25 black above
      {"--fit pad", "p.kro", 90, {170, 469}, false},
      {"--fit pad", "p.kro", 89, {-1, -1}, true},  // 90 black lines above
  };
  for (const Case& c : cases) {
    r = Run(std::string("import --palette default --dither none ") + c.args + " sq.png " + c.out);
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    const std::vector<uint8_t> row = Row(ReadScreen(c.out), c.line);
    const auto white = Span(row, 15);
    // The scaled edge falls between pixels, where the colours blend: a pixel either way.
    EXPECT_NEAR(white.first, c.white.first, 1) << c.args << " " << c.out << " line " << c.line;
    EXPECT_NEAR(white.second, c.white.second, 1) << c.args << " " << c.out << " line " << c.line;
    if (c.black_line) {
      EXPECT_EQ(std::count(row.begin(), row.end(), 0), SCREEN_WIDTH) << c.out << " line " << c.line;
    }
  }

  // Crop keeps the middle of a picture wider than the screen and cuts its sides evenly: red,
  // white, blue thirds of a 1920-pixel-wide picture; on the screen only white remains, with
  // the same share of red and blue cut from both sides.
  WritePpm(Path("wide.ppm"), Make(1920, 350, [](int x, int) {
             return x < 640 ? Rgb{255, 0, 0} : x < 1280 ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
           }));
  ASSERT_EQ(Sh("pnmtopng wide.ppm >wide.png"), 0);
  r = Run("import --palette default --dither none --fit crop wide.png wide.kro");
  ASSERT_EQ(r.status, 0) << r.err;
  // 1920x350 shown at 4:3 needs 480 x 1920 / 350 / (4/3) = 1975 screen pixels across, of
  // which the middle 640 show picture columns 649 to 1271: all white.
  const std::vector<uint8_t> row = Row(ReadScreen("wide.kro"), 240);
  EXPECT_EQ(std::count(row.begin(), row.end(), 15), SCREEN_WIDTH);
}

TEST_F(KraImport, APaletteGivenIsUsedAsItStands) {
  WritePpm(Path("src.ppm"), Photo(SCREEN_WIDTH, 350));
  ASSERT_EQ(Sh("pnmtopng src.ppm >src.png && pamscale -width 640 -height 480 src.ppm | pnmtopng "
               ">big.png"),
            0);
  // A source of each kind: an EGA file with odd registers and an overscan, a VGA file, the PNG
  // the tool draws from one, and an RGB PNG of four colours.
  Screen ega(Variant::EGA);
  for (int k = 0; k < 16; ++k) ega.palette[k] = static_cast<uint8_t>((k * 11 + 5) & 0x3F);
  ega.palette[16] = 0x07;
  WriteBytes(Path("ega.kra"), EncodeImageFile(ega));
  Screen vga(Variant::VGA);
  for (int k = 0; k < 48; ++k) vga.palette[k] = static_cast<uint8_t>((k * 23 + 1) & 0x3F);
  WriteBytes(Path("vga.kro"), EncodeImageFile(vga));
  ASSERT_EQ(Run("to-png vga.kro vga.png").status, 0);
  WritePpm(Path("four.ppm"), Make(4, 1, [](int x, int) {
             const Rgb c[4] = {{255, 255, 255}, {0, 0, 0}, {170, 0, 0}, {0, 0, 170}};
             return c[x];
           }));
  ASSERT_EQ(Sh("pnmtopng -force four.ppm >four.png"), 0);

  PaletteBlock ega_from_vga{};
  for (int k = 0; k < 16; ++k) {
    ega_from_vga[k] = NearestEgaRegister(PaletteColours(Variant::VGA, vga.palette)[k]);
  }
  PaletteBlock vga_from_ega{};
  for (int k = 0; k < 16; ++k) {
    const Rgb c = EgaColour(ega.palette[k]);  // 00h, 55h, AAh, FFh are DAC 0, 21, 42, 63
    vga_from_ega[3 * k] = static_cast<uint8_t>(c.r / 85 * 21);
    vga_from_ega[3 * k + 1] = static_cast<uint8_t>(c.g / 85 * 21);
    vga_from_ega[3 * k + 2] = static_cast<uint8_t>(c.b / 85 * 21);
  }
  PaletteBlock four_ega{};
  four_ega[0] = 0x3F;
  four_ega[2] = 0x04;
  four_ega[3] = 0x01;  // entries 4 to 15 black
  struct Case {
    const char* palette;
    const char* in;
    const char* out;
    PaletteBlock block;
  };
  const Case cases[] = {
      {"default", "src.png", "d.kra", DefaultPaletteBlock(Variant::EGA)},
      {"default", "big.png", "d.kro", DefaultPaletteBlock(Variant::VGA)},
      {"ega.kra", "src.png", "e.kra", ega.palette},  // the overscan register kept too
      {"vga.kro", "big.png", "v.kro", vga.palette},
      {"vga.png", "big.png", "vp.kro", vga.palette},  // the tool's chunk gives the exact bytes
      {"vga.kro", "src.png", "ve.kra", ega_from_vga},
      {"ega.kra", "big.png", "ev.kro", vga_from_ega},
      {"four.png", "src.png", "f.kra", four_ega},
  };
  for (const Case& c : cases) {
    for (const char* dither : {"none", "fs"}) {
      Result r = Run(std::string("import --dither ") + dither + " --palette " + c.palette + " " +
                     c.in + " " + c.out);
      ASSERT_EQ(r.status, 0) << c.palette << ": " << r.err;
      const Screen screen = ReadScreen(c.out);
      EXPECT_EQ(screen.palette, c.block) << c.palette << " -> " << c.out;
    }
  }
}

TEST_F(KraImport, BadInputIsRefusedAndAnOldOutputKept) {
  WriteBytes(Path("old.kra"), std::vector<uint8_t>{1, 2, 3});
  WriteBytes(Path("junk.png"), std::vector<uint8_t>(300, 0x5A));
  WritePpm(Path("ok.ppm"), Photo(SCREEN_WIDTH, 350));
  ASSERT_EQ(Sh("pnmtopng ok.ppm >ok.png"), 0);
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"import junk.png old.kra", 1, "junk.png: not a picture that can be read"},
      {"import missing.png old.kra", 1, "cannot read missing.png"},
      {"import ok.png old.bmp", 2, "must end in .kra (EGA) or .kro (VGA)"},
      {"import --dither ordered ok.png old.kra", 2, "--dither"},
      {"import --fit stretch ok.png old.kra", 2, "--fit"},
      {"import --palette missing.kra ok.png old.kra", 2, "cannot read missing.kra"},
      {"import --palette ok.ppm ok.png old.kra", 2, "the palette must be \"default\""},
      {"import --palette ok.png ok.png old.kra", 2, "more than 16 colours"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(ReadBytes(Path("old.kra")), (std::vector<uint8_t>{1, 2, 3})) << c.args;
  }
}

TEST_F(KraImport, ManyPicturesGoIntoAFolderAndOneBadPictureStopsNoOther) {
  WritePpm(Path("p.ppm"), Photo(SCREEN_WIDTH, 480));
  ASSERT_EQ(Sh("pnmtopng p.ppm >a.png && ppmtobmp p.ppm >b.bmp 2>/dev/null && pamscale 0.5 p.ppm | "
               "pnmtojpeg >c.jpg"),
            0);
  WriteBytes(Path("bad.gif"), std::vector<uint8_t>(100, 0x47));
  Result r = Run("import a.png b.bmp bad.gif c.jpg --fit crop --out-dir out --variant vga -j 2");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("bad.gif: not a picture that can be read"), std::string::npos) << r.err;
  for (const char* name : {"a", "b", "c"}) {
    const std::vector<uint8_t> file = ReadBytes(Path(std::string("out/") + name + ".kro"));
    EXPECT_TRUE(AnalyzeImageFile(file, Variant::VGA).WellFormed()) << name;
  }
  EXPECT_FALSE(fs::exists(Path("out/bad.kro")));
  // The same picture gives the same file in a batch as alone.
  ASSERT_EQ(Run("import a.png alone.kro").status, 0);
  EXPECT_EQ(ReadBytes(Path("out/a.kro")), ReadBytes(Path("alone.kro")));

  struct Case {
    const char* args;
    const char* says;
  };
  const Case refused[] = {
      {"import a.png A.bmp --out-dir two --variant ega", "nothing is written"},
      {"import a.png b.bmp --out-dir two", "needs --variant ega or vga"},
      {"import a.png b.bmp --out-dir two --variant cga", "--variant"},
      {"import a.png x.kra --variant ega", "import takes IN OUT"},
      {"import a.png", "import takes IN OUT"},
  };
  ASSERT_EQ(Sh("cp a.png A.bmp"), 0);
  for (const Case& c : refused) {
    r = Run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(Path("two/a.kra")));
  // An output that is the input itself is refused, and the input is kept.
  ASSERT_EQ(Sh("cp a.png same.kra"), 0);
  r = Run("import same.kra same.kra");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("will not write same.kra"), std::string::npos) << r.err;
  EXPECT_EQ(ReadBytes(Path("same.kra")), ReadBytes(Path("a.png")));
}

TEST_F(KraImport, OnlyImportLoadsThePictureLibraryAndTheQuantiser) {
  WriteBytes(Path("a.kra"), EncodeImageFile(Screen(Variant::EGA)));
  WritePpm(Path("p.ppm"), Photo(SCREEN_WIDTH, 350));
  ASSERT_EQ(Sh("pnmtopng p.ppm >p.png"), 0);
  // The dynamic loader names every library it maps.
  auto loads = [&](const std::string& args) {
    Sh("LD_DEBUG=files " + Quote(KRA_BINARY) + " " + args + " >/dev/null 2>.libs");
    return ReadText(Path(".libs"));
  };
  for (const char* args :
       {"info a.kra", "to-png a.kra a.png", "from-png a.png b.kra", "to-pcx a.kra a.pcx"}) {
    const std::string libs = loads(args);
    EXPECT_EQ(libs.find("SDL2_image"), std::string::npos) << args;
    EXPECT_EQ(libs.find("imagequant"), std::string::npos) << args;
  }
  const std::string libs = loads("import p.png p.kra");
  EXPECT_NE(libs.find("SDL2_image"), std::string::npos);
  EXPECT_NE(libs.find("imagequant"), std::string::npos);
}

// --- to-pcx ------------------------------------------------------------------------------

// Planes whose lines hold what a PCX coder can get wrong: a byte run longer than one count
// (80 > 63), runs that end at the line's end, the byte C0h alone and in runs, single bytes of
// C1h and more, zeros, and different contents in every plane and line.
Screen TrickyScreen(Variant variant) {
  Screen screen(variant);
  for (int k = 0; k < 4; ++k) {
    for (int y = 0; y < ScreenHeight(variant); ++y) {
      for (int x = 0; x < 80; ++x) {
        uint8_t b;
        switch ((y + k) % 5) {
          case 0: b = 0xFF; break;                                           // one run of 80
          case 1: b = x < 17 ? 0xC0 : x < 64 ? 0x00 : 0xC1; break;           // runs of C0h, 0, C1h
          case 2: b = static_cast<uint8_t>(0xC0 + (x * 7 + y) % 64); break;  // singles >= C0h
          case 3: b = static_cast<uint8_t>(x * 37 + y * 11 + k * 101); break;
          default: b = x == 79 ? 0xC0 : static_cast<uint8_t>(k * 16 + 1); break;
        }
        uint16_t& word = screen.planes[k][(static_cast<size_t>(y) * 80 + x) / 2];
        word = static_cast<uint16_t>(x % 2 ? (word & 0x00FF) | (b << 8) : (word & 0xFF00) | b);
      }
    }
  }
  return screen;
}

TEST_F(KraImport, ToPcxIsReadBackByTheConverterIntoTheSamePlanesAndPalette) {
  Screen screen = TrickyScreen(Variant::EGA);
  for (int k = 0; k < 16; ++k) screen.palette[k] = static_cast<uint8_t>((k * 13 + 2) & 0x3F);
  const std::vector<uint8_t> file = EncodeImageFile(screen);
  WriteBytes(Path("pic.kra"), file);
  Result r = Run("to-pcx pic.kra out.pcx");
  ASSERT_EQ(r.status, 0) << r.err;
  // The converter reads out.pcx and saves the screen it drew as an image file: the same bytes.
  ASSERT_EQ(Sh("SDL_VIDEODRIVER=dummy " + Quote(KRACONV_BINARY) + " out </dev/null >/dev/null"), 0);
  EXPECT_EQ(ConverterOutput(), file);

  // The import reads the four-plane picture back too, into the same planes.
  r = Run("import --palette pic.kra --dither none out.pcx back.kra");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBytes(Path("back.kra")), file);

  // A PCX is never written over an image file, the input least of all.
  for (const char* out : {"pic.kra", "back.KRO"}) {
    r = Run(std::string("to-pcx pic.kra ") + out);
    EXPECT_EQ(r.status, 2) << out;
    EXPECT_NE(r.err.find(std::string("will not write ") + out), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadBytes(Path("pic.kra")), file);
}

TEST_F(KraImport, ToPcxOfAVgaFileIsWhatNetpbmReadsAsTheSamePicture) {
  Screen screen = TrickyScreen(Variant::VGA);
  for (int k = 0; k < 48; ++k) screen.palette[k] = static_cast<uint8_t>((k * 29 + 3) & 0x3F);
  WriteBytes(Path("pic.kro"), EncodeImageFile(screen));
  ASSERT_EQ(Run("to-pcx pic.kro out.pcx").status, 0);
  ASSERT_EQ(Sh("pcxtoppm out.pcx >out.ppm 2>/dev/null"), 0);
  const RgbPicture seen = ReadPnm(Path("out.ppm"));
  const RgbPicture shown = Shown(screen, screen.palette);
  ASSERT_EQ(seen.width, 640);
  ASSERT_EQ(seen.height, 480);
  EXPECT_TRUE(seen.pixels == shown.pixels);
}

// --- the palette a screen is drawn with -------------------------------------------------

// The PNG's palette entries, read with libpng.
std::vector<Rgb> PngPalette(const fs::path& path) {
  std::vector<Rgb> entries;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return entries;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  png_colorp colours;
  int count = 0;
  if (png_get_PLTE(png, info, &colours, &count) == PNG_INFO_PLTE) {
    for (int i = 0; i < count; ++i)
      entries.push_back(Rgb{colours[i].red, colours[i].green, colours[i].blue});
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return entries;
}

std::vector<Rgb> ColoursOf(Variant v, const PaletteBlock& block) {
  const Colours c = PaletteColours(v, block);
  return std::vector<Rgb>(c.begin(), c.end());
}

TEST_F(KraImport, AZeroEgaBlockIsDrawnInTheDefaultColoursAndAPaletteOverridesAnyBlock) {
  const Screen busy = TrickyScreen(Variant::EGA);
  WriteBytes(Path("zero.kra"), EncodeImageFile(busy));  // a capture on an EGA: block all zero
  Screen vga = TrickyScreen(Variant::VGA);
  for (int k = 0; k < 48; ++k) vga.palette[k] = static_cast<uint8_t>((k * 29 + 3) & 0x3F);
  WriteBytes(Path("v.kro"), EncodeImageFile(vga));
  Screen ega = busy;
  for (int k = 0; k < 16; ++k) ega.palette[k] = static_cast<uint8_t>(63 - k);
  WriteBytes(Path("e.kra"), EncodeImageFile(ega));
  Screen black_vga(Variant::VGA);  // a VGA screen whose colours are all black stays so
  WriteBytes(Path("black.kro"), EncodeImageFile(black_vga));

  const std::vector<Rgb> defaults = ColoursOf(Variant::EGA, DefaultPaletteBlock(Variant::EGA));
  struct Case {
    const char* args;
    std::vector<Rgb> colours;
    bool warns;
  };
  const Case cases[] = {
      {"zero.kra", defaults, true},
      {"zero.kra --palette e.kra", ColoursOf(Variant::EGA, ega.palette), false},
      {"v.kro --palette default", defaults, false},
      {"v.kro --palette e.kra", ColoursOf(Variant::EGA, ega.palette), false},
      {"v.kro --palette zero.kra", defaults, true},
      {"e.kra --palette v.kro",
       ColoursOf(Variant::EGA,
                 BlockShowing(Variant::EGA, PaletteColours(Variant::VGA, vga.palette))),
       false},
      {"black.kro", ColoursOf(Variant::VGA, black_vga.palette), false},
  };
  for (const Case& c : cases) {
    Result r = Run(std::string("to-png ") + c.args + " out.png");
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.err;
    EXPECT_EQ(PngPalette(Path("out.png")), c.colours) << c.args;
    EXPECT_EQ(r.err.find("all-zero palette block") != std::string::npos, c.warns)
        << c.args << ": " << r.err;
  }
  // The PCX for DOS programs gets the same colours, so the converter sets the default registers.
  ASSERT_EQ(Run("to-pcx zero.kra out.pcx").status, 0);
  ASSERT_EQ(Sh("SDL_VIDEODRIVER=dummy " + Quote(KRACONV_BINARY) + " out </dev/null >/dev/null"), 0);
  Screen back = DecodeImageFile(ConverterOutput(), Variant::EGA);
  EXPECT_EQ(back.palette, DefaultPaletteBlock(Variant::EGA));
  EXPECT_EQ(back.planes, busy.planes);
  // A PNG of a zero block still comes back as the same file.
  ASSERT_EQ(Run("to-png zero.kra z.png").status, 0);
  ASSERT_EQ(Run("from-png z.png z2.kra").status, 0);
  EXPECT_EQ(ReadBytes(Path("z2.kra")), ReadBytes(Path("zero.kra")));
  // No window without a display, but the palette is read first and a bad one is named.
  Result r = Run("view zero.kra --palette nothing.kra", "SDL_VIDEODRIVER=dummy");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot read nothing.kra"), std::string::npos) << r.err;
}

// --- from-png: what an indexed PNG may not hold ----------------------------------------

// An indexed 640x350 PNG of `index` everywhere but pixel 0 (index 0), with `entries` palette
// entries and, when given, a tRNS chunk of `alpha`.
void IndexedPng(const fs::path& path, uint8_t index, int entries,
                const std::vector<uint8_t>& alpha) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_check_for_invalid_index(png, 0);  // such files exist; libpng would not write one
  png_set_IHDR(png, info, 640, 350, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(static_cast<size_t>(entries), png_color{10, 20, 30});
  png_set_PLTE(png, info, palette.data(), entries);
  if (!alpha.empty()) {
    png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  }
  png_write_info(png, info);
  std::vector<png_byte> row(640, index);
  for (int y = 0; y < 350; ++y) {
    row[0] = y == 0 ? 0 : index;
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST_F(KraImport, FromPngRefusesTransparentEntriesAndIndexesBeyondThePalette) {
  WriteBytes(Path("old.kra"), std::vector<uint8_t>{7});
  struct Case {
    const char* name;
    uint8_t index;
    int entries;
    std::vector<uint8_t> alpha;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"clear.png",
       3,
       16,
       {255, 255, 255, 0},
       1,
       "the picture has transparent pixels (its tRNS chunk makes palette index 3 transparent)"},
      {"half.png", 1, 16, {255, 128}, 1, "makes palette index 1 partly transparent"},
      {"beyond.png",
       5,
       4,
       {},
       1,
       "the picture uses palette index 5, beyond its palette of 4 colours"},
      // A tRNS entry for an index no pixel uses takes nothing from the screen.
      {"unused.png", 2, 16, {255, 255, 255, 0}, 0, ""},
  };
  for (const Case& c : cases) {
    IndexedPng(Path(c.name), c.index, c.entries, c.alpha);
    Result r = Run(std::string("from-png ") + c.name + " old.kra");
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    if (c.status != 0) {
      EXPECT_EQ(ReadBytes(Path("old.kra")), std::vector<uint8_t>{7}) << c.name;
    }
  }
}

}  // namespace
}  // namespace kra::test
