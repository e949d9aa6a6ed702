// SPDX-License-Identifier: MIT
#include "tools/image/palette_choice.h"

#include <algorithm>
#include <cstdint>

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
// in every slot. Bins come in the order of their numbers, red's top five bits first.
int BinNumber(const Rgb& c) { return (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3; }

Bin MeanOf(uint64_t r, uint64_t g, uint64_t b, uint32_t count) {
  auto mean = [count](uint64_t total) { return static_cast<uint8_t>((total + count / 2) / count); };
  return Bin{Rgb{mean(r), mean(g), mean(b)}, count};
}

// A picture of fewer pixels than there are bins is binned by sorting its pixels by bin, rather
// than by clearing and then reading a table of all 32768.
constexpr size_t SORTED_BINNING_PIXELS = 8192;

std::vector<Bin> Histogram(const RgbPicture& picture) {
  std::vector<Bin> bins;
  if (picture.pixels.size() < SORTED_BINNING_PIXELS) {
    // Each pixel as its bin number above its three low bits of each channel.
    std::vector<uint32_t> keys;
    keys.reserve(picture.pixels.size());
    for (const Rgb& c : picture.pixels)
      keys.push_back(static_cast<uint32_t>(BinNumber(c)) << 9 | (c.r & 7) << 6 | (c.g & 7) << 3 |
                     (c.b & 7));
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size();) {
      const uint32_t bin = keys[i] >> 9;
      uint64_t r = 0, g = 0, b = 0;
      uint32_t count = 0;
      for (; i < keys.size() && keys[i] >> 9 == bin; ++i, ++count) {
        r += (bin >> 10) << 3 | (keys[i] >> 6 & 7);
        g += (bin >> 5 & 31) << 3 | (keys[i] >> 3 & 7);
        b += (bin & 31) << 3 | (keys[i] & 7);
      }
      bins.push_back(MeanOf(r, g, b, count));
    }
    return bins;
  }
  struct Sum {
    uint64_t r = 0, g = 0, b = 0;
    uint32_t count = 0;
  };
  std::vector<Sum> sums(32 * 32 * 32);
  for (const Rgb& c : picture.pixels) {
    Sum& s = sums[BinNumber(c)];
    s.r += c.r;
    s.g += c.g;
    s.b += c.b;
    ++s.count;
  }
  for (const Sum& s : sums)
    if (s.count != 0) bins.push_back(MeanOf(s.r, s.g, s.b, s.count));
  return bins;
}

int64_t Distance(const Rgb& a, const Rgb& b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

// Greater than any distance between two colours: the distance to a colour that is not there.
constexpr uint32_t NO_DISTANCE = 3 * 255 * 255 + 1;

// Each bin's distance to its nearest chosen colour, times its count.
std::vector<int64_t> BinErrors(const std::vector<Bin>& bins, const std::vector<Rgb>& chosen) {
  std::vector<int64_t> errors(bins.size());
  for (size_t i = 0; i < bins.size(); ++i) {
    int64_t best = NO_DISTANCE;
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

// An EGA colour's channels each stand at one of four levels (00h, 55h, AAh, FFh), so its
// distance from a bin is the sum of three terms, one a channel, each one of four. Choosing and
// swapping EGA colours asks again and again which of the 64 are nearer to a bin than the
// colour that serves it; channel by channel, nearest level first, those few are found without
// trying all 64.
class EgaTerms {
 public:
  explicit EgaTerms(const Rgb& c) {
    const int v[3] = {c.r, c.g, c.b};
    for (int ch = 0; ch < 3; ++ch) {
      for (int level = 0; level < 4; ++level) {
        const int d = v[ch] - 0x55 * level;
        term_[ch][level] = static_cast<uint32_t>(d * d);
        order_[ch][level] = static_cast<uint8_t>(level);
      }
      std::sort(order_[ch], order_[ch] + 4,
                [this, ch](uint8_t a, uint8_t b) { return term_[ch][a] < term_[ch][b]; });
    }
  }
  uint32_t DistanceTo(uint8_t number) const {
    const uint8_t* l = LEVELS.of[number];
    return term_[0][l[0]] + term_[1][l[1]] + term_[2][l[2]];
  }
  // Calls f(number, distance) for every EGA colour nearer than `limit`.
  template <typename F>
  void ForEachNearer(uint32_t limit, F&& f) const {
    for (uint8_t r : order_[0]) {
      const uint32_t dr = term_[0][r];
      if (dr >= limit) break;
      for (uint8_t g : order_[1]) {
        const uint32_t drg = dr + term_[1][g];
        if (drg >= limit) break;
        for (uint8_t b : order_[2]) {
          const uint32_t d = drg + term_[2][b];
          if (d >= limit) break;
          f(LEVELS.number[r][g][b], d);
        }
      }
    }
  }

 private:
  // Each EGA colour's three levels, and the colour of three levels.
  struct Levels {
    uint8_t of[64][3];
    uint8_t number[4][4][4];
    Levels() {
      for (int v = 0; v < 64; ++v) {
        const Rgb c = EgaColour(static_cast<uint8_t>(v));
        of[v][0] = c.r / 0x55;
        of[v][1] = c.g / 0x55;
        of[v][2] = c.b / 0x55;
        number[of[v][0]][of[v][1]][of[v][2]] = static_cast<uint8_t>(v);
      }
    }
  };
  static inline const Levels LEVELS;

  uint32_t term_[3][4];
  uint8_t order_[3][4];
};

std::vector<EgaTerms> TermsOf(const std::vector<Bin>& bins) {
  std::vector<EgaTerms> terms;
  terms.reserve(bins.size());
  for (const Bin& bin : bins) terms.emplace_back(bin.colour);
  return terms;
}

// The EGA colour numbers (0 to 63) of `chosen`, every one of which is an EGA colour.
std::vector<uint8_t> EgaNumbers(const std::vector<Rgb>& chosen) {
  const std::vector<Rgb> all = AllEgaColours();
  std::vector<uint8_t> numbers;
  for (const Rgb& c : chosen)
    numbers.push_back(static_cast<uint8_t>(std::find(all.begin(), all.end(), c) - all.begin()));
  return numbers;
}

// Adds to `chosen` the showable colour that most lowers the error, on the VGA variant the
// colour of the worst-served bin.
void AddBestVga(const std::vector<Bin>& bins, std::vector<Rgb>& chosen) {
  const std::vector<int64_t> errors = BinErrors(bins, chosen);
  if (bins.empty()) {
    chosen.push_back(Rgb{});
    return;
  }
  const size_t worst = std::max_element(errors.begin(), errors.end()) - errors.begin();
  const Rgb c = ShowableColour(Variant::VGA, bins[worst].colour);
  chosen.push_back(std::find(chosen.begin(), chosen.end(), c) == chosen.end() ? c : Rgb{});
}

// The same on the EGA variant, until there are 16: each time the best of the 64, which gains
// from the bins it is nearer to than their nearest chosen colour. Each bin keeps the distance
// to its nearest chosen colour.
void AddBestEga(const std::vector<Bin>& bins, const std::vector<EgaTerms>& terms,
                std::vector<Rgb>& chosen) {
  bool taken[64] = {};
  for (uint8_t k : EgaNumbers(chosen)) taken[k] = true;
  std::vector<uint32_t> nearest(bins.size(), NO_DISTANCE);
  for (size_t i = 0; i < bins.size(); ++i)
    for (uint8_t k = 0; k < 64; ++k)
      if (taken[k]) nearest[i] = std::min(nearest[i], terms[i].DistanceTo(k));
  while (chosen.size() < 16) {
    uint64_t gains[64] = {};
    for (size_t i = 0; i < bins.size(); ++i) {
      const uint32_t limit = nearest[i];
      const uint64_t count = bins[i].count;
      terms[i].ForEachNearer(limit,
                             [&](uint8_t c, uint32_t d) { gains[c] += (limit - d) * count; });
    }
    int best = -1;
    for (int c = 0; c < 64; ++c)
      if (!taken[c] && (best < 0 || gains[c] > gains[best])) best = c;
    // Of 64 colours fewer than 16 are ever taken, so there is always one left.
    taken[best] = true;
    chosen.push_back(EgaColour(static_cast<uint8_t>(best)));
    for (size_t i = 0; i < bins.size(); ++i)
      nearest[i] = std::min(nearest[i], terms[i].DistanceTo(static_cast<uint8_t>(best)));
  }
}

// Swaps a chosen colour for another of the 64 while any swap lowers the error. Each bin keeps
// the distances to its nearest and second-nearest chosen colour, so that the error without
// colour s is known at once; a colour put in slot s lowers that error only for the bins it is
// nearer to, and for all but the bins that s serves that is the same for every s.
void ImproveEga(const std::vector<Bin>& bins, const std::vector<EgaTerms>& terms,
                std::vector<Rgb>& chosen) {
  std::vector<uint8_t> numbers = EgaNumbers(chosen);
  const size_t m = bins.size();
  // For each bin: the slots of its nearest and second-nearest chosen colour, and their
  // distances.
  std::vector<uint8_t> nearest(m), next(m);
  std::vector<uint32_t> first(m), second(m);
  auto rank = [&](size_t i) {
    uint32_t d1 = NO_DISTANCE, d2 = NO_DISTANCE;
    uint8_t k1 = 0, k2 = 0;
    for (size_t k = 0; k < numbers.size(); ++k) {
      const uint32_t d = terms[i].DistanceTo(numbers[k]);
      if (d < d1) {
        d2 = d1, k2 = k1;
        d1 = d, k1 = static_cast<uint8_t>(k);
      } else if (d < d2) {
        d2 = d, k2 = static_cast<uint8_t>(k);
      }
    }
    nearest[i] = k1, next[i] = k2;
    first[i] = d1, second[i] = d2;
  };
  // After slot s took another colour: for a bin whose two nearest slots do not include s, the
  // colour that left was neither, and only the new one can change them.
  auto rerank = [&](size_t s) {
    const uint8_t slot = static_cast<uint8_t>(s);
    for (size_t i = 0; i < m; ++i) {
      if (nearest[i] == slot || next[i] == slot) {
        rank(i);
        continue;
      }
      const uint32_t d = terms[i].DistanceTo(numbers[s]);
      if (d < first[i]) {
        second[i] = first[i], next[i] = nearest[i];
        first[i] = d, nearest[i] = slot;
      } else if (d < second[i]) {
        second[i] = d, next[i] = slot;
      }
    }
  };
  // The error with every chosen colour in place, and what each of the 64 would take off it
  // if it were added: the same for every slot until a colour is swapped, so that trying slot s
  // only revisits the bins that s serves, whose error without it is that of their second.
  uint64_t current = 0;
  uint64_t lowered_all[64];
  auto total = [&] {
    current = 0;
    std::fill(lowered_all, lowered_all + 64, 0);
    for (size_t i = 0; i < m; ++i) {
      const uint32_t limit = first[i];
      const uint64_t count = bins[i].count;
      current += limit * count;
      terms[i].ForEachNearer(limit,
                             [&](uint8_t c, uint32_t d) { lowered_all[c] += (limit - d) * count; });
    }
  };
  for (size_t i = 0; i < m; ++i) rank(i);
  total();
  for (int pass = 0; pass < 8; ++pass) {
    bool improved = false;
    for (size_t s = 0; s < numbers.size(); ++s) {
      // The error with slot s empty, and what each of the 64 in that slot takes off it.
      uint64_t without_s = current;
      uint64_t lowered[64];
      std::copy(lowered_all, lowered_all + 64, lowered);
      for (size_t i = 0; i < m; ++i) {
        if (nearest[i] != s) continue;
        const uint64_t count = bins[i].count;
        const uint32_t served = first[i], without = second[i];
        without_s += (without - served) * count;
        terms[i].ForEachNearer(served,
                               [&](uint8_t c, uint32_t d) { lowered[c] -= (served - d) * count; });
        terms[i].ForEachNearer(without,
                               [&](uint8_t c, uint32_t d) { lowered[c] += (without - d) * count; });
      }
      bool taken[64] = {};
      for (uint8_t k : numbers) taken[k] = true;
      uint8_t best_number = numbers[s];
      uint64_t best_error = current;
      for (uint8_t c = 0; c < 64; ++c) {
        if (!taken[c] && without_s - lowered[c] < best_error) {
          best_error = without_s - lowered[c];
          best_number = c;
        }
      }
      if (best_number != numbers[s]) {
        numbers[s] = best_number;
        chosen[s] = EgaColour(best_number);
        improved = true;
        rerank(s);
        total();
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
  if (variant == Variant::EGA) {
    const std::vector<EgaTerms> terms = TermsOf(bins);
    AddBestEga(bins, terms, chosen);
    if (!dithered) ImproveEga(bins, terms, chosen);
  } else {
    while (chosen.size() < 16) AddBestVga(bins, chosen);
  }
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const Rgb& a, const Rgb& b) { return Luminance(a) < Luminance(b); });
  Colours colours;
  std::copy_n(chosen.begin(), 16, colours.begin());
  return colours;
}

}  // namespace kra::image
