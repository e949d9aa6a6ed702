// SPDX-License-Identifier: MIT
#pragma once
// A picture from another program made into a screen: fitted to the screen's size, reduced to
// 16 colours the screen can show, and mapped to them with or without dithering.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/image/fit.h"
#include "tools/image/image_file.h"
#include "tools/image/picture.h"
#include "tools/image/remap.h"

namespace kra::image {

struct ImportOptions {
  Variant variant = Variant::EGA;
  Dither dither = Dither::FLOYD_STEINBERG;
  // How a picture of another size is fitted; without it only the screen's own size is taken.
  std::optional<Fit> fit;
  // A palette to use as it stands; without it the colours are chosen for the picture.
  std::optional<PaletteBlock> palette;
};

// The screen that `picture` becomes. False with the reason in `error` when it cannot become
// one (another size and no fit, or no quantiser).
bool ImportScreen(const RgbPicture& picture, const ImportOptions& options, Screen& screen,
                  std::string& error);

// The same for a whole picture file in memory (`name` gives the extension of formats that have
// no signature): the entry point for arbitrary bytes.
bool ImportPicture(const std::vector<uint8_t>& bytes, const std::string& name,
                   const ImportOptions& options, Screen& screen, std::string& error);

}  // namespace kra::image
