// SPDX-License-Identifier: MIT
// The page's way into the codec and the image library: a handful of C functions over one input
// buffer and one set of results, which the script copies out after each call. The page decodes
// and encodes PNG itself; everything that decides what a file or a picture means stays here, in
// the same code as kra's.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/image_file.h"
#include "tools/image/palette.h"
#include "tools/image/png_convert.h"
#include "tools/image/screen_pixels.h"

namespace kra::image {
namespace {

// What the script handed over last, and what the last call made of it.
std::vector<uint8_t> input;
std::vector<uint8_t> output;
std::string text;

// The outcome of a call, as the page shows it: done, done with a warning (a damaged file drawn
// as far as it decodes) or refused; as kra's exit statuses 0, 1 and 2.
enum Outcome : int { DONE = 0, BAD_INPUT = 1, CANNOT = 2 };

// The description the page shows beside the picture: what `kra info --json` gives, with the
// colours the picture is drawn in and what kra says when they are not the block's own.
std::string DescribeFile(const std::string& name, const FileAnalysis& a, const Colours& colours,
                         const std::string& palette_note) {
  const Variant v = a.variant;
  std::string out = "{\"file\": " + JsonString(name) + ", \"variant\": \"" + VariantName(v) +
                    "\", \"width\": " + std::to_string(SCREEN_WIDTH) +
                    ", \"height\": " + std::to_string(ScreenHeight(v)) +
                    ", \"plane_words\": " + std::to_string(PlaneWordCount(v)) +
                    ", \"file_bytes\": " + std::to_string(a.file_bytes) + ", \"palette_block\": [";
  for (int k = 0; k < PALETTE_BLOCK_BYTES; ++k) {
    out += (k ? ", " : "") + std::to_string(a.palette[k]);
  }
  out += "], \"colours\": [";
  for (int k = 0; k < 16; ++k) {
    out += std::string(k ? ", " : "") + "[" + std::to_string(colours[k].r) + ", " +
           std::to_string(colours[k].g) + ", " + std::to_string(colours[k].b) + "]";
  }
  out += "], \"palette_note\": " + JsonString(palette_note) + ", \"planes\": [";
  for (int p = 0; p < 4; ++p) {
    const PlaneStreamInfo& s = a.planes[p];
    out += std::string(p ? ", " : "") + "{\"plane\": " + std::to_string(p) +
           ", \"reached\": " + (s.reached ? "true" : "false") +
           ", \"complete\": " + (s.complete ? "true" : "false") +
           ", \"offset\": " + std::to_string(s.offset) +
           ", \"stream_words\": " + std::to_string(s.words) +
           ", \"literals\": " + std::to_string(s.literals) +
           ", \"zero_runs\": " + std::to_string(s.zero_runs) +
           ", \"ones_runs\": " + std::to_string(s.ones_runs) +
           ", \"plane_words_given\": " + std::to_string(s.plane_words) + "}";
  }
  out += "], \"trailing_bytes\": " + std::to_string(a.trailing_bytes) +
         ", \"well_formed\": " + (a.WellFormed() ? "true" : "false") + ", \"damage\": ";
  if (a.WellFormed()) {
    out += "null";
  } else {
    out += std::string("{\"kind\": \"") + DamageKind(a.damage) + "\", \"plane\": " +
           (a.damage_plane < 0 ? std::string("null") : std::to_string(a.damage_plane)) +
           ", \"byte_offset\": " + std::to_string(a.damage_offset) +
           ", \"message\": " + JsonString(DescribeDamage(a)) + "}";
  }
  return out + "}";
}

}  // namespace
}  // namespace kra::image

using namespace kra;
using namespace kra::image;

extern "C" {

// Room for `size` bytes that the script fills before the next call.
EMSCRIPTEN_KEEPALIVE uint8_t* kra_input(uint32_t size) {
  input.assign(size, 0);
  return input.data();
}

EMSCRIPTEN_KEEPALIVE const uint8_t* kra_output() { return output.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t kra_output_size() { return static_cast<uint32_t>(output.size()); }
EMSCRIPTEN_KEEPALIVE const char* kra_text() { return text.c_str(); }

// The screen height of the variant that `name`'s extension names, or 0 for any other name.
EMSCRIPTEN_KEEPALIVE int kra_screen_height(const char* name) {
  const auto variant = VariantFromPath(name);
  return variant ? ScreenHeight(*variant) : 0;
}

// The input as the image file `name`. The text becomes the file's description (JSON) and the
// output its colour numbers, 640 a line, as far as the file decodes; the colours are those kra
// draws it in. For a name without a variant the text is the reason and nothing else is made.
EMSCRIPTEN_KEEPALIVE int kra_open_image(const char* name) {
  output.clear();
  const auto variant = VariantFromPath(name);
  if (!variant) {
    text = std::string(name) + ": the name must end in .kra (EGA) or .kro (VGA)";
    return CANNOT;
  }
  const FileAnalysis analysis = AnalyzeImageFile(input, *variant);
  const Screen screen = DecodeImageFile(input, *variant);
  std::string note;
  const PaletteBlock drawn = OwnPaletteForDrawing(name, *variant, screen.palette, note);
  text = DescribeFile(name, analysis, PaletteColours(*variant, drawn), note);
  output = PlanesToPixels(screen);
  return analysis.WellFormed() ? DONE : BAD_INPUT;
}

// The input as a decoded picture of the size of `name`'s variant, made into that image file by
// kra's rules: `indexed` pictures give one palette index a pixel, then `palette_count` red,
// green, blue entries; others three bytes a pixel. `has_block` adds the private chunk's 48
// bytes at the end. The output is the file; on refusal the text is the reason.
EMSCRIPTEN_KEEPALIVE int kra_make_image(const char* name, int indexed, uint32_t palette_count,
                                        int has_block) {
  output.clear();
  const auto variant = VariantFromPath(name);
  if (!variant) {
    text = std::string(name) + ": the name must end in .kra (EGA) or .kro (VGA)";
    return CANNOT;
  }
  PngPicture picture;
  picture.width = SCREEN_WIDTH;
  picture.height = ScreenHeight(*variant);
  picture.indexed = indexed != 0;
  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  const size_t pixel_bytes = picture.indexed ? count : 3 * count;
  const size_t needed = pixel_bytes + (picture.indexed ? 3 * size_t{palette_count} : 0) +
                        (has_block ? PALETTE_BLOCK_BYTES : 0);
  if (input.size() != needed) {
    text = "the picture handed over does not fit its size";
    return CANNOT;
  }
  const uint8_t* at = input.data();
  if (picture.indexed) {
    picture.indexes.assign(at, at + count);
    at += count;
    for (uint32_t i = 0; i < palette_count; ++i, at += 3) {
      picture.palette.push_back(Rgb{at[0], at[1], at[2]});
    }
  } else {
    picture.pixels.resize(count);
    for (size_t i = 0; i < count; ++i, at += 3) picture.pixels[i] = Rgb{at[0], at[1], at[2]};
  }
  if (has_block) {
    PaletteBlock block;
    std::copy_n(at, PALETTE_BLOCK_BYTES, block.begin());
    picture.palette_block = block;
  }
  Screen screen(*variant);
  if (!ScreenFromPicture(std::move(picture), *variant, screen, text)) return BAD_INPUT;
  output = EncodeImageFile(screen);
  text.clear();
  return DONE;
}

}  // extern "C"
