// SPDX-License-Identifier: MIT
#pragma once
// A picture's pixels mapped to colour numbers of a 16-colour palette.
#include <cstdint>
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/picture.h"

namespace kra::image {

enum class Dither : uint8_t {
  NONE,             // each pixel the nearest colour
  FLOYD_STEINBERG,  // each pixel's error spread over its unvisited neighbours
};

// The colour number of each pixel of `picture`, row by row, for a screen showing `colours`.
// Distances are squared differences of the 8-bit channels; of equal colours the lowest number
// is taken.
std::vector<uint8_t> RemapToColours(const RgbPicture& picture, const Colours& colours,
                                    Dither dither);

// The colour number nearest `colour`, as RemapToColours without dithering picks it.
uint8_t NearestColourNumber(const Colours& colours, int r, int g, int b);

}  // namespace kra::image
