// SPDX-License-Identifier: MIT
// LATEKEY.COM N: stays resident and types Enter at the N-th keyboard poll from now on, for a
// program that drops the keys typed before its wait.
#include "lowlevel/dos/real_platform.h"
#include "lowlevel/dos/start.h"

extern "C" void LateKeyHook();
extern "C" uint16_t latekey_old_vector[2];
extern "C" uint16_t latekey_polls;
extern "C" char __program_paragraphs[];

extern "C" uint8_t DosMain(const char* tail, uint16_t length) {
  kra::RealMachine m;
  uint16_t polls = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (tail[i] >= '0' && tail[i] <= '9') polls = static_cast<uint16_t>(polls * 10 + tail[i] - '0');
  }
  kra::FarAddress old = m.dos.GetVector(0x16);
  latekey_old_vector[0] = old.offset;
  latekey_old_vector[1] = old.segment;
  latekey_polls = polls;
  m.dos.SetVector(0x16, {m.memory.OwnDataSegment(),
                         kra::NearOffset(reinterpret_cast<const void*>(&LateKeyHook))});
  m.dos.Keep(0, kra::NearOffset(__program_paragraphs));
  return 0;
}
