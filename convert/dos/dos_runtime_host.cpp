// SPDX-License-Identifier: MIT
#include "convert/dos/dos_runtime_host.h"

namespace kra {
namespace {

constexpr uint16_t STANDARD_INPUT = 0;
constexpr uint16_t STANDARD_OUTPUT = 1;

// Bits of the DOS device information word: DEVICE is set for a character device and clear for a
// disk file.
constexpr uint16_t DEVICE = 0x80;
constexpr uint16_t CONSOLE_INPUT = 0x01;
constexpr uint16_t CONSOLE_OUTPUT = 0x02;

// The BIOS timer count at 0040:006Ch, raised 18.2 times a second.
constexpr FarAddress TIMER_TICKS{0x0040, 0x006C};
constexpr uint16_t PAUSE_TICKS = 9;

// Both bits must be set. For a disk file the low bits hold the drive number, so a file on drive C:
// gives 2, which alone would pass for CONSOLE_OUTPUT. A handle that DOS cannot describe counts as
// no console, so Redirected answers true for it.
bool IsConsole(RealDos& dos, uint16_t handle, uint16_t console_bit) {
  uint16_t information = 0;
  if (!dos.DeviceInformation(handle, information)) return false;
  return (information & DEVICE) && (information & console_bit);
}

}  // namespace

void DosRuntimeHost::ConsoleWrite(const char* chars, uint16_t length) {
  if (length == 0) return;
  m_.dos.Write(STANDARD_OUTPUT, {m_.memory.OwnDataSegment(), NearOffset(chars)}, length);
}

bool DosRuntimeHost::Redirected() {
  return !IsConsole(m_.dos, STANDARD_INPUT, CONSOLE_INPUT) ||
         !IsConsole(m_.dos, STANDARD_OUTPUT, CONSOLE_OUTPUT);
}

void DosRuntimeHost::Pause() {
  // The low byte of the count is enough, as the difference is taken modulo 256: from 250 to 3
  // gives 9 and ends the loop. Nine ticks are about half a second.
  uint8_t start = m_.memory.ReadByte(TIMER_TICKS);
  uint8_t waited = 0;
  while (waited < PAUSE_TICKS) {
    uint8_t now = m_.memory.ReadByte(TIMER_TICKS);
    waited = static_cast<uint8_t>(now - start);
  }
}

void DosRuntimeHost::StatementAddress(const void* return_address, uint16_t& high, uint16_t& low) {
  uint16_t cs;
  asm("movw %%cs, %w0" : "=r"(cs));
  high = cs;
  low = NearOffset(return_address);
}

void DosRuntimeHost::PictureRefused(const Text& name, const PcxLayout&) {
  static const char what[] = ": not a 16-colour PCX picture of four planes, 640 pixels wide\r\n";
  ConsoleWrite(name.chars, name.length);
  ConsoleWrite(what, sizeof what - 1);
}

void DosRuntimeHost::Exit(uint8_t status) {
  m_.dos.Exit(status);
  __builtin_unreachable();
}

}  // namespace kra
