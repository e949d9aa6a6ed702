// SPDX-License-Identifier: MIT
#pragma once
// Between the four planes of a screen and one colour number per pixel. Plane k holds bit k of
// each pixel's colour number; a plane byte holds eight pixels, the leftmost in its top bit; a
// line is 80 bytes; plane word i holds bytes 2i (low, the left half) and 2i + 1.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/image/image_file.h"

namespace kra::image {

// Colour numbers row by row from the top left, 640 x ScreenHeight(screen.variant).
std::vector<uint8_t> PlanesToPixels(const Screen& screen);
// The same into `pixels`, resized to the screen's size; a caller that converts screen after
// screen keeps one buffer for them.
void PlanesToPixels(const Screen& screen, std::vector<uint8_t>& pixels);

// The same two pixels to a byte, the left one in the high four bits: 320 bytes per row, as a
// 4-bit indexed PNG stores them.
inline constexpr size_t PACKED_ROW_BYTES = SCREEN_WIDTH / 2;
std::vector<uint8_t> PlanesToPackedPixels(const Screen& screen);
// Row y of the same into `row` (PACKED_ROW_BYTES), for a writer that takes a row at a time.
void PlanesToPackedRow(const Screen& screen, int y, uint8_t* row);

// The planes of a screen of `variant` showing `pixels` (colour numbers 0 to 15, 640 per row);
// the palette block is left zero.
Screen PixelsToPlanes(Variant variant, const std::vector<uint8_t>& pixels);

}  // namespace kra::image
