// SPDX-License-Identifier: MIT
// SMOKE.COM: exercises the start-up code and the real platform in DOSBox. It prints one line
// per check ("ok ..." or "FAIL ..."), the command tail it was given, and ends with status 7 so
// that the test sees the status travel through int 21h AH=4Ch.
#include "lowlevel/dos/real_platform.h"
#include "lowlevel/dos/start.h"

namespace {

using namespace kra;

// Zero-initialised: proves the BSS is cleared.
uint16_t bss_words[64];
// Initialised data: proves .data lands in the image.
uint16_t data_word = 0x1234;

// A global with a constructor that the compiler cannot fold into data: proves that the
// start-up code runs the constructors, after the BSS is cleared.
struct Constructed {
  Constructed() : value(static_cast<uint16_t>(bss_words[63] + Seed())) {}
  static uint16_t Seed() {
    uint16_t ds;
    asm volatile("movw %%ds, %w0" : "=r"(ds));
    return ds == 0 ? 1 : 0x4321;
  }
  uint16_t value;
};
Constructed constructed;

uint16_t Length(const char* s) {
  uint16_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void Print(RealMachine& m, const char* s) {
  m.dos.Write(1, {m.memory.OwnDataSegment(), NearOffset(s)}, Length(s));
}

void Check(RealMachine& m, bool ok, const char* what) {
  Print(m, ok ? "ok " : "FAIL ");
  Print(m, what);
  Print(m, "\r\n");
}

}  // namespace

extern "C" uint8_t DosMain(const char* tail, uint16_t length) {
  RealMachine m;
  uint16_t own = m.memory.OwnDataSegment();

  bool zero = true;
  for (uint16_t w : bss_words) zero = zero && w == 0;
  Check(m, zero && data_word == 0x1234, "bss and data");
  Check(m, constructed.value == 0x4321, "global constructor");

  // A memory block of its own, outside the program's segment: the start-up code gave the
  // rest of memory back.
  uint16_t largest = 0;
  DosResult block = m.dos.Allocate(0x0800, largest);  // 32 KB
  Check(m, !block.carry, "allocate");
  if (!block.carry) {
    FarAddress b{block.ax, 0};
    m.memory.FillWords(b, 0xA55A, 0x4000);
    m.memory.WriteByte({block.ax, 0x7FFF}, 0x77);
    bool filled = m.memory.ReadByte({block.ax, 0}) == 0x5A &&
                  m.memory.ReadByte({block.ax, 1}) == 0xA5 &&
                  m.memory.ReadByte({block.ax, 0x7FFE}) == 0x5A &&
                  m.memory.ReadByte({block.ax, 0x7FFF}) == 0x77;
    Check(m, filled, "fill words and read bytes in a far block");
    m.memory.FillBytes({block.ax, 0x10}, 0x42, 3);
    m.memory.MoveBytes({block.ax, 0x10}, {own, NearOffset(&bss_words[0])}, 4);
    Check(m, bss_words[0] == 0x4242 && bss_words[1] == 0xA542, "move bytes into the own segment");
    // Overlapping move upward repeats the source's first bytes, as a byte loop does.
    m.memory.MoveBytes({block.ax, 0x10}, {block.ax, 0x11}, 4);
    Check(
        m,
        m.memory.ReadByte({block.ax, 0x14}) == 0x42 && m.memory.ReadByte({block.ax, 0x15}) == 0xA5,
        "overlapping move");
    Check(m, !m.dos.Free(block.ax).carry, "free");
  }
  Check(m, m.dos.Allocate(0xF000, largest).carry && largest > 0x0800 && largest < 0xF000,
        "allocate too much reports the largest block");

  // A file round trip through handles, DS loaded for the buffer.
  static const char name[] = "SMOKE.TMP";
  DosResult created = m.dos.Create(name, 0x20);
  Check(m, !created.carry, "create");
  static const char payload[] = "0123456789";
  m.dos.Write(created.ax, {own, NearOffset(payload)}, 10);
  uint32_t position = 0;
  m.dos.Seek(created.ax, 2, 0, position);
  Check(m, position == 10, "seek to end gives the length");
  m.dos.Seek(created.ax, 0, 3, position);
  char back[4] = {};
  DosResult read = m.dos.Read(created.ax, {own, NearOffset(back)}, 4);
  Check(m, !read.carry && read.ax == 4 && back[0] == '3' && back[3] == '6', "read back");
  m.dos.Close(created.ax);
  Check(m, m.dos.Open("NOSUCH.FIL", 2).carry, "open of a missing file fails");

  // The video BIOS through the register record: AH=0Fh gives the mode and the columns.
  InterruptRegisters regs{0x0F00, 0, 0, 0, 0, 0, 0, 0, own, own};
  m.adapter.VideoBios(regs);
  Check(m, (regs.ax >> 8) == 80 && regs.ds == own && regs.es == own, "video BIOS call");
  uint16_t ds_now;
  asm("movw %%ds, %w0" : "=r"(ds_now));
  Check(m, ds_now == own, "DS restored");

  Print(m, "tail=[");
  m.dos.Write(1, {own, NearOffset(tail)}, length);
  Print(m, "]\r\n");
  return 7;
}
