// SPDX-License-Identifier: MIT
#include "tools/import/import.h"

#include "tools/image/colours.h"
#include "tools/image/palette.h"
#include "tools/image/screen_pixels.h"
#include "tools/import/picture_reader.h"
#include "tools/import/quantiser.h"

namespace kra::image {

// Takes a picture through fitting, palette settling, colour mapping and the split into planes,
// with file bytes decoded first and then sent down the same path, and assigns `screen` only once
// nothing can return false any more, so a failure leaves the caller's screen as it was.
bool ImportScreen(const RgbPicture& picture, const ImportOptions& options, Screen& screen,
                  std::string& error) {
  const Variant variant = options.variant;
  const int height = ScreenHeight(variant);
  RgbPicture fitted;
  // Only a picture of another size is replaced by `fitted`, so one of the right size is used
  // without a copy.
  const RgbPicture* source = &picture;
  if (picture.width != SCREEN_WIDTH || picture.height != height) {
    if (!options.fit) {
      error = "the picture is " + std::to_string(picture.width) + "x" +
              std::to_string(picture.height) + ", not " + std::to_string(SCREEN_WIDTH) + "x" +
              std::to_string(height) + "; --fit scale, crop or pad says how to make it fit";
      return false;
    }
    fitted = FitToScreen(picture, variant, *options.fit);
    source = &fitted;
  }

  PaletteBlock block;
  if (options.palette) {
    block = *options.palette;
  } else {
    Colours chosen;
    const bool dithered = options.dither != Dither::NONE;
    if (!ChooseColours(*source, variant, dithered, chosen, error)) {
      return false;
    }
    block = BlockShowing(variant, chosen);
  }
  // Taken from the block even when the colours were just chosen, so pixels are matched against
  // what the stored block shows.
  const Colours colours = PaletteColours(variant, block);
  screen = PixelsToPlanes(variant, RemapToColours(*source, colours, options.dither));
  // Has to follow the assignment above, which replaces the whole screen and leaves its palette
  // block zero.
  screen.palette = block;
  return true;
}

bool ImportPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                   const ImportOptions& options, Screen& screen, std::string& error) {
  RgbPicture picture;
  if (!ReadPicture(bytes, name, picture, error)) return false;
  return ImportScreen(picture, options, screen, error);
}

}  // namespace kra::image
