// SPDX-License-Identifier: MIT
// TICKS.COM: appends the BIOS timer count (0040:006Ch, 18.2 ticks a second) to TICKS.TXT as a
// decimal line, so that a batch can time the program it runs between two calls.
#include "lowlevel/dos/real_platform.h"
#include "lowlevel/dos/start.h"

extern "C" uint8_t DosMain(const char*, uint16_t) {
  kra::RealMachine m;
  uint32_t ticks = 0;
  for (uint16_t i = 4; i-- > 0;) {
    ticks = ticks << 8 | m.memory.ReadByte({0x0040, static_cast<uint16_t>(0x006C + i)});
  }
  char line[12];
  uint16_t n = sizeof line;
  line[--n] = '\n';
  line[--n] = '\r';
  do {
    line[--n] = static_cast<char>('0' + ticks % 10);
    ticks /= 10;
  } while (ticks != 0);
  uint16_t own = m.memory.OwnDataSegment();
  kra::DosResult file = m.dos.Open("TICKS.TXT", 2);
  if (file.carry) file = m.dos.Create("TICKS.TXT", 0x20);
  if (file.carry) return 1;
  uint32_t end = 0;
  m.dos.Seek(file.ax, 2, 0, end);
  m.dos.Write(file.ax, {own, kra::NearOffset(line + n)}, static_cast<uint16_t>(sizeof line - n));
  m.dos.Close(file.ax);
  return 0;
}
