// SPDX-License-Identifier: MIT
#pragma once
// The small value types that every layer shares: real-mode addresses, the register record of
// the BIOS entry, and length-counted text.
#include <stdint.h>

namespace kra {

// One byte of real-mode memory. Offset arithmetic wraps within the segment.
struct FarAddress {
  uint16_t segment;
  uint16_t offset;
};

// Linear address of a far address in the 1 MB real-mode space (segment * 16 + offset, wrapped
// at 1 MB as on an 8086 with the A20 gate closed).
constexpr uint32_t Linear(FarAddress a) {
  return ((static_cast<uint32_t>(a.segment) << 4) + a.offset) & 0xFFFFFu;
}

// The ten-word register record of the video BIOS entry and of the grabbers' interrupt call,
// in this order. A DS or ES word of KEEP_SEGMENT stands for the caller's own data segment.
struct InterruptRegisters {
  uint16_t ax, bx, cx, dx, bp, si, di, flags, ds, es;
};
inline constexpr uint16_t KEEP_SEGMENT = 0xFFFF;

// Carry flag (bit 0) of a FLAGS word: DOS and the BIOS report failure through it.
inline constexpr uint16_t CARRY_FLAG = 0x0001;

// Text as the programs pass it: a 16-bit length and the address of its characters (code page
// 437 bytes), not zero-terminated.
struct Text {
  uint16_t length;
  const char* chars;
};

}  // namespace kra
