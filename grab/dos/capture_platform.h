// SPDX-License-Identifier: MIT
#pragma once
// The machine as the resident capture sees it: the platform interfaces with only what a capture
// calls behind them (DOS find-first, set DTA, create, open, write and close; the graphics
// controller's ports; a byte of the BIOS data area; the far move out of plane memory).
// Everything the capture never calls refuses at once, so the rest of the DOS layer stays out
// of the resident image.
#include <stddef.h>

#include "lowlevel/dos/real_platform.h"
#include "lowlevel/platform.h"

namespace kra {

// The DOS side of a capture. All but SetDta are written by hand in capture_dos.S, under the
// plain link names given here (the class's table refers to them by these names), as member
// functions are called in this build: a 32-bit near call with the address for a DosResult or
// FarAddress result first, then `this`, then each argument in a 32-bit slot. What the assembly
// takes from those slots and stores into a result is checked below.
class CaptureDos final : public DosServices {
 public:
  // Declared first, so that its file (capture_platform.cpp) holds the class's table; the
  // others are in capture_dos.S.
  void SetDta(FarAddress dta) override;
  DosResult Create(const char* name, uint16_t attribute) override __asm__("kra_capture_dos_create");
  DosResult Open(const char* name, uint8_t access) override __asm__("kra_capture_dos_open");
  DosResult Close(uint16_t handle) override __asm__("kra_capture_dos_close");
  DosResult Write(uint16_t handle, FarAddress buffer, uint16_t count) override
      __asm__("kra_capture_dos_write");
  DosResult FindFirst(const char* name, uint16_t attributes) override
      __asm__("kra_capture_dos_find_first");

  // Not used by a capture (capture_dos.S): each reports DOS's "invalid function", gives the
  // address 0000h:0000h or 0, or does nothing.
  DosResult Read(uint16_t, FarAddress, uint16_t) override __asm__("kra_capture_dos_read");
  DosResult Delete(const char*) override __asm__("kra_capture_dos_delete");
  DosResult Rename(const char*, const char*) override __asm__("kra_capture_dos_rename");
  DosResult CreateUnique(char*, uint16_t) override __asm__("kra_capture_dos_create_unique");
  DosResult Seek(uint16_t, uint8_t, int32_t, uint32_t&) override __asm__("kra_capture_dos_seek");
  FarAddress GetDta() override __asm__("kra_capture_dos_get_dta");
  DosResult Allocate(uint16_t, uint16_t&) override __asm__("kra_capture_dos_allocate");
  DosResult Free(uint16_t) override __asm__("kra_capture_dos_free");
  DosResult Resize(uint16_t, uint16_t, uint16_t&) override __asm__("kra_capture_dos_resize");
  void SetVector(uint8_t, FarAddress) override __asm__("kra_capture_dos_set_vector");
  FarAddress GetVector(uint8_t) override __asm__("kra_capture_dos_get_vector");
  FarAddress InDosAddress() override __asm__("kra_capture_dos_in_dos_address");
  FarAddress ListOfLists() override __asm__("kra_capture_dos_list_of_lists");
  void SetPsp(uint16_t) override __asm__("kra_capture_dos_set_psp");
  uint16_t GetPsp() override __asm__("kra_capture_dos_get_psp");
  void Keep(uint8_t, uint16_t) override __asm__("kra_capture_dos_keep");
  void Exit(uint8_t) override __asm__("kra_capture_dos_exit");
};

// capture_dos.S stores the carry at byte 0 and AX at byte 2 of a DosResult, and a FarAddress
// or a DosResult as one 32-bit word.
static_assert(sizeof(DosResult) == 4 && offsetof(DosResult, carry) == 0 &&
              offsetof(DosResult, ax) == 2);
static_assert(sizeof(FarAddress) == 4);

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
  uint8_t ReadByte(FarAddress a) override { return ReadFarByte(a); }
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
