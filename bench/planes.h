#pragma once
// The four kinds of plane that the codec benchmarks run on, built the same way every run so
// that results compare across runs and machines.
#include <stdint.h>

#include <string>
#include <vector>

namespace kra::bench {

enum class PlaneKind { BLANK, SOLID, PICTURE, NOISE };

inline const char* KindName(PlaneKind kind) {
  switch (kind) {
    case PlaneKind::BLANK: return "blank";      // all 0000h: one end mark
    case PlaneKind::SOLID: return "solid";      // all FFFFh: one ones-run mark
    case PlaneKind::PICTURE: return "picture";  // runs and literals, as a drawing gives
    case PlaneKind::NOISE: return "noise";      // no runs at all: n literals
  }
  return "?";
}

// Colour number of pixel (x, y) of a drawing: bands, a disc, a dithered patch and some text-like
// stipple, which gives every plane both long runs and stretches of literals.
inline int PictureColour(int x, int y) {
  int dx = x - 420, dy = y - 170;
  if (dx * dx + dy * dy < 110 * 110) return 12;
  if (x < 200 && y > 200) return ((x ^ y) & 1) ? 9 : 1;
  if (y > 300 && ((x * 7 + y * 3) % 11 < 4)) return 15;
  return (y / 22) & 15;
}

// Plane `plane` (0 to 3) of the given kind for a screen of `lines` lines, as 16-bit words in
// plane-memory order (low byte first).
inline std::vector<uint16_t> MakePlane(PlaneKind kind, int plane, int lines) {
  std::vector<uint8_t> bytes(80 * lines);
  uint32_t seed = 12345 + plane;
  for (int y = 0; y < lines; ++y) {
    for (int xb = 0; xb < 80; ++xb) {
      uint8_t b = 0;
      switch (kind) {
        case PlaneKind::BLANK: b = 0x00; break;
        case PlaneKind::SOLID: b = 0xFF; break;
        case PlaneKind::PICTURE:
          for (int bit = 0; bit < 8; ++bit)
            if (PictureColour(xb * 8 + bit, y) >> plane & 1) b |= 0x80 >> bit;
          break;
        case PlaneKind::NOISE:
          seed = seed * 1103515245u + 12345u;
          b = static_cast<uint8_t>(seed >> 16);
          break;
      }
      bytes[80 * y + xb] = b;
    }
  }
  std::vector<uint16_t> words(bytes.size() / 2);
  for (size_t i = 0; i < words.size(); ++i) {
    words[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    // Noise must stay free of runs, so that it really is the all-literals case.
    if (kind == PlaneKind::NOISE && (words[i] == 0x0000 || words[i] == 0xFFFF ||
                                     (i > 0 && words[i] == words[i - 1])))
      words[i] = static_cast<uint16_t>(0x5A5A + i % 7);
  }
  return words;
}

}  // namespace kra::bench
