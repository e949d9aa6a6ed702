// SPDX-License-Identifier: MIT
#pragma once
// A picture of any size made the size of a screen.
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/image/image_file.h"
#include "tools/image/picture.h"

namespace kra::image {

enum class Fit : uint8_t {
  SCALE,  // the whole picture, as large as it fits, its shape kept; black bars where it ends
  CROP,   // the screen filled, the picture's shape kept; what lies beyond is cut evenly
  PAD,    // pixel for pixel, centred: black round a smaller picture, a larger one cut evenly
};

std::optional<Fit> FitFromName(std::string_view name);  // "scale", "crop" or "pad"

// The shape a picture keeps is its shape as shown: the screen fills a 4:3 monitor, so a pixel
// of the 640x350 screen stands taller than it is wide, and a picture of square pixels is
// stretched across fewer lines to look the same.
inline constexpr double PixelAspect(Variant v) {
  return 4.0 / 3.0 * ScreenHeight(v) / SCREEN_WIDTH;  // width over height of one pixel
}

// `picture` made 640 x ScreenHeight(variant) as `fit` says. Scaling averages the picture's
// pixels under each screen pixel when it shrinks and interpolates between them when it grows.
RgbPicture FitToScreen(const RgbPicture& picture, Variant variant, Fit fit);

}  // namespace kra::image
