// SPDX-License-Identifier: MIT
#include "tools/image/palette_choice.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "tools/image/palette.h"

namespace kra::image {

namespace {

// The picture's colours with their pixel counts. Errors are summed over these rather than over
// every pixel, which makes trying a colour cost the number of distinct colours.
struct Bin {
  Rgb colour;
  uint32_t count;
};

// Colours that differ only in their lowest three bits share a bin, which holds their mean: far
// finer than the steps between showable EGA colours, and few enough bins to try all 64 colours
// in every slot.
std::vector<Bin> Histogram(const RgbPicture& picture) {
  struct Sum {
    uint64_t r = 0, g = 0, b = 0;
    uint32_t count = 0;
  };
  std::vector<Sum> sums(32 * 32 * 32);
  for (const Rgb& c : picture.pixels) {
    Sum& s = sums[(c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3];
    s.r += c.r;
    s.g += c.g;
    s.b += c.b;
    ++s.count;
  }
  std::vector<Bin> bins;
  for (const Sum& s : sums) {
    if (s.count == 0) continue;
    auto mean = [&s](uint64_t total) {
      return static_cast<uint8_t>((total + s.count / 2) / s.count);
    };
    bins.push_back(Bin{Rgb{mean(s.r), mean(s.g), mean(s.b)}, s.count});
  }
  return bins;
}

int64_t Distance(const Rgb& a, const Rgb& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Each bin's distance to its nearest chosen colour, times its count.
std::vector<int64_t> BinErrors(const std::vector<Bin>& bins, const std::vector<Rgb>& chosen) {
  std::vector<int64_t> errors(bins.size());
  for (size_t i = 0; i < bins.size(); ++i) {
    int64_t best = std::numeric_limits<int64_t>::max();
    for (const Rgb& c : chosen) best = std::min(best, Distance(bins[i].colour, c));
    errors[i] = best * bins[i].count;
  }
  return errors;
}

std::vector<Rgb> AllEgaColours() {
  std::vector<Rgb> all;
  for (int v = 0; v < 64; ++v) all.push_back(EgaColour(static_cast<uint8_t>(v)));
  return all;
}

// Adds to `chosen` the showable colour that most lowers the error: on the EGA variant the best
// of the 64, on the VGA variant the colour of the worst-served bin.
void AddBest(const std::vector<Bin>& bins, Variant variant, std::vector<Rgb>& chosen) {
  const std::vector<int64_t> errors = BinErrors(bins, chosen);
  std::vector<Rgb> candidates;
  if (variant == Variant::EGA) {
    candidates = AllEgaColours();
  } else if (!bins.empty()) {
    const size_t worst = std::max_element(errors.begin(), errors.end()) - errors.begin();
    candidates.push_back(ShowableColour(variant, bins[worst].colour));
  }
  Rgb best{};
  int64_t best_gain = -1;
  for (const Rgb& c : candidates) {
    if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
    int64_t gain = 0;
    for (size_t i = 0; i < bins.size(); ++i) {
      gain += std::max<int64_t>(0, errors[i] - Distance(bins[i].colour, c) * bins[i].count);
    }
    if (gain > best_gain) {
      best_gain = gain;
      best = c;
    }
  }
  chosen.push_back(best_gain >= 0 ? best : Rgb{});
}

// Swaps a chosen colour for another of the 64 while any swap lowers the error. Each bin keeps
// its nearest and second-nearest chosen colour, so that the error without colour s is known
// at once.
void ImproveEga(const std::vector<Bin>& bins, std::vector<Rgb>& chosen) {
  const std::vector<Rgb> all = AllEgaColours();
  const size_t n = chosen.size();
  for (int pass = 0; pass < 8; ++pass) {
    bool improved = false;
    for (size_t s = 0; s < n; ++s) {
      // Each bin's error when slot s is empty.
      std::vector<int64_t> without(bins.size());
      int64_t current = 0;
      for (size_t i = 0; i < bins.size(); ++i) {
        int64_t best = std::numeric_limits<int64_t>::max(), best_other = best;
        for (size_t k = 0; k < n; ++k) {
          const int64_t d = Distance(bins[i].colour, chosen[k]);
          if (k == s) best = std::min(best, d);
          else best_other = std::min(best_other, d);
        }
        without[i] = best_other;
        current += std::min(best, best_other) * bins[i].count;
      }
      Rgb best_colour = chosen[s];
      int64_t best_error = current;
      for (const Rgb& c : all) {
        if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
        int64_t error = 0;
        for (size_t i = 0; i < bins.size() && error < best_error; ++i) {
          error += std::min(without[i], Distance(bins[i].colour, c)) * bins[i].count;
        }
        if (error < best_error) {
          best_error = error;
          best_colour = c;
        }
      }
      if (!(best_colour == chosen[s])) {
        chosen[s] = best_colour;
        improved = true;
      }
    }
    if (!improved) break;
  }
}

int Luminance(const Rgb& c) { return 299 * c.r + 587 * c.g + 114 * c.b; }

}  // namespace

Colours SettleColours(const RgbPicture& picture, Variant variant, const std::vector<Rgb>& proposed,
                      bool dithered) {
  std::vector<Rgb> chosen;
  for (const Rgb& c : proposed) {
    const Rgb showable = ShowableColour(variant, c);
    if (chosen.size() < 16 && std::find(chosen.begin(), chosen.end(), showable) == chosen.end()) {
      chosen.push_back(showable);
    }
  }
  const std::vector<Bin> bins = Histogram(picture);
  while (chosen.size() < 16) AddBest(bins, variant, chosen);
  if (variant == Variant::EGA && !dithered) ImproveEga(bins, chosen);
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Rgb& a, const Rgb& b) { return Luminance(a) < Luminance(b); });
  Colours colours;
  std::copy_n(chosen.begin(), 16, colours.begin());
  return colours;
}

}  // namespace kra::image
