// SPDX-License-Identifier: MIT
// EATMEM.COM N: stays resident with all free memory but N paragraphs, so that the program run
// after it has only those (less the copy of its environment that DOS makes).
#include "lowlevel/dos/real_platform.h"
#include "lowlevel/dos/start.h"

extern "C" char __program_paragraphs[];

extern "C" uint8_t DosMain(const char* tail, uint16_t length) {
  kra::RealMachine m;
  uint16_t leave = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (tail[i] >= '0' && tail[i] <= '9') leave = static_cast<uint16_t>(leave * 10 + tail[i] - '0');
  }
  // The start-up code gave back everything above the program: that free block follows it.
  uint16_t largest = 0;
  m.dos.Allocate(0xFFFF, largest);
  if (largest <= leave) return 1;
  uint16_t own = kra::NearOffset(__program_paragraphs);
  m.dos.Keep(0, static_cast<uint16_t>(own + largest - leave));
  return 0;
}
