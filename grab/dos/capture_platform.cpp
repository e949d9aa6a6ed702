#include "grab/dos/capture_platform.h"

#include "lowlevel/dos/real_platform.h"

namespace kra {
namespace {

// One int 21h call with DS = `ds` for its DS:DX; DS is the program's segment again afterwards,
// as the compiled code expects. Returns the carry flag, AX as DOS left it.
__attribute__((noinline)) DosResult Int21(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx,
                                          uint16_t ds) {
  bool carry;
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w5, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry)
      : "S"(ds)
      : "memory");
  return {carry, ax};
}

uint16_t OwnSegment() {
  uint16_t ds;
  asm("movw %%ds, %w0" : "=r"(ds));
  return ds;
}

}  // namespace

DosResult CaptureDos::Create(const char* name, uint16_t attribute) {
  return Int21(0x3C00, 0, attribute, NearOffset(name), OwnSegment());
}

DosResult CaptureDos::Open(const char* name, uint8_t access) {
  return Int21(static_cast<uint16_t>(0x3D00 | access), 0, 0, NearOffset(name), OwnSegment());
}

DosResult CaptureDos::Close(uint16_t handle) {
  return Int21(0x3E00, handle, 0, 0, OwnSegment());
}

DosResult CaptureDos::Write(uint16_t handle, FarAddress buffer, uint16_t count) {
  return Int21(0x4000, handle, count, buffer.offset, buffer.segment);
}

DosResult CaptureDos::FindFirst(const char* name, uint16_t attributes) {
  return Int21(0x4E00, 0, attributes, NearOffset(name), OwnSegment());
}

void CaptureDos::SetDta(FarAddress dta) { Int21(0x1A00, 0, 0, dta.offset, dta.segment); }

uint16_t CaptureMemory::OwnDataSegment() { return OwnSegment(); }

void CaptureMemory::MoveBytes(FarAddress source, FarAddress destination, uint16_t count) {
  MoveFarBytes(source, destination, count);
}

}  // namespace kra
