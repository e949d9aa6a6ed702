// SPDX-License-Identifier: MIT
// TEXTSCR.COM: writes the 80x25 text screen (B800h:0000h, character and attribute bytes,
// 4000 bytes) to SCREEN.BIN, to read back what a program left on the screen.
#include "lowlevel/dos/real_platform.h"
#include "lowlevel/dos/start.h"

extern "C" uint8_t DosMain(const char*, uint16_t) {
  kra::RealMachine m;
  kra::DosResult file = m.dos.Create("SCREEN.BIN", 0x20);
  if (file.carry) return 1;
  m.dos.Write(file.ax, {0xB800, 0}, 4000);
  m.dos.Close(file.ax);
  return 0;
}
