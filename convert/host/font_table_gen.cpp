// SPDX-License-Identifier: MIT
// Build-time tool: turns a PSF console font of 8x14 glyphs into the converter's text font, a
// table of 256 glyphs in code page 437 order. The font's own Unicode table says which glyph
// draws which character; a character the font lacks is drawn blank.
//
//   font_table_gen FONT.psf OUT.cpp
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace {

// Unicode of code page 437 bytes 80h to FFh; 00h to 7Fh are ASCII (control bytes are not drawn).
const uint16_t CP437_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

int Fail(const char* what) {
  std::fprintf(stderr, "font_table_gen: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: font_table_gen FONT.psf OUT.cpp");
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> psf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // PSF version 1: 36h 04h, mode, bytes per glyph. Mode bit 0: 512 glyphs; bit 1: Unicode table.
  if (psf.size() < 4 || psf[0] != 0x36 || psf[1] != 0x04) return Fail("not a PSF1 font");
  const unsigned mode = psf[2], height = psf[3];
  if (height != 14) return Fail("the font is not 14 lines high");
  const size_t glyphs = (mode & 1) ? 512 : 256;
  const size_t table = 4 + glyphs * height;
  if (!(mode & 2) || psf.size() < table) return Fail("the font has no Unicode table");

  std::map<uint16_t, size_t> glyph_of;
  size_t glyph = 0;
  for (size_t i = table; i + 1 < psf.size() && glyph < glyphs; i += 2) {
    uint16_t u = static_cast<uint16_t>(psf[i] | psf[i + 1] << 8);
    if (u == 0xFFFF) {
      ++glyph;
    } else if (u != 0xFFFE) {
      glyph_of.emplace(u, glyph);
    }
  }

  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return Fail("cannot write the output");
  std::fprintf(out,
               "// Made at build time by font_table_gen from a console font; do not edit.\n"
               "#include \"convert/host/font.h\"\n"
               "namespace kra {\nconst uint8_t TEXT_FONT[256][14] = {\n");
  for (unsigned ch = 0; ch < 256; ++ch) {
    uint16_t u = ch < 0x20 || ch == 0x7F ? 0
                 : ch < 0x80             ? static_cast<uint16_t>(ch)
                                         : CP437_HIGH[ch - 0x80];
    auto found = u ? glyph_of.find(u) : glyph_of.end();
    std::fprintf(out, "  {");
    for (unsigned row = 0; row < height; ++row) {
      unsigned bits = found == glyph_of.end() ? 0 : psf[4 + found->second * height + row];
      std::fprintf(out, "0x%02X%s", bits, row + 1 < height ? ", " : "");
    }
    std::fprintf(out, "},\n");
  }
  std::fprintf(out, "};\n}  // namespace kra\n");
  return std::fclose(out) == 0 ? 0 : Fail("cannot write the output");
}
