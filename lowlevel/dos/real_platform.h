// SPDX-License-Identifier: MIT
#pragma once
// The real machine behind the platform interfaces, in the DOS build: DOS through int 21h, the
// adapter through its I/O ports and int 10h, real-mode memory through a segment register.
//
// The compiled code assumes DS = ES = SS = the program's segment (near pointers are offsets
// in it), so every call that loads DS or ES for DOS or the BIOS restores it before any C++
// code runs again. Far memory is reached through FS, which the compiler never uses; FS is
// loaded anew for each access, so nothing depends on what it held before.
#include "lowlevel/platform.h"

extern "C" {
void KraVideoInterrupt(kra::InterruptRegisters* regs);
// RealMemory::MoveBytes on its own (far_move.S), for a program that links no RealMemory:
// `count` bytes with the result of a byte-by-byte ascending copy.
void MoveFarBytes(kra::FarAddress source, kra::FarAddress destination, uint16_t count);
}

namespace kra {

// One byte of real-mode memory, read through FS.
inline uint8_t ReadFarByte(FarAddress a) {
  uint8_t value;
  asm volatile(
      "movw %w1, %%fs\n\t"
      "movb %%fs:(%w2), %0"
      : "=q"(value)
      : "r"(a.segment), "b"(a.offset)
      : "memory");
  return value;
}

class RealDos final : public DosServices {
 public:
  DosResult Create(const char* name, uint16_t attribute) override;
  DosResult Open(const char* name, uint8_t access) override;
  DosResult Close(uint16_t handle) override;
  DosResult Delete(const char* name) override;
  DosResult Rename(const char* old_name, const char* new_name) override;
  DosResult CreateUnique(char* path, uint16_t attribute) override;
  DosResult Read(uint16_t handle, FarAddress buffer, uint16_t count) override;
  DosResult Write(uint16_t handle, FarAddress buffer, uint16_t count) override;
  DosResult Seek(uint16_t handle, uint8_t method, int32_t offset, uint32_t& position) override;
  DosResult FindFirst(const char* name, uint16_t attributes) override;
  void SetDta(FarAddress dta) override;
  FarAddress GetDta() override;
  DosResult Allocate(uint16_t paragraphs, uint16_t& largest) override;
  DosResult Free(uint16_t segment) override;
  DosResult Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) override;
  void SetVector(uint8_t vector, FarAddress handler) override;
  FarAddress GetVector(uint8_t vector) override;
  FarAddress InDosAddress() override;
  FarAddress ListOfLists() override;
  void SetPsp(uint16_t psp) override;
  uint16_t GetPsp() override;
  void Keep(uint8_t return_code, uint16_t paragraphs) override;
  void Exit(uint8_t return_code) override;

  // 4400h: the device information word of a handle (bit 7 set: a device, not a file; then bit
  // 0 = console input, bit 1 = console output). False when DOS refuses.
  bool DeviceInformation(uint16_t handle, uint16_t& information);
};

class RealAdapter final : public DisplayAdapter {
 public:
  void OutByte(uint16_t port, uint8_t value) override {
    asm volatile("outb %b0, %w1" : : "a"(value), "d"(port));
  }
  uint8_t InByte(uint16_t port) override {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "d"(port));
    return value;
  }
  void VideoBios(InterruptRegisters& regs) override { KraVideoInterrupt(&regs); }
};

class RealMemory final : public RealModeMemory {
 public:
  uint8_t ReadByte(FarAddress a) override;
  void WriteByte(FarAddress a, uint8_t value) override;
  uint16_t OwnDataSegment() override;
  FarAddress ScratchByte() override;
  void MoveBytes(FarAddress source, FarAddress destination, uint16_t count) override;
  void FillBytes(FarAddress destination, uint8_t value, uint16_t count) override;
  // The bytes lie in the program's own segment: a move from there.
  void StoreBytes(FarAddress destination, const uint8_t* bytes, uint16_t count) override;
  void FillWords(FarAddress destination, uint16_t value, uint16_t count) override;
};

// The whole machine, as the routines of the library are handed it.
struct RealMachine {
  RealDos dos;
  RealAdapter adapter;
  RealMemory memory;
  Platform platform{dos, adapter, memory};
};

// The offset of a near pointer in the program's segment.
inline uint16_t NearOffset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace kra
