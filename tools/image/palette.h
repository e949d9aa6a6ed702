// SPDX-License-Identifier: MIT
#pragma once
// The colours a screen can show, the adapter's default palette, and palette blocks that show a
// given set of colours.
#include <array>
#include <cstdint>
#include <string>

#include "tools/image/colours.h"
#include "tools/image/image_file.h"

namespace kra::image {

// The palette registers after a mode set: colour 6 shows brown (14h) rather than dark yellow,
// and colours 8 to 15 the bright ones (38h to 3Fh).
inline constexpr std::array<uint8_t, 16> DEFAULT_EGA_REGISTERS = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};

// The colours of the default palette (the same 16 for both variants).
Colours DefaultColours();

// The block of `variant` that shows the default colours: the registers above, or the same
// colours as DAC triples (colour 6 = 2Ah 15h 00h).
PaletteBlock DefaultPaletteBlock(Variant variant);

// True when every byte of the block is zero: an EGA capture on an adapter whose palette
// registers cannot be read back.
bool BlockIsZero(const PaletteBlock& block);

// What is said of an image file, after its name, whose EGA block is all zero.
extern const char ZERO_BLOCK_WARNING[];

// The block a screen of `variant` whose own block is `block` is drawn with when no palette is
// named: its own, except that an all-zero EGA block (a capture on an adapter whose palette
// cannot be read back) is drawn with the default palette, and `warning` (empty otherwise) says
// so of `path`.
PaletteBlock OwnPaletteForDrawing(const std::string& path, Variant variant,
                                  const PaletteBlock& block, std::string& warning);

// The EGA register whose colour is nearest `colour` (each channel to the nearest of 00h, 55h,
// AAh and FFh).
uint8_t NearestEgaRegister(Rgb colour);

// The 6-bit DAC intensity whose widened 8-bit value is nearest `level`.
uint8_t NearestDacLevel(uint8_t level);

// The colour nearest `colour` that a screen of `variant` can show.
Rgb ShowableColour(Variant variant, Rgb colour);

// A block of `variant` whose colour k is the showable colour nearest colours[k]; the EGA
// overscan register and the bytes after it are zero.
PaletteBlock BlockShowing(Variant variant, const Colours& colours);

}  // namespace kra::image
