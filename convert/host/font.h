// SPDX-License-Identifier: MIT
#pragma once
// The text font of the host screen: 256 glyphs of 8 by 14 pixels in code page 437 order, one
// byte per pixel row, the leftmost pixel in bit 7. Taken at build time from a console font.
#include <stdint.h>

namespace kra {
extern const uint8_t TEXT_FONT[256][14];
}
