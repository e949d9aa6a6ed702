// SPDX-License-Identifier: MIT
#include "tools/image/palette.h"

#include <algorithm>
#include <cstdlib>

namespace kra::image {

Colours DefaultColours() {
  Colours colours;
  for (int k = 0; k < 16; ++k) colours[k] = EgaColour(DEFAULT_EGA_REGISTERS[k]);
  return colours;
}

PaletteBlock DefaultPaletteBlock(Variant variant) {
  if (variant == Variant::EGA) {
    PaletteBlock block{};
    std::copy(DEFAULT_EGA_REGISTERS.begin(), DEFAULT_EGA_REGISTERS.end(), block.begin());
    return block;
  }
  return BlockShowing(variant, DefaultColours());
}

bool BlockIsZero(const PaletteBlock& block) {
  return std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
}

const char ZERO_BLOCK_WARNING[] =
    " has an all-zero palette block (captured where the palette registers cannot be read "
    "back); drawn with the default EGA palette";

PaletteBlock OwnPaletteForDrawing(const std::string& path, Variant variant,
                                  const PaletteBlock& block, std::string& warning) {
  warning.clear();
  if (variant == Variant::EGA && BlockIsZero(block)) {
    warning = path + ZERO_BLOCK_WARNING;
    return DefaultPaletteBlock(Variant::EGA);
  }
  return block;
}

uint8_t NearestEgaRegister(Rgb colour) {
  // The nearest of 00h, 55h, AAh, FFh is the byte rounded to a multiple of 55h; as a level 0 to
  // 3 it sets the one-third bit (three places above the two-thirds bit) for 1 and 3, the
  // two-thirds bit for 2 and 3.
  auto bits = [](uint8_t byte, uint8_t primary) {
    const int level = (byte + 0x55 / 2) / 0x55;
    return static_cast<uint8_t>(((level & 2) ? primary : 0) | ((level & 1) ? primary << 3 : 0));
  };
  return static_cast<uint8_t>(bits(colour.r, 0x04) | bits(colour.g, 0x02) | bits(colour.b, 0x01));
}

uint8_t NearestDacLevel(uint8_t level) {
  // VgaLevel widens v to about v x 255 / 63, so the nearest v is the rounded inverse; the
  // neighbours settle the rare cases where the widening's own rounding decides.
  int best = (level * 63 + 127) / 255;
  for (int v = std::max(0, best - 1); v <= std::min(63, best + 1); ++v) {
    if (std::abs(VgaLevel(static_cast<uint8_t>(v)) - level) <
        std::abs(VgaLevel(static_cast<uint8_t>(best)) - level)) {
      best = v;
    }
  }
  return static_cast<uint8_t>(best);
}

Rgb ShowableColour(Variant variant, Rgb colour) {
  if (variant == Variant::EGA) return EgaColour(NearestEgaRegister(colour));
  return Rgb{VgaLevel(NearestDacLevel(colour.r)), VgaLevel(NearestDacLevel(colour.g)),
             VgaLevel(NearestDacLevel(colour.b))};
}

PaletteBlock BlockShowing(Variant variant, const Colours& colours) {
  PaletteBlock block{};
  for (int k = 0; k < 16; ++k) {
    if (variant == Variant::EGA) {
      block[k] = NearestEgaRegister(colours[k]);
    } else {
      block[3 * k] = NearestDacLevel(colours[k].r);
      block[3 * k + 1] = NearestDacLevel(colours[k].g);
      block[3 * k + 2] = NearestDacLevel(colours[k].b);
    }
  }
  return block;
}

}  // namespace kra::image
