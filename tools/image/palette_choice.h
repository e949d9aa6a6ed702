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
// pixels best. On the EGA variant, whose 64 colours are few enough to try each, every colour
// is then swapped for any other of the 64 while that lowers the picture's nearest-colour error.
// Sorted darkest first, so that colour 0, which the screen shows round a picture that does not
// fill it, is its darkest.
Colours SettleColours(const RgbPicture& picture, Variant variant, const std::vector<Rgb>& proposed);

}  // namespace kra::image
