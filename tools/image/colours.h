// SPDX-License-Identifier: MIT
#pragma once
// How the palette block's bytes become the colours on screen, and how a picture's colours are
// put back into a palette block.
#include <array>
#include <cstdint>

#include "tools/image/image_file.h"

namespace kra::image {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

using Colours = std::array<Rgb, 16>;

// An EGA palette register value: bits 0 to 2 are the two-thirds blue, green and red, bits 3 to 5
// the one-third ones; each channel is 0xAA x primary + 0x55 x secondary.
Rgb EgaColour(uint8_t value);

// A VGA DAC intensity (6 bits) widened to 8 bits, so that 63 is full 0xFF.
uint8_t VgaLevel(uint8_t value);

// The colours that colour numbers 0 to 15 show: the palette registers of the EGA variant, DAC
// entries 0 to 15 of the VGA variant.
Colours PaletteColours(Variant variant, const PaletteBlock& block);

// An EGA palette register value from 8-bit red, green and blue: each byte div 64 is a level,
// level 1 sets the colour's one-third bit, 2 its two-thirds bit, 3 both.
uint8_t EgaRegisterFromRgb(Rgb colour);

// A palette block as a writer of `variant` would store it for these colours: the EGA registers
// with overscan 0 and zeros up to the block's end, or the VGA DAC entries as each byte >> 2.
PaletteBlock BuildPaletteBlock(Variant variant, const Colours& colours);

}  // namespace kra::image
