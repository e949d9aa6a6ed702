// SPDX-License-Identifier: MIT
#pragma once
// The palette a screen is drawn or made with, when the user names one: the adapter's default
// palette, or the palette of another image file or PNG picture, so that pictures edited apart
// keep their colour numbers.
#include <string>

#include "tools/image/image_file.h"

namespace kra::image {

// The block of `variant` that `source` gives: "default" for the default palette; a .kra or
// .kro file for its palette block (colour for colour in the other variant's terms when the
// variants differ); a PNG for its palette (an indexed picture's first 16 entries, or the
// colours of an RGB or grey picture of at most 16, numbered in order of first appearance).
// Colours a screen of `variant` cannot show become the nearest it can. An EGA file whose block
// is all zero gives the default palette, with `warning` saying so. False with the reason in
// `error` when the source cannot be read or has no palette.
bool ReadPaletteSource(const std::string& source, Variant variant, PaletteBlock& block,
                       std::string& warning, std::string& error);

// A palette named on the command line for drawing files of either variant, read once.
struct PaletteOverride {
  PaletteBlock ega{}, vga{};
  const PaletteBlock& For(Variant v) const { return v == Variant::EGA ? ega : vga; }
};

// ReadPaletteSource for both variants.
bool ReadPaletteOverride(const std::string& source, PaletteOverride& palette, std::string& warning,
                         std::string& error);

// The block that `screen`, read from `path`, is drawn with: `given`'s when there is one, else
// the screen's own, except that an all-zero EGA block (a capture on an adapter whose palette
// cannot be read back) is drawn with the default palette and `warning` says so.
PaletteBlock PaletteForDrawing(const std::string& path, const Screen& screen,
                               const PaletteOverride* given, std::string& warning);

}  // namespace kra::image
