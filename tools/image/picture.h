// SPDX-License-Identifier: MIT
#pragma once
// A picture of any size in 8-bit red, green and blue, row by row from the top left: what
// pictures from other programs become before they are fitted to a screen and reduced to its
// 16 colours.
#include <vector>

#include "tools/image/colours.h"

namespace kra::image {

struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;

  const Rgb& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

}  // namespace kra::image
