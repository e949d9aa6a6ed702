// SPDX-License-Identifier: MIT
#include "tools/image/remap.h"

#include <algorithm>
#include <limits>

namespace kra::image {

uint8_t NearestColourNumber(const Colours& colours, int r, int g, int b) {
  int best = 0;
  int best_distance = std::numeric_limits<int>::max();
  for (int k = 0; k < 16; ++k) {
    const int dr = r - colours[k].r, dg = g - colours[k].g, db = b - colours[k].b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best = k;
      best_distance = distance;
    }
  }
  return static_cast<uint8_t>(best);
}

namespace {

std::vector<uint8_t> Nearest(const RgbPicture& picture, const Colours& colours) {
  std::vector<uint8_t> numbers(picture.pixels.size());
  // Pictures repeat colours a lot; the last answer is the likeliest next one.
  Rgb last = picture.pixels.empty() ? Rgb{} : picture.pixels[0];
  uint8_t last_number =
      picture.pixels.empty() ? 0 : NearestColourNumber(colours, last.r, last.g, last.b);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const Rgb c = picture.pixels[i];
    if (!(c == last)) {
      last = c;
      last_number = NearestColourNumber(colours, c.r, c.g, c.b);
    }
    numbers[i] = last_number;
  }
  return numbers;
}

// Floyd-Steinberg over the fixed palette, rows walked alternately left to right and right to
// left so that the spread error leaves no diagonal drift. Errors are kept in sixteenths.
// A pixel plus the error it receives is clamped to the channel's range before the nearest
// colour is chosen: a picture whose colours lie outside the palette's range would otherwise
// pile up error that bursts out far from where it arose.
std::vector<uint8_t> FloydSteinberg(const RgbPicture& picture, const Colours& colours) {
  const int width = picture.width;
  std::vector<uint8_t> numbers(picture.pixels.size());
  // Error for the current and the next row, three channels a pixel, one pixel of margin on
  // each side so that the edges need no test.
  std::vector<int> here(3 * (width + 2)), next(3 * (width + 2));
  for (int y = 0; y < picture.height; ++y) {
    std::fill(next.begin(), next.end(), 0);
    const bool forward = y % 2 == 0;
    const int step = forward ? 1 : -1;
    for (int n = 0; n < width; ++n) {
      const int x = forward ? n : width - 1 - n;
      const Rgb source = picture.At(x, y);
      int* e = &here[3 * (x + 1)];
      // Rounded to the nearest whole step, halves up, the same way for errors of either sign.
      const int want[3] = {std::clamp(source.r + ((e[0] + 8) >> 4), 0, 255),
                           std::clamp(source.g + ((e[1] + 8) >> 4), 0, 255),
                           std::clamp(source.b + ((e[2] + 8) >> 4), 0, 255)};
      const uint8_t number = NearestColourNumber(colours, want[0], want[1], want[2]);
      numbers[static_cast<size_t>(y) * width + x] = number;
      const int got[3] = {colours[number].r, colours[number].g, colours[number].b};
      for (int c = 0; c < 3; ++c) {
        const int error = want[c] - got[c];
        here[3 * (x + 1 + step) + c] += error * 7;
        next[3 * (x + 1 - step) + c] += error * 3;
        next[3 * (x + 1) + c] += error * 5;
        next[3 * (x + 1 + step) + c] += error * 1;
      }
    }
    std::swap(here, next);
  }
  return numbers;
}

}  // namespace

std::vector<uint8_t> RemapToColours(const RgbPicture& picture, const Colours& colours,
                                    Dither dither) {
  return dither == Dither::NONE ? Nearest(picture, colours) : FloydSteinberg(picture, colours);
}

}  // namespace kra::image
