// SPDX-License-Identifier: MIT
#include "grab/dos/capture_platform.h"

#include "lowlevel/dos/real_platform.h"

namespace kra {
namespace {

uint16_t OwnSegment() {
  uint16_t ds;
  asm("movw %%ds, %w0" : "=r"(ds));
  return ds;
}

}  // namespace

// DOS function 1Ah takes the address in DS:DX, so DS is switched only around the call and then
// restored, because compiled code reaches its own data through it.
void CaptureDos::SetDta(FarAddress dta) {
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w2, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(uint16_t{0x1A00}), "d"(dta.offset), "r"(dta.segment)
      : "memory");
}

// ChooseFreeName pairs this DS value with offset 0080h to place the find-first result.
uint16_t CaptureMemory::OwnDataSegment() { return OwnSegment(); }

void CaptureMemory::MoveBytes(FarAddress source, FarAddress destination, uint16_t count) {
  MoveFarBytes(source, destination, count);
}

}  // namespace kra
