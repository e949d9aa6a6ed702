// SPDX-License-Identifier: MIT
// KRAGRAB / KROGRAB on DOS: the start-up, which prints the banner, allocates the buffers and
// goes resident, and the pop-up routine, which runs one capture over the real machine.
#include <stdint.h>

#include "grab/capture.h"
#include "grab/capture_steps.h"
#include "grab/dos/capture_platform.h"
#include "grab/dos/kernel.h"
#include "lowlevel/dos/real_platform.h"

// Code and data that only the start-up needs lie above the resident image (grab.ld).
#define TRANSIENT __attribute__((section(".transient.text"), noinline))
#define TRANSIENT_DATA __attribute__((section(".transient.rodata")))

// From the link (grab.ld): the paragraphs, PSP included, of the resident image and of the
// whole program as loaded.
extern "C" char __resident_paragraphs[], __image_paragraphs[];

namespace kra {
namespace {

// The pop-up routine's stack: the 1014 bytes that a capture may use and some room for the
// interrupts that come in while it runs.
constexpr uint16_t POP_UP_STACK_BYTES = 1024;

#if defined(KRA_GRAB_VGA)
constexpr const GrabberConstants& GRABBER = VGA_GRABBER;
#else
constexpr const GrabberConstants& GRABBER = EGA_GRABBER;
#endif

// The ID string variable: the kernel marks the resident copy by inverting its first word,
// here, at the same offset in every copy.
char id_chars[GRABBER_ID_CHARS];
GrabberState state;

class DosCaptureDevices final : public CaptureDevices {
 public:
  void VideoInterrupt(InterruptRegisters& regs) override {
    const uint16_t video_bios = 0x10;
    CallInterrupt(video_bios, regs);
  }

  // The tone is left to the kernel's timer handler, which gates the speaker on at the next
  // tick and off `ticks` ticks later: it lasts whole ticks, and the interrupted program runs on
  // meanwhile.
  [[gnu::noinline]] void Tone(uint16_t hertz, uint8_t ticks) override {
    // PIT channel 2 as a square wave, gated to the speaker by port 61h bits 0 and 1.
    const uint16_t divisor = static_cast<uint16_t>(1193182ul / hertz);
    OutPort(0x43, 0xB6);
    OutPort(0x42, static_cast<uint8_t>(divisor));
    OutPort(0x42, static_cast<uint8_t>(divisor >> 8));
    toneTicks = static_cast<uint8_t>(ticks + 1);
  }

  PlaneWords Words(uint16_t segment) override { return PlaneWords(segment); }

#if defined(KRA_GRAB_VGA)
  void CopyPaletteShadow(uint16_t) override {}
#else
  void CopyPaletteShadow(uint16_t segment) override {
    uint16_t count = 17, from = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(paletteShadow)),
             to = 0;
    asm volatile(
        "pushw %%es\n\t"
        "movw %w3, %%es\n\t"
        "rep movsb\n\t"
        "popw %%es"
        : "+c"(count), "+S"(from), "+D"(to)
        : "r"(segment)
        : "memory");
  }
#endif

 private:
  static void OutPort(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
  }
};

// Made when the program is loaded, not at each capture: objects with nothing to construct
// but their tables.
constinit CaptureMachine capture_machine;
constinit DosCaptureDevices capture_devices;

// --- start-up ------------------------------------------------------------------------------

TRANSIENT void PrintLine(const char* chars, uint16_t length) {
  // An empty line is only CR LF: DOS takes a write of 0 bytes to a file as a truncation.
  static const char crlf[2] TRANSIENT_DATA = {'\r', '\n'};
  uint16_t ax;
  if (length != 0) {
    asm volatile("int $0x21"
                 : "=a"(ax)
                 : "a"(uint16_t{0x4000}), "b"(uint16_t{1}), "c"(length),
                   "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(chars)))
                 : "memory", "cc");
  }
  asm volatile("int $0x21"
               : "=a"(ax)
               : "a"(uint16_t{0x4000}), "b"(uint16_t{1}), "c"(uint16_t{2}),
                 "d"(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(crlf)))
               : "memory", "cc");
}

// A zero-filled DOS memory block of `bytes`, kept for the resident life; 0 when DOS has none.
TRANSIENT uint16_t AllocateZeroed(uint16_t bytes) {
  const uint16_t paragraphs = static_cast<uint16_t>((bytes + 15u) >> 4);
  uint16_t ax;
  uint8_t failed;
  asm volatile("int $0x21\n\tsetc %1"
               : "=a"(ax), "=qm"(failed)
               : "a"(uint16_t{0x4800}), "b"(paragraphs)
               : "memory", "cc");
  if (failed) return 0;
  uint16_t count = static_cast<uint16_t>(paragraphs * 8u), di = 0;
  asm volatile(
      "pushw %%es\n\t"
      "movw %2, %%es\n\t"
      "rep stosw\n\t"
      "popw %%es"
      : "+c"(count), "+D"(di)
      : "r"(ax), "a"(uint16_t{0})
      : "memory");
  return ax;
}

// One int 21h call of the start-up on a memory block: AX and BX in, ES = `block`; returns the
// carry flag, AX and BX as DOS left them.
TRANSIENT bool MemoryCall(uint16_t& ax, uint16_t& bx, uint16_t block) {
  bool carry;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w3, %%es\n\t"
      "int $0x21\n\t"
      "popw %%es"
      : "+a"(ax), "+b"(bx), "=@ccc"(carry)
      : "r"(block)
      : "memory");
  return carry;
}

// Carves `paragraphs` from the start of the largest free block: asks for it all, then gives
// the rest back. Returns the block's segment, or 0 when it is too small.
TRANSIENT uint16_t CarveFromLargest(uint16_t paragraphs) {
  uint16_t ax = 0x4800, largest = 0xFFFF;
  MemoryCall(ax, largest, 0);  // fails, and tells the size of the largest free block
  if (largest < paragraphs) return 0;
  ax = 0x4800;
  uint16_t bx = largest;
  if (MemoryCall(ax, bx, 0)) return 0;
  const uint16_t block = ax;
  ax = 0x4A00;
  bx = paragraphs;
  MemoryCall(ax, bx, block);
  return block;
}

// The start-up has already shrunk the program's block to the resident image, so that going
// resident leaves no free memory between the grabber's blocks: the start-up code, its data
// and its stack lie in the free block just above, and are carved off first, as the plane
// buffer. DOS writes only that block's header, in the 16 bytes that the link leaves free
// there, and a capture overwrites the rest before it reads any of it. Carved from the
// largest block, which DOS loaded the program into; should another be larger, the start-up
// takes its memory back and the grabber does not install. Next comes the pop-up stack, which
// the compiled capture uses from the program's own segment (SS = DS), so it must end within
// 64 KB of it: right above the plane buffer it does. Returns false when they cannot be had.
TRANSIENT bool CarveBufferAndStack(uint16_t plane_bytes) {
  uint16_t own;
  asm("movw %%ds, %w0" : "=r"(own));
  const uint16_t resident =
      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__resident_paragraphs));
  const uint16_t plane = CarveFromLargest(static_cast<uint16_t>((plane_bytes + 15u) >> 4));
  if (plane != own + resident + 1) {
    uint16_t ax = 0x4900, bx = 0;
    if (plane != 0) MemoryCall(ax, bx, plane);
    ax = 0x4A00;
    bx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__image_paragraphs));
    MemoryCall(ax, bx, own);
    return false;
  }
  state.plane_segment = plane;
  const uint16_t stack = CarveFromLargest(POP_UP_STACK_BYTES / 16);
  const uint16_t paragraphs_above = static_cast<uint16_t>(stack - own);
  if (stack == 0 || paragraphs_above >= 0x1000u - POP_UP_STACK_BYTES / 16) return false;
  popUpStackTop = static_cast<uint16_t>(paragraphs_above * 16u + POP_UP_STACK_BYTES);
  return true;
}

// Going resident, the grabber keeps no file open: one that its output was redirected to would
// otherwise stay open, and its handle used, for as long as the machine runs. A standard
// handle (0-2) that names a file is made a copy of one that names a device instead, so that
// what DOS writes to the standard output of the current process during a capture (a "^C",
// say) still reaches the screen and not the capture's file; other files are closed. Devices
// stay as they are.
TRANSIENT void CloseFiles() {
  constexpr uint16_t HANDLES = 20;
  constexpr uint16_t IS_DEVICE = 0x0080;
  uint16_t device_handle = 0xFFFF;
  bool is_file[HANDLES];
  for (uint16_t handle = 0; handle < HANDLES; ++handle) {
    uint16_t ax = 0x4400, bx = handle, dx;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "=d"(dx), "=@ccc"(failed) : : "memory");
    is_file[handle] = !failed && (dx & IS_DEVICE) == 0;
    if (!failed && !is_file[handle] && handle <= 2 && device_handle == 0xFFFF)
      device_handle = handle;
  }
  for (uint16_t handle = 0; handle < HANDLES; ++handle) {
    if (!is_file[handle]) continue;
    uint16_t ax = 0x3E00, bx = handle, cx = handle;
    if (handle <= 2 && device_handle != 0xFFFF) {
      ax = 0x4600;  // BX onto CX: DOS closes the file first
      bx = device_handle;
    }
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx) : : "memory", "cc");
  }
}

const char credit_line[] TRANSIENT_DATA = "Resident screen grabber for 16-colour planar screens";
const char already_installed[] TRANSIENT_DATA = "Already Installed!";
const char no_memory[] TRANSIENT_DATA =
    "Not enough free memory for the capture buffers: not installed.";

}  // namespace
}  // namespace kra

extern "C" {

[[noreturn]] void CaptureScreen() {
  using namespace kra;
  CaptureMachine& m = capture_machine;
  capture::Run(m.platform, m.dos, m.adapter, m.memory, capture_devices, GRABBER, state);
  EndPopUp();
}

// The pop-up is entered by a jump; the capture is then called, as compiled code expects.
void PopUpRoutineEntry();
asm(".text\n"
    ".globl PopUpRoutineEntry\n"
    "PopUpRoutineEntry:\n"
    "\tcalll CaptureScreen\n");

TRANSIENT int GrabberMain() {
  using namespace kra;
  for (uint16_t i = 0; i < GRABBER.id_length; ++i) id_chars[i] = GRABBER.id[i];
  const Text id{GRABBER.id_length, id_chars};
  const uint16_t hot_key = GRABBER_HOT_KEY;

  PrintLine(id_chars, id.length);
  PrintLine(credit_line, sizeof credit_line - 1);
  PrintLine(nullptr, 0);
  PrintLine(GRABBER.usage, GRABBER.usage_length);
  PrintLine(nullptr, 0);

  const uint16_t plane_bytes = static_cast<uint16_t>(2 * GRABBER.plane_words);
  const bool carved = CarveBufferAndStack(plane_bytes);
  state.palette_segment = AllocateZeroed(PALETTE_BUFFER_BYTES);
  state.coded_segment = AllocateZeroed(static_cast<uint16_t>(plane_bytes + 2));
  state.capture_number = 0;

  if (FindResidentCopy(id) != 0) {
    PrintLine(already_installed, sizeof already_installed - 1);
    return 0;
  }
  // Every capture runs on the stack and writes into the buffers: without all of them the
  // grabber must not stay.
  if (!carved || state.palette_segment == 0 || state.coded_segment == 0) {
    PrintLine(no_memory, sizeof no_memory - 1);
    return 1;
  }
  RegisterPopUp(hot_key, id, PopUpRoutineEntry);
  CloseFiles();
  StayResident(id);
}

}  // extern "C"
