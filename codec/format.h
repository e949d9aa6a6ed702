#pragma once
// The image file format (placeholder: the codec work writes the full description here).
#include <stdint.h>
namespace kra {
inline constexpr uint16_t PALETTE_BLOCK_BYTES = 48;
inline constexpr uint16_t EGA_PLANE_WORDS = 14000;
inline constexpr uint16_t VGA_PLANE_WORDS = 19200;
inline constexpr uint16_t ZERO_RUN_MARK = 16009;
inline constexpr uint16_t ONES_RUN_MARK = 16008;
inline constexpr uint16_t PLANE_END_MARK = 9999;
inline constexpr uint16_t RUN_MARK_SUBSTITUTE = 16007;
inline constexpr uint16_t PLANE_END_SUBSTITUTE = 9998;
inline constexpr uint16_t READ_CHUNK_BYTES = 16384;
}  // namespace kra
