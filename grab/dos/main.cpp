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

// The pop-up stack: a block of its own, right above the program. The compiled capture takes
// SS = DS, so the block is used from the program's own segment and must end within 64 KB of
// it. First fit could place it in a hole below the program (one that an earlier resident
// program left, say), so it is carved from the largest free block instead: the rest of the
// block that DOS loaded the program into, just above the image. Returns the stack top as an
// offset in the program's segment, or 0 when there is no such block.
TRANSIENT uint16_t AllocatePopUpStack() {
  constexpr uint16_t paragraphs = POP_UP_STACK_BYTES / 16;
  uint16_t ax = 0x4800, largest = 0xFFFF;
  MemoryCall(ax, largest, 0);  // fails, and tells the size of the largest free block
  if (largest < paragraphs) return 0;
  ax = 0x4800;
  uint16_t bx = largest;
  if (MemoryCall(ax, bx, 0)) return 0;
  const uint16_t block = ax;
  ax = 0x4A00;
  bx = paragraphs;
  MemoryCall(ax, bx, block);  // the rest goes back to DOS for the buffers
  uint16_t own;
  asm("movw %%ds, %w0" : "=r"(own));
  const uint16_t paragraphs_above = static_cast<uint16_t>(block - own);
  if (block > own && paragraphs_above < 0x1000u - paragraphs) {
    return static_cast<uint16_t>(paragraphs_above * 16u + POP_UP_STACK_BYTES);
  }
  ax = 0x4900;
  MemoryCall(ax, bx, block);
  return 0;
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
  const uint16_t stack_top = AllocatePopUpStack();
  state.palette_segment = AllocateZeroed(PALETTE_BUFFER_BYTES);
  state.plane_segment = AllocateZeroed(plane_bytes);
  state.coded_segment = AllocateZeroed(static_cast<uint16_t>(plane_bytes + 2));
  state.capture_number = 0;

  if (FindResidentCopy(id) != 0) {
    PrintLine(already_installed, sizeof already_installed - 1);
    return 0;
  }
  // Every capture runs on the stack and writes into the buffers: without all of them the
  // grabber must not stay.
  if (stack_top == 0 || state.palette_segment == 0 || state.plane_segment == 0 ||
      state.coded_segment == 0) {
    PrintLine(no_memory, sizeof no_memory - 1);
    return 1;
  }
  popUpStackTop = stack_top;
  RegisterPopUp(hot_key, id, PopUpRoutineEntry);
  StayResident(id);
}

}  // extern "C"
