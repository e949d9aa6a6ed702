// SPDX-License-Identifier: MIT
#pragma once
// The machine as the resident capture sees it: the platform interfaces with only what a capture
// calls behind them (DOS find-first, set DTA, create, open, write and close; the graphics
// controller's ports; a byte of the BIOS data area; the far move out of plane memory). Everything the capture never calls
// refuses at once, so the rest of the DOS layer stays out of the resident image.
#include "lowlevel/platform.h"

namespace kra {

class CaptureDos final : public DosServices {
 public:
  // Declared first, so that its file (capture_platform.cpp) holds the class's table; the
  // other five are in capture_dos.S.
  void SetDta(FarAddress dta) override;
  DosResult Create(const char* name, uint16_t attribute) override;
  DosResult Open(const char* name, uint8_t access) override;
  DosResult Close(uint16_t handle) override;
  DosResult Write(uint16_t handle, FarAddress buffer, uint16_t count) override;
  DosResult FindFirst(const char* name, uint16_t attributes) override;

  // Not used by a capture (capture_dos.S): each reports DOS's "invalid function", gives the
  // address 0000h:0000h or 0, or does nothing.
  DosResult Read(uint16_t, FarAddress, uint16_t) override;
  DosResult Delete(const char*) override;
  DosResult Rename(const char*, const char*) override;
  DosResult CreateUnique(char*, uint16_t) override;
  DosResult Seek(uint16_t, uint8_t, int32_t, uint32_t&) override;
  FarAddress GetDta() override;
  DosResult Allocate(uint16_t, uint16_t&) override;
  DosResult Free(uint16_t) override;
  DosResult Resize(uint16_t, uint16_t, uint16_t&) override;
  void SetVector(uint8_t, FarAddress) override;
  FarAddress GetVector(uint8_t) override;
  FarAddress InDosAddress() override;
  FarAddress ListOfLists() override;
  void SetPsp(uint16_t) override;
  uint16_t GetPsp() override;
  void Keep(uint8_t, uint16_t) override;
  void Exit(uint8_t) override;
};

class CaptureAdapter final : public DisplayAdapter {
 public:
  void OutByte(uint16_t port, uint8_t value) override {
    asm volatile("outb %b0, %w1" : : "a"(value), "d"(port));
  }
  uint8_t InByte(uint16_t port) override {
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "d"(port));
    return value;
  }
  // The colour read goes through the kernel's CallInterrupt instead.
  void VideoBios(InterruptRegisters&) override {}
};

class CaptureMemory final : public RealModeMemory {
 public:
  // Through FS, which the compiled code leaves alone.
  uint8_t ReadByte(FarAddress a) override {
    uint8_t value;
    asm volatile(
        "movw %w1, %%fs\n\t"
        "movb %%fs:(%w2), %0"
        : "=q"(value)
        : "r"(a.segment), "b"(a.offset)
        : "memory");
    return value;
  }
  void WriteByte(FarAddress, uint8_t) override {}
  uint16_t OwnDataSegment() override;
  FarAddress ScratchByte() override { return {}; }
  void MoveBytes(FarAddress source, FarAddress destination, uint16_t count) override;
  void FillBytes(FarAddress, uint8_t, uint16_t) override {}
  void StoreBytes(FarAddress, const uint8_t*, uint16_t) override {}
  void FillWords(FarAddress, uint16_t, uint16_t) override {}
};

struct CaptureMachine {
  CaptureDos dos;
  CaptureAdapter adapter;
  CaptureMemory memory;
  Platform platform{dos, adapter, memory};
};

}  // namespace kra
