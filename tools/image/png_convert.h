// SPDX-License-Identifier: MIT
#pragma once
// A screen as a PNG picture and back.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image/image_file.h"
#include "tools/image/png_io.h"

namespace kra::image {

// The screen as an indexed 16-colour PNG: the palette index of a pixel is its colour number, the
// palette holds the colours the palette block gives them, and the block itself rides along in
// the private palette chunk. `compression` is zlib's level, 0 to 9.
std::vector<uint8_t> ScreenToPng(const Screen& screen, int compression = DEFAULT_PNG_COMPRESSION);

// The same with the colours that `drawn` gives in the palette, while the private chunk keeps
// the screen's own block.
std::vector<uint8_t> ScreenToPng(const Screen& screen, const PaletteBlock& drawn,
                                 int compression = DEFAULT_PNG_COMPRESSION);

// The screen of `variant` that `png` (a whole PNG file) shows. An indexed picture gives its
// palette indexes as colour numbers (0 to 15 only); an RGB or grey one numbers its colours in
// order of first appearance from the top left, at most 16 of them. The palette block is the
// picture's private chunk when that block gives exactly the picture's palette, and otherwise is
// built from the colours. A zero EGA block, which is drawn with the default palette, counts as
// giving the default colours. False with the reason in `error` when the picture cannot be a screen.
bool ScreenFromPng(const std::vector<uint8_t>& png, Variant variant, Screen& screen,
                   std::string& error);

// The same rules for a picture already decoded (`picture` is `width` x `height` of `variant`,
// its transparency already refused); what ScreenFromPng does after DecodePng.
bool ScreenFromPicture(PngPicture picture, Variant variant, Screen& screen, std::string& error);

}  // namespace kra::image
