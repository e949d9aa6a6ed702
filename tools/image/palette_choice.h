// SPDX-License-Identifier: MIT
#pragma once
// Settling a quantiser's proposed colours on ones a screen can show.
#include <vector>

#include "tools/image/colours.h"
#include "tools/image/image_file.h"
#include "tools/image/picture.h"

namespace kra::image {

// 16 colours that a screen of `variant` can show, from `proposed` (at most 16, any colours):
// each moved to the nearest showable colour; colours that then coincide, and slots the
// proposal left empty, taken by the showable colours that serve the picture's worst-served
// pixels best. On the EGA variant, whose 64 colours are few enough to try each, a picture that
// is not `dithered` then has every colour swapped for any other of the 64 while that lowers its
// nearest-colour error. Dithering is left the proposal's colours: it mixes colours from the
// edges of the picture's range, which such swaps pull inwards (on a colour gradient they raise
// the dithered error by two fifths). Sorted darkest first, so that colour 0, which the screen
// shows round a picture that does not fill it, is its darkest.
Colours SettleColours(const RgbPicture& picture, Variant variant, const std::vector<Rgb>& proposed,
                      bool dithered);

}  // namespace kra::image
