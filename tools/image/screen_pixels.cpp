#include "tools/image/screen_pixels.h"

namespace kra::image {

namespace {

constexpr int LINE_BYTES = SCREEN_WIDTH / 8;

struct PlaneBit {
  uint32_t word;
  uint16_t mask;
};

PlaneBit BitOf(int x, int y) {
  const uint32_t byte = static_cast<uint32_t>(y) * LINE_BYTES + static_cast<uint32_t>(x) / 8;
  const int bit = 7 - x % 8 + ((byte & 1) ? 8 : 0);
  return PlaneBit{byte / 2, static_cast<uint16_t>(1u << bit)};
}

}  // namespace

std::vector<uint8_t> PlanesToPixels(const Screen& screen) {
  const int height = ScreenHeight(screen.variant);
  std::vector<uint8_t> pixels(static_cast<size_t>(SCREEN_WIDTH) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
      const PlaneBit at = BitOf(x, y);
      uint8_t colour = 0;
      for (int k = 0; k < 4; ++k) {
        if (screen.planes[k][at.word] & at.mask) colour |= static_cast<uint8_t>(1 << k);
      }
      pixels[static_cast<size_t>(y) * SCREEN_WIDTH + x] = colour;
    }
  }
  return pixels;
}

Screen PixelsToPlanes(Variant variant, const std::vector<uint8_t>& pixels) {
  Screen screen(variant);
  const int height = ScreenHeight(variant);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
      const uint8_t colour = pixels[static_cast<size_t>(y) * SCREEN_WIDTH + x];
      const PlaneBit at = BitOf(x, y);
      for (int k = 0; k < 4; ++k) {
        if (colour & (1 << k)) screen.planes[k][at.word] |= at.mask;
      }
    }
  }
  return screen;
}

}  // namespace kra::image
