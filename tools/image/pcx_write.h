// SPDX-License-Identifier: MIT
#pragma once
// A screen as a 16-colour, four-plane PCX picture, the kind DOS paint programs and the
// converter read: 1 bit per pixel in each of four planes, 80 bytes per plane line, the 16
// colours in the header.
#include <cstdint>
#include <vector>

#include "tools/image/image_file.h"

namespace kra::image {

inline constexpr int PCX_HEADER_BYTES = 128;

// The PCX file of `screen`, 640 x ScreenHeight(screen.variant). The header palette holds the
// colours the palette block shows, so that each byte reduced to a level (byte div 64) gives
// back the EGA registers; each plane line is coded on its own, runs never reaching into the
// next one.
std::vector<uint8_t> EncodePcx(const Screen& screen);
// The same into `out`, which is emptied first; a caller that writes picture after picture
// keeps one buffer for them.
void EncodePcx(const Screen& screen, std::vector<uint8_t>& out);

}  // namespace kra::image
