// SPDX-License-Identifier: MIT
// The rules that make a decoded picture a screen, apart from the PNG decoding itself, so that
// builds without libpng (the web page) apply exactly the same ones.
#include <algorithm>

#include "tools/image/colours.h"
#include "tools/image/palette.h"
#include "tools/image/png_convert.h"
#include "tools/image/screen_pixels.h"

namespace kra::image {

namespace {

// The private block is trusted only while the picture's palette still is the one the block
// gives; an editor that kept the chunk but changed the colours must not have its change undone.
bool BlockMatchesPalette(Variant variant, const PaletteBlock& block,
                         const std::vector<Rgb>& palette) {
  if (palette.size() < 16) return false;
  // A capture whose palette could not be read is drawn in the default colours.
  const Colours shown = variant == Variant::EGA && BlockIsZero(block)
                            ? DefaultColours()
                            : PaletteColours(variant, block);
  return std::equal(shown.begin(), shown.end(), palette.begin());
}

}  // namespace

bool ScreenFromPicture(PngPicture picture, Variant variant, Screen& screen, std::string& error) {
  std::vector<uint8_t> numbers;
  Colours colours{};
  if (picture.indexed) {
    const auto highest = std::max_element(picture.indexes.begin(), picture.indexes.end());
    if (highest != picture.indexes.end() && *highest >= picture.palette.size()) {
      error = "the picture uses palette index " + std::to_string(*highest) +
              ", beyond its palette of " + std::to_string(picture.palette.size()) + " colours";
      return false;
    }
    if (highest != picture.indexes.end() && *highest > 15) {
      error = "the picture uses palette index " + std::to_string(*highest) +
              "; only indexes 0 to 15 are colour numbers";
      return false;
    }
    numbers = std::move(picture.indexes);
    // Entries the palette lacks stay black.
    std::copy_n(picture.palette.begin(), std::min<size_t>(picture.palette.size(), 16),
                colours.begin());
  } else {
    size_t used = 0;
    numbers.resize(picture.pixels.size());
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
      const Rgb c = picture.pixels[i];
      const auto known = std::find(colours.begin(), colours.begin() + used, c);
      if (known == colours.begin() + used) {
        if (used == 16) {
          error = "the picture has more than 16 colours";
          return false;
        }
        colours[used++] = c;
      }
      numbers[i] = static_cast<uint8_t>(std::find(colours.begin(), colours.begin() + used, c) -
                                        colours.begin());
    }
  }

  screen = PixelsToPlanes(variant, numbers);
  if (picture.indexed && picture.palette_block &&
      BlockMatchesPalette(variant, *picture.palette_block, picture.palette)) {
    screen.palette = *picture.palette_block;
  } else {
    screen.palette = BuildPaletteBlock(variant, colours);
  }
  return true;
}

}  // namespace kra::image
