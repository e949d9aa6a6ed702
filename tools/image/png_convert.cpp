// SPDX-License-Identifier: MIT
#include "tools/image/png_convert.h"

#include <utility>

#include "tools/image/colours.h"
#include "tools/image/screen_pixels.h"

namespace kra::image {

std::vector<uint8_t> ScreenToPng(const Screen& screen, int compression) {
  return ScreenToPng(screen, screen.palette, compression);
}

namespace {

const uint8_t* PackedRowOfScreen(const void* screen, int y, uint8_t* scratch) {
  PlanesToPackedRow(*static_cast<const Screen*>(screen), y, scratch);
  return scratch;
}

}  // namespace

// Each row is packed as the encoder takes it: a whole packed picture (112 KiB for the EGA
// variant) would be fresh memory that a single to-png pays page faults for.
std::vector<uint8_t> ScreenToPng(const Screen& screen, const PaletteBlock& drawn, int compression) {
  return EncodePackedIndexedPng(SCREEN_WIDTH, ScreenHeight(screen.variant), PackedRowOfScreen,
                                &screen, PaletteColours(screen.variant, drawn), &screen.palette,
                                compression);
}

bool ScreenFromPng(const std::vector<uint8_t>& png, Variant variant, Screen& screen,
                   std::string& error) {
  PngPicture picture;
  if (!DecodePng(png, SCREEN_WIDTH, ScreenHeight(variant), picture, error)) return false;
  return ScreenFromPicture(std::move(picture), variant, screen, error);
}

}  // namespace kra::image
