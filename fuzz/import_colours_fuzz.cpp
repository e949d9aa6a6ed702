// SPDX-License-Identifier: MIT
// Our own side of `kra import`, without the picture library and the quantiser that import_fuzz
// drives: a small picture made from the input's bytes (as raw pixels, as the library's rows of
// four bytes a pixel shown over black, or as a packed PCX file for our own reader), a proposal
// of colours from the input standing for the quantiser's, then the colours settled on ones the
// screen can show and the pixels mapped to them with and without dithering.
//
// What must hold: a picture that is read has as many pixels as its size says, and only colours
// its file allows; the 16 colours are ones the variant's screen can show, darkest first, on the
// EGA variant all different; the proposal's colours, made showable, are kept where they are
// meant to be kept; each pixel mapped without dithering gets a nearest colour, and a picture of
// the palette's own colours comes through dithering unchanged.
//
// The input: byte 0 chooses the variant (bit 0), the dithering (bit 1), how the picture is made
// (bits 2-3: pixels of three bytes, twice as likely; rows of four bytes and a gap after each; a
// PCX file). Then, but for a PCX file, the width and the height (1 to 16 each, and for rows
// the gap); then the number of
// proposed colours (0 to 16) and their three bytes each; then the pixels, taken round again
// when they run out, or the PCX file (of up to 32 x 32 pixels). Small pictures keep an input
// cheap while they reach every choice a colour can make; what is only for pictures of
// thousands of pixels (the binning of a screen) is import's own tests' to reach.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/palette.h"
#include "tools/image/palette_choice.h"
#include "tools/image/pcx_read.h"
#include "tools/image/remap.h"
#include "tools/import/picture_reader.h"

namespace {

using kra::image::Colours;
using kra::image::Rgb;
using kra::image::RgbPicture;
using kra::image::Variant;

constexpr int MOST_SIDE = 16;
constexpr size_t MOST_PCX_PIXELS = 32 * 32;

// The input read from the front; past its end every byte is 0.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  std::vector<uint8_t> Rest() const {
    return std::vector<uint8_t>(data + std::min(at, size), data + size);
  }
};

// `count` bytes of pixel data from the rest of the input, taken round again when it runs out.
std::vector<uint8_t> Cycled(const std::vector<uint8_t>& rest, size_t count) {
  std::vector<uint8_t> bytes(count, 0);
  if (!rest.empty())
    for (size_t i = 0; i < count; ++i) bytes[i] = rest[i % rest.size()];
  return bytes;
}

bool ShowableChannel(uint8_t v, Variant variant) {
  if (variant == Variant::EGA) return v % 0x55 == 0;
  for (uint8_t level = 0; level < 64; ++level)
    if (kra::image::VgaLevel(level) == v) return true;
  return false;
}

int Luminance(const Rgb& c) { return 299 * c.r + 587 * c.g + 114 * c.b; }

int Distance(const Rgb& a, const Rgb& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

bool Among(const Colours& colours, const Rgb& c) {
  return std::find(colours.begin(), colours.end(), c) != colours.end();
}

// The picture the input describes; false when a PCX file is refused (with a reason).
bool MakePicture(Reader& in, unsigned how, RgbPicture& picture, std::vector<Rgb>& proposed) {
  int width = 0, height = 0;
  size_t gap = 0;
  if (how != 3) {
    width = in.Next() % MOST_SIDE + 1;
    height = in.Next() % MOST_SIDE + 1;
    if (how == 2) gap = 4 * (in.Next() % 4);
  }
  const int count = in.Next() % 17;
  for (int i = 0; i < count; ++i) {
    const uint8_t r = in.Next(), g = in.Next(), b = in.Next();
    proposed.push_back(Rgb{r, g, b});
  }
  const std::vector<uint8_t> rest = in.Rest();
  const size_t pixels = static_cast<size_t>(width) * height;
  if (how < 2) {
    const std::vector<uint8_t> bytes = Cycled(rest, 3 * pixels);
    picture.width = width;
    picture.height = height;
    for (size_t i = 0; i < pixels; ++i)
      picture.pixels.push_back(Rgb{bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
    return true;
  }
  if (how == 2) {
    // Rows as the library hands them over, each followed by a gap the conversion must skip.
    const size_t pitch = 4 * static_cast<size_t>(width) + gap;
    const std::vector<uint8_t> rows = Cycled(rest, pitch * height);
    kra::image::PictureFromRgba(rows.data(), width, height, pitch, picture);
    if (picture.width != width || picture.height != height || picture.pixels.size() != pixels)
      abort();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = &rows[y * pitch + 4 * static_cast<size_t>(x)];
        const Rgb& c = picture.At(x, y);
        // Shown over black: an opaque pixel as it is, any other no brighter in any channel.
        if (p[3] == 255 ? !(c == Rgb{p[0], p[1], p[2]}) : (c.r > p[0] || c.g > p[1] || c.b > p[2]))
          abort();
      }
    }
    return true;
  }
  std::string error;
  if (!kra::image::IsPackedPcx(rest)) return false;
  if (!kra::image::DecodePackedPcx(rest, picture, error, MOST_PCX_PIXELS)) {
    if (error.empty()) abort();
    return false;
  }
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height)
    abort();
  // Every pixel one of the header's colours that its depth can number.
  const int colours = rest[3] == 2 ? 4 : 16;
  for (const Rgb& c : picture.pixels) {
    bool found = false;
    for (int k = 0; k < colours && !found; ++k)
      found = c == Rgb{rest[16 + 3 * k], rest[17 + 3 * k], rest[18 + 3 * k]};
    if (!found) abort();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const uint8_t choice = in.Next();
  const Variant variant = (choice & 1) ? Variant::VGA : Variant::EGA;
  const bool dithered = (choice & 2) != 0;
  RgbPicture picture;
  std::vector<Rgb> proposed;
  if (!MakePicture(in, choice >> 2 & 3, picture, proposed)) return 0;

  const Colours colours = kra::image::SettleColours(picture, variant, proposed, dithered);
  for (size_t k = 0; k < colours.size(); ++k) {
    const Rgb& c = colours[k];
    if (!ShowableChannel(c.r, variant) || !ShowableChannel(c.g, variant) ||
        !ShowableChannel(c.b, variant))
      abort();
    if (k > 0 && Luminance(colours[k - 1]) > Luminance(c)) abort();
    for (size_t j = 0; j < k && variant == Variant::EGA; ++j)
      if (colours[j] == c) abort();
  }
  // Dithering, and the VGA variant, keep the proposal's colours: each of the first 16 that
  // differ once made showable is among the 16.
  if (dithered || variant == Variant::VGA) {
    std::vector<Rgb> kept;
    for (const Rgb& p : proposed) {
      const Rgb showable = kra::image::ShowableColour(variant, p);
      if (kept.size() < 16 && std::find(kept.begin(), kept.end(), showable) == kept.end())
        kept.push_back(showable);
    }
    for (const Rgb& c : kept)
      if (!Among(colours, c)) abort();
  }

  const std::vector<uint8_t> nearest =
      kra::image::RemapToColours(picture, colours, kra::image::Dither::NONE);
  if (nearest.size() != picture.pixels.size()) abort();
  bool all_shown = true;
  for (size_t i = 0; i < nearest.size(); ++i) {
    const Rgb& p = picture.pixels[i];
    if (nearest[i] > 15) abort();
    const int d = Distance(p, colours[nearest[i]]);
    for (const Rgb& c : colours)
      if (Distance(p, c) < d) abort();
    all_shown = all_shown && d == 0;
  }
  const std::vector<uint8_t> dithered_numbers =
      kra::image::RemapToColours(picture, colours, kra::image::Dither::FLOYD_STEINBERG);
  if (dithered_numbers.size() != picture.pixels.size()) abort();
  for (size_t i = 0; i < dithered_numbers.size(); ++i) {
    if (dithered_numbers[i] > 15) abort();
    // With no error to spread, every pixel keeps its own colour.
    if (all_shown && !(colours[dithered_numbers[i]] == picture.pixels[i])) abort();
  }
  return 0;
}
