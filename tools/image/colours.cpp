// SPDX-License-Identifier: MIT
#include "tools/image/colours.h"

namespace kra::image {

// Converts between palette block bytes and 8-bit colours. PaletteColours reads sixteen entries,
// one register byte each for EGA or three intensity bytes for VGA, and BuildPaletteBlock lays them
// out the same way. The per-colour helpers undo each other: a colour made from a register or an
// intensity goes back to the same low six bits, while other colours lose precision on the way.
Rgb EgaColour(uint8_t value) {
  auto channel = [value](int primary_bit) {
    return static_cast<uint8_t>(0xAA * ((value >> primary_bit) & 1) +
                                0x55 * ((value >> (primary_bit + 3)) & 1));
  };
  return Rgb{channel(2), channel(1), channel(0)};
}

uint8_t VgaLevel(uint8_t value) {
  value &= 0x3F;  // the DAC keeps six bits of each intensity
  // The top two bits are repeated at the bottom: 0x20 becomes 0x80 | 0x02 = 0x82.
  return static_cast<uint8_t>((value << 2) | (value >> 4));
}

Colours PaletteColours(Variant variant, const PaletteBlock& block) {
  Colours colours;
  for (int k = 0; k < 16; ++k) {
    colours[k] = variant == Variant::EGA ? EgaColour(block[k])
                                         : Rgb{VgaLevel(block[3 * k]), VgaLevel(block[3 * k + 1]),
                                               VgaLevel(block[3 * k + 2])};
  }
  return colours;
}

uint8_t EgaRegisterFromRgb(Rgb colour) {
  // Bits per level for one colour whose two-thirds bit is `primary`; its one-third bit is
  // three places higher.
  auto bits = [](uint8_t byte, uint8_t primary) {
    // The levels EgaColour produces, 0x00, 0x55, 0xAA and 0xFF, give 0, 1, 2 and 3 here.
    switch (byte >> 6) {
      case 1: return static_cast<uint8_t>(primary << 3);
      case 2: return primary;
      case 3: return static_cast<uint8_t>(primary | (primary << 3));
      default: return uint8_t{0};
    }
  };
  return static_cast<uint8_t>(bits(colour.r, 0x04) | bits(colour.g, 0x02) | bits(colour.b, 0x01));
}

PaletteBlock BuildPaletteBlock(Variant variant, const Colours& colours) {
  PaletteBlock block{};
  for (int k = 0; k < 16; ++k) {
    if (variant == Variant::EGA) {
      block[k] = EgaRegisterFromRgb(colours[k]);
    } else {
      block[3 * k] = colours[k].r >> 2;
      block[3 * k + 1] = colours[k].g >> 2;
      block[3 * k + 2] = colours[k].b >> 2;
    }
  }
  return block;
}

}  // namespace kra::image
