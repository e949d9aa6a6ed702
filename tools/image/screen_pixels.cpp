#include "tools/image/screen_pixels.h"

#include <array>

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

// The eight pixels of one plane byte, spread so that OR-ing the four planes' values, each
// shifted by its plane number, gives the pixels' colour numbers: one lookup per plane byte.
// One byte per pixel, the leftmost pixel in the lowest byte:
constexpr std::array<uint64_t, 256> BYTE_PIXELS = [] {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 8; ++i) {
      if (b & (0x80 >> i)) table[b] |= uint64_t{1} << (8 * i);
    }
  }
  return table;
}();
// Two pixels per byte, the left one in the high half, the leftmost pair in the lowest byte:
constexpr std::array<uint32_t, 256> NIBBLE_PIXELS = [] {
  std::array<uint32_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    for (int i = 0; i < 8; ++i) {
      if (b & (0x80 >> i)) table[b] |= uint32_t{1} << (8 * (i / 2) + (i % 2 == 0 ? 4 : 0));
    }
  }
  return table;
}();

// Plane byte `n` of plane `k` (bytes 2i and 2i + 1 are the low and high halves of word i).
inline uint8_t PlaneByte(const Screen& screen, int k, size_t n) {
  const uint16_t word = screen.planes[k][n / 2];
  return static_cast<uint8_t>(n & 1 ? word >> 8 : word);
}

}  // namespace

std::vector<uint8_t> PlanesToPixels(const Screen& screen) {
  const size_t bytes = static_cast<size_t>(LINE_BYTES) * ScreenHeight(screen.variant);
  std::vector<uint8_t> pixels(bytes * 8);
  uint8_t* out = pixels.data();
  for (size_t n = 0; n < bytes; ++n, out += 8) {
    const uint64_t v = BYTE_PIXELS[PlaneByte(screen, 0, n)] |
                       BYTE_PIXELS[PlaneByte(screen, 1, n)] << 1 |
                       BYTE_PIXELS[PlaneByte(screen, 2, n)] << 2 |
                       BYTE_PIXELS[PlaneByte(screen, 3, n)] << 3;
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  return pixels;
}

std::vector<uint8_t> PlanesToPackedPixels(const Screen& screen) {
  const size_t bytes = static_cast<size_t>(LINE_BYTES) * ScreenHeight(screen.variant);
  std::vector<uint8_t> packed(bytes * 4);
  uint8_t* out = packed.data();
  for (size_t n = 0; n < bytes; ++n, out += 4) {
    const uint32_t v = NIBBLE_PIXELS[PlaneByte(screen, 0, n)] |
                       NIBBLE_PIXELS[PlaneByte(screen, 1, n)] << 1 |
                       NIBBLE_PIXELS[PlaneByte(screen, 2, n)] << 2 |
                       NIBBLE_PIXELS[PlaneByte(screen, 3, n)] << 3;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  }
  return packed;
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
