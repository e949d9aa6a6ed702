// SPDX-License-Identifier: MIT
#pragma once
// The EGA/VGA adapter as the programs reach it: its I/O ports and its video BIOS (int 10h).
// Plane memory at A000h is reached through real-mode memory (lowlevel/real_mode_memory.h).
#include "lowlevel/types.h"

namespace kra {

// Ports and register indexes that the programs use.
inline constexpr uint16_t SEQUENCER_INDEX_PORT = 0x3C4;
inline constexpr uint16_t SEQUENCER_DATA_PORT = 0x3C5;
inline constexpr uint8_t SEQUENCER_MAP_MASK = 0x02;  // which planes CPU writes reach
inline constexpr uint16_t GRAPHICS_INDEX_PORT = 0x3CE;
inline constexpr uint16_t GRAPHICS_DATA_PORT = 0x3CF;
inline constexpr uint8_t GRAPHICS_READ_MAP_SELECT = 0x04;  // which plane CPU reads return
inline constexpr uint16_t DISPLAY_SEGMENT = 0xA000;

class DisplayAdapter {
 public:
  virtual void OutByte(uint16_t port, uint8_t value) = 0;
  // A write-only register reads as FFh, as on a real EGA.
  virtual uint8_t InByte(uint16_t port) = 0;
  // Interrupt 10h with the registers of the record, DS and ES already resolved to real
  // segments; the record is overwritten with the registers as the BIOS leaves them.
  virtual void VideoBios(InterruptRegisters& regs) = 0;

 protected:
  ~DisplayAdapter() = default;
};

}  // namespace kra
