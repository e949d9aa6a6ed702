// SPDX-License-Identifier: MIT
#include "lowlevel/dos/real_platform.h"

namespace kra {
namespace {

// The registers of one int 21h call besides the segment registers.
struct Regs {
  // The callers fill this in member order: {0x3F00, handle, count, offset} puts 3Fh in AH, 0 in
  // AL, the handle in BX, the count in CX and the offset in DX.
  uint16_t ax, bx, cx, dx;
};

// Returns the carry flag: set when DOS reports a failure.
bool Int21(Regs& r) {
  bool carry;
  // All four registers go in and come back, since DOS may answer in each. The "memory" clobber
  // makes the compiler store names and buffers before the call, because it sees only their
  // offsets.
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
               :
               : "memory");
  return carry;
}

// With DS loaded for the call (a far buffer at DS:DX).
bool Int21WithDs(Regs& r, uint16_t ds) {
  bool carry;
  // Every operand sits in a register, so nothing is addressed through the changed DS. POP leaves
  // the flags alone, so the carry taken after the block is still the one DOS set.
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w5, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
      : "S"(ds)
      : "memory");
  return carry;
}

// With ES loaded for the call (the block of 49h and 4Ah).
bool Int21WithEs(Regs& r, uint16_t es) {
  bool carry;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w5, %%es\n\t"
      "int $0x21\n\t"
      "popw %%es"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
      : "S"(es)
      : "memory");
  return carry;
}

// With ES:DI at a second name in the program's own segment (56h): ES is loaded from DS.
bool Int21WithEsDi(Regs& r, uint16_t di) {
  bool carry;
  // DS is copied through the stack, so both names are found in the program's segment: the old one
  // at DS:DX, the new one at ES:DI.
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%ds\n\t"
      "popw %%es\n\t"
      "int $0x21\n\t"
      "popw %%es"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry), "+D"(di)
      :
      : "memory");
  return carry;
}

// For the functions that answer in ES:BX.
FarAddress Int21ToEsBx(Regs& r) {
  uint16_t es;
  // ES must be copied to SI before the pop restores the program's own value, or the segment half
  // of the answer is lost. No carry is returned, so callers get only the address.
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %w4\n\t"
      "popw %%es"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=S"(es)
      :
      : "memory", "cc");
  return {es, r.bx};
}

DosResult Result(bool carry, const Regs& r) { return {carry, r.ax}; }

}  // namespace

DosResult RealDos::Create(const char* name, uint16_t attribute) {
  Regs r{0x3C00, 0, attribute, NearOffset(name)};
  bool carry = Int21(r);
  return Result(carry, r);
}

DosResult RealDos::Open(const char* name, uint8_t access) {
  Regs r{static_cast<uint16_t>(0x3D00 | access), 0, 0, NearOffset(name)};
  bool carry = Int21(r);
  return Result(carry, r);
}

DosResult RealDos::Close(uint16_t handle) {
  Regs r{0x3E00, handle, 0, 0};
  bool carry = Int21(r);
  return Result(carry, r);
}

DosResult RealDos::Delete(const char* name) {
  Regs r{0x4100, 0, 0, NearOffset(name)};
  bool carry = Int21(r);
  return Result(carry, r);
}

DosResult RealDos::Rename(const char* old_name, const char* new_name) {
  Regs r{0x5600, 0, 0, NearOffset(old_name)};
  bool carry = Int21WithEsDi(r, NearOffset(new_name));
  return Result(carry, r);
}

DosResult RealDos::CreateUnique(char* path, uint16_t attribute) {
  // DOS writes the new name into the buffer at DS:DX: the compiler must not keep its bytes
  // in registers across the call (Int21 clobbers "memory").
  Regs r{0x5A00, 0, attribute, NearOffset(path)};
  bool carry = Int21(r);
  return Result(carry, r);
}

// Success does not mean that all bytes moved: at the end of a file AX is below `count`, or 0, with
// carry clear. Callers must compare the two.
DosResult RealDos::Read(uint16_t handle, FarAddress buffer, uint16_t count) {
  Regs r{0x3F00, handle, count, buffer.offset};
  bool carry = Int21WithDs(r, buffer.segment);
  return Result(carry, r);
}

DosResult RealDos::Write(uint16_t handle, FarAddress buffer, uint16_t count) {
  Regs r{0x4000, handle, count, buffer.offset};
  bool carry = Int21WithDs(r, buffer.segment);
  return Result(carry, r);
}

DosResult RealDos::Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) {
  uint32_t o = static_cast<uint32_t>(offset);
  // The signed offset is split into CX:DX as its two's complement: -2 becomes FFFFFFFEh, so CX =
  // FFFFh and DX = FFFEh.
  Regs r{static_cast<uint16_t>(0x4200 | method), handle, static_cast<uint16_t>(o >> 16),
         static_cast<uint16_t>(o)};
  bool carry = Int21(r);
  // DX = 0001h and AX = 0200h join to 00010200h. On failure AX is an error code, so `position`
  // keeps its old value.
  if (!carry) position = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return Result(carry, r);
}

DosResult RealDos::FindFirst(const char* name, uint16_t attributes) {
  Regs r{0x4E00, 0, attributes, NearOffset(name)};
  bool carry = Int21(r);
  return Result(carry, r);
}

// DOS keeps the address, not a copy, and FindFirst writes its record there later, so the buffer
// must stay valid until another address is set.
void RealDos::SetDta(FarAddress dta) {
  Regs r{0x1A00, 0, 0, dta.offset};
  Int21WithDs(r, dta.segment);
}

FarAddress RealDos::GetDta() {
  Regs r{0x2F00, 0, 0, 0};
  return Int21ToEsBx(r);
}

DosResult RealDos::Allocate(uint16_t paragraphs, uint16_t& largest) {
  Regs r{0x4800, paragraphs, 0, 0};
  bool carry = Int21(r);
  // BX carried the request in and is replaced by DOS only on failure; after a success `largest` is
  // left untouched.
  if (carry) largest = r.bx;
  return Result(carry, r);
}

DosResult RealDos::Free(uint16_t segment) {
  Regs r{0x4900, 0, 0, 0};
  bool carry = Int21WithEs(r, segment);
  return Result(carry, r);
}

DosResult RealDos::Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  Regs r{0x4A00, paragraphs, 0, 0};
  bool carry = Int21WithEs(r, segment);
  if (carry) largest = r.bx;
  return Result(carry, r);
}

void RealDos::SetVector(uint8_t vector, FarAddress handler) {
  Regs r{static_cast<uint16_t>(0x2500 | vector), 0, 0, handler.offset};
  Int21WithDs(r, handler.segment);
}

FarAddress RealDos::GetVector(uint8_t vector) {
  Regs r{static_cast<uint16_t>(0x3500 | vector), 0, 0, 0};
  return Int21ToEsBx(r);
}

FarAddress RealDos::InDosAddress() {
  Regs r{0x3400, 0, 0, 0};
  return Int21ToEsBx(r);
}

FarAddress RealDos::ListOfLists() {
  Regs r{0x5200, 0, 0, 0};
  return Int21ToEsBx(r);
}

// DOS looks up file handles in the current PSP, so changing it also changes which open files the
// handle numbers mean.
void RealDos::SetPsp(uint16_t psp) {
  Regs r{0x5000, psp, 0, 0};
  Int21(r);
}

uint16_t RealDos::GetPsp() {
  Regs r{0x5100, 0, 0, 0};
  Int21(r);
  return r.bx;
}

void RealDos::Keep(uint8_t return_code, uint16_t paragraphs) {
  // DX counts 16-byte paragraphs from the PSP: 0200h keeps 8192 bytes resident.
  Regs r{static_cast<uint16_t>(0x3100 | return_code), 0, 0, paragraphs};
  Int21(r);
  // Function 31h does not come back, and the compiler is told so: no return code need follow the
  // interrupt.
  __builtin_unreachable();
}

void RealDos::Exit(uint8_t return_code) {
  Regs r{static_cast<uint16_t>(0x4C00 | return_code), 0, 0, 0};
  Int21(r);
  __builtin_unreachable();
}

bool RealDos::DeviceInformation(uint16_t handle, uint16_t& information) {
  Regs r{0x4400, handle, 0, 0};
  bool carry = Int21(r);
  if (!carry) information = r.dx;
  return !carry;
}

uint8_t RealMemory::ReadByte(FarAddress a) { return ReadFarByte(a); }

void RealMemory::WriteByte(FarAddress a, uint8_t value) {
  // The offset is tied to BX because 16-bit addressing accepts only a few registers as a base; "q"
  // asks for a register with a byte half.
  asm volatile(
      "movw %w0, %%fs\n\t"
      "movb %b2, %%fs:(%w1)"
      :
      : "r"(a.segment), "b"(a.offset), "q"(value)
      : "memory");
}

uint16_t RealMemory::OwnDataSegment() {
  uint16_t ds;
  // Not volatile: DS is the same whenever C++ code runs, so the compiler may reuse an earlier
  // result.
  asm("movw %%ds, %w0" : "=r"(ds));
  return ds;
}

FarAddress RealMemory::ScratchByte() {
  // Static, so the byte has a lasting address in the data segment; every call returns the same
  // one, and its contents are shared.
  static uint8_t scratch;
  return {OwnDataSegment(), NearOffset(&scratch)};
}

void RealMemory::MoveBytes(FarAddress source, FarAddress destination, uint16_t count) {
  // Ascending order matters on overlap: moving 3 bytes of A B C D from offset 0 to offset 1 gives
  // A A A A.
  MoveFarBytes(source, destination, count);
}

void RealMemory::FillBytes(FarAddress destination, uint8_t value, uint16_t count) {
  // The string store advances DI and counts CX down to 0, so both are in-out operands on local
  // copies. A count of 0 stores nothing.
  uint16_t di = destination.offset;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w2, %%es\n\t"
      "rep stosb\n\t"
      "popw %%es"
      : "+D"(di), "+c"(count)
      : "d"(destination.segment), "a"(value)
      : "memory");
}

// `count` is in words, so 4000h fills 8000h bytes; the low byte of `value` lands at the lower
// address.
void RealMemory::FillWords(FarAddress destination, uint16_t value, uint16_t count) {
  uint16_t di = destination.offset;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w2, %%es\n\t"
      "rep stosw\n\t"
      "popw %%es"
      : "+D"(di), "+c"(count)
      : "d"(destination.segment), "a"(value)
      : "memory");
}

void RealMemory::StoreBytes(FarAddress destination, const uint8_t* bytes, uint16_t count) {
  MoveBytes({OwnDataSegment(), NearOffset(bytes)}, destination, count);
}

}  // namespace kra
