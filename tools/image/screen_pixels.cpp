// SPDX-License-Identifier: MIT
#include "tools/image/screen_pixels.h"

#include <array>
#include <bit>
#include <cstring>

namespace kra::image {

namespace {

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

// Eight bytes, the lowest first, in one store where the machine allows it.
inline void StoreLittleEndian(uint8_t* out, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Eight bytes, the lowest first, as one number.
inline uint64_t LoadLittleEndian(const uint8_t* in) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, in, 8);
  } else {
    for (int i = 0; i < 8; ++i) v |= uint64_t{in[i]} << (8 * i);
  }
  return v;
}

// The lowest bit of each of the eight bytes of `v` as one plane byte, that of the lowest byte
// in its top bit. Each bit, multiplied, lands at its own place in the top byte and nowhere else
// in it, and no two land on the same place, so nothing carries.
inline uint8_t GatherBits(uint64_t v) {
  return static_cast<uint8_t>(((v & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

}  // namespace

std::vector<uint8_t> PlanesToPixels(const Screen& screen) {
  std::vector<uint8_t> pixels;
  PlanesToPixels(screen, pixels);
  return pixels;
}

void PlanesToPixels(const Screen& screen, std::vector<uint8_t>& pixels) {
  const size_t words = PlaneWordCount(screen.variant);
  pixels.resize(words * 16);
  uint8_t* out = pixels.data();
  const uint16_t* p0 = screen.planes[0].data();
  const uint16_t* p1 = screen.planes[1].data();
  const uint16_t* p2 = screen.planes[2].data();
  const uint16_t* p3 = screen.planes[3].data();
  // A word at a time: its low byte is the left eight pixels, its high byte the next eight.
  for (size_t i = 0; i < words; ++i, out += 16) {
    const uint16_t w0 = p0[i], w1 = p1[i], w2 = p2[i], w3 = p3[i];
    StoreLittleEndian(out, BYTE_PIXELS[w0 & 0xFF] | BYTE_PIXELS[w1 & 0xFF] << 1 |
                               BYTE_PIXELS[w2 & 0xFF] << 2 | BYTE_PIXELS[w3 & 0xFF] << 3);
    StoreLittleEndian(out + 8, BYTE_PIXELS[w0 >> 8] | BYTE_PIXELS[w1 >> 8] << 1 |
                                   BYTE_PIXELS[w2 >> 8] << 2 | BYTE_PIXELS[w3 >> 8] << 3);
  }
}

void PlanesToPackedRow(const Screen& screen, int y, uint8_t* row) {
  constexpr size_t WORDS_PER_ROW = SCREEN_WIDTH / 16;
  const size_t first = static_cast<size_t>(y) * WORDS_PER_ROW;
  const uint16_t* p0 = screen.planes[0].data() + first;
  const uint16_t* p1 = screen.planes[1].data() + first;
  const uint16_t* p2 = screen.planes[2].data() + first;
  const uint16_t* p3 = screen.planes[3].data() + first;
  // A word at a time: its low byte is the left eight pixels, its high byte the next eight.
  for (size_t i = 0; i < WORDS_PER_ROW; ++i, row += 8) {
    const uint16_t w0 = p0[i], w1 = p1[i], w2 = p2[i], w3 = p3[i];
    const uint64_t left = NIBBLE_PIXELS[w0 & 0xFF] | NIBBLE_PIXELS[w1 & 0xFF] << 1 |
                          NIBBLE_PIXELS[w2 & 0xFF] << 2 | NIBBLE_PIXELS[w3 & 0xFF] << 3;
    const uint64_t right = NIBBLE_PIXELS[w0 >> 8] | NIBBLE_PIXELS[w1 >> 8] << 1 |
                           NIBBLE_PIXELS[w2 >> 8] << 2 | NIBBLE_PIXELS[w3 >> 8] << 3;
    StoreLittleEndian(row, left | right << 32);
  }
}

std::vector<uint8_t> PlanesToPackedPixels(const Screen& screen) {
  const int height = ScreenHeight(screen.variant);
  std::vector<uint8_t> packed(static_cast<size_t>(height) * PACKED_ROW_BYTES);
  for (int y = 0; y < height; ++y) {
    PlanesToPackedRow(screen, y, packed.data() + static_cast<size_t>(y) * PACKED_ROW_BYTES);
  }
  return packed;
}

Screen PixelsToPlanes(Variant variant, const std::vector<uint8_t>& pixels) {
  Screen screen(variant);
  const size_t words = PlaneWordCount(variant);
  const uint8_t* in = pixels.data();
  uint16_t* planes[4] = {screen.planes[0].data(), screen.planes[1].data(), screen.planes[2].data(),
                         screen.planes[3].data()};
  // Sixteen pixels, one word of each plane, at a time: the left eight make its low byte.
  for (size_t i = 0; i < words; ++i, in += 16) {
    const uint64_t left = LoadLittleEndian(in), right = LoadLittleEndian(in + 8);
    for (int k = 0; k < 4; ++k)
      planes[k][i] = static_cast<uint16_t>(GatherBits(left >> k) | GatherBits(right >> k) << 8);
  }
  return screen;
}

}  // namespace kra::image
