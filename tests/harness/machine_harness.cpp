// SPDX-License-Identifier: MIT
#include "tests/harness/machine_harness.h"

#include <cstring>

#include <unicorn/unicorn.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kra::harness {
namespace {

// ROM layout at ROM_SEGMENT. Every vector n has a five-byte stub at n * 8: an indirect jump
// through its slot, which the harness sets while it serves the call (the jump's target is read
// when it executes, after the service). Steering the guest through slots rather than writing
// CS:IP from inside the emulator's hooks keeps control flow exact.
constexpr uint16_t StubOffset(uint8_t n) { return static_cast<uint16_t>(n * 8); }
// Slots start right after the 256 stubs, which fill 000h-7FFh, and end at 9FFh, just below
// IRET_AT. Vector 21h has its stub at 108h and its slot at 842h.
constexpr uint16_t SlotOffset(uint8_t n) { return static_cast<uint16_t>(0x800 + n * 2); }
constexpr uint16_t IRET_AT = 0xA00;
constexpr uint16_t RETF_CLC_AT = 0xA01;  // 25h/26h: clc; retf (the caller's flags stay stacked)
constexpr uint16_t RETF_STC_AT = 0xA03;  // 25h/26h failing: stc; retf
// int 16h wait for a key: sti, then the idle point, a jump back or out.
constexpr uint16_t WAIT16_AT = 0xA10;
// The one-byte sti puts the point at offset 1. The code hook acts on the jump placed there, before
// that jump reads its slot.
constexpr uint16_t WAIT16_POINT = WAIT16_AT + 1;
// DOS character input: sti; [idle point] (int 28h); keyboard status through int 16h; done.
constexpr uint16_t DOSWAIT_AT = 0xA20;
constexpr uint16_t DOSWAIT_POINT = DOSWAIT_AT + 1;
constexpr uint16_t DOSWAIT_INT28 = DOSWAIT_AT + 6;
constexpr uint16_t DOSWAIT_STATUS = DOSWAIT_AT + 8;
// Must directly follow the eight status bytes: the poll falls through to here when a key is
// present, and its backward jump is measured from this address.
constexpr uint16_t DOSWAIT_DONE = DOSWAIT_AT + 0x10;
// A long BIOS or DOS call: sti, then a step that counts ticks.
constexpr uint16_t LONG_AT = 0xA40;
constexpr uint16_t LONG_POINT = LONG_AT + 1;
// Every run enters the guest through this far jump: the emulator starts cleanly only at a
// CS whose base is a multiple of 64 KB (our ROM segment), and the CPU's own far jump then
// loads the guest's CS:IP. The same path takes interrupts to their handlers.
constexpr uint16_t TRAMPOLINE_AT = 0xA60;
constexpr uint16_t SLOT_TRAMPOLINE = 0xC10;  // offset, then segment
constexpr uint16_t SLOT_WAIT16 = 0xC00;
constexpr uint16_t SLOT_DOSIDLE = 0xC02;
constexpr uint16_t SLOT_DOSDONE = 0xC04;
constexpr uint16_t SLOT_LONG = 0xC06;

// OnCode recognises ROM code by comparing the 4 KB page of an address with this base, so the whole
// layout has to stay below offset 1000h.
constexpr uint32_t ROM_BASE = static_cast<uint32_t>(ROM_SEGMENT) << 4;

// BIOS data area (segment 0040h).
constexpr uint16_t BDA = 0x0040;
constexpr uint16_t BDA_SHIFT = 0x17;
constexpr uint16_t BDA_KEY_HEAD = 0x1A;
constexpr uint16_t BDA_KEY_TAIL = 0x1C;
constexpr uint16_t BDA_KEY_START = 0x1E;
// One past the last entry: 1Eh up to 3Eh holds sixteen words. The ring keeps one of them free to
// tell full from empty, so it takes fifteen keys.
constexpr uint16_t BDA_KEY_END = 0x3E;
constexpr uint16_t BDA_TICKS = 0x6C;
constexpr uint16_t BDA_MIDNIGHT = 0x70;
constexpr uint16_t BDA_KEY_BUFFER_START = 0x80;
constexpr uint16_t BDA_KEY_BUFFER_END = 0x82;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

constexpr uint32_t FLAG_CARRY = 0x0001, FLAG_ZERO = 0x0040, FLAG_TRAP = 0x0100,
                   FLAG_INTERRUPT = 0x0200;
// Input clock of the timer chip. Divided by the channel 2 divisor it gives the tone in hertz:
// 1193182 / 1193 = 1000.
constexpr uint32_t PIT_HERTZ = 1193182;

// Enough of the US keyboard for the fixtures: the character of each make code, plain and
// with Shift.
char KeyCharacter(uint8_t code, bool shifted) {
  // Indexed directly by make code, so the zero entries for keys without a character must stay to
  // keep the rest in place: index 1Eh is 'a'. The literal is split after \x1b because a hex escape
  // would otherwise swallow the digits that follow it.
  static const char* const plain =
      "\0\x1b"
      "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ";
  static const char* const upper =
      "\0\x1b"
      "!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?\0*\0 ";
  // 39h, the space bar, is the last index in both tables. Higher codes yield 0, and PushKey then
  // stores a key with a scan code and no character.
  if (code > 0x39) return 0;
  return (shifted ? upper : plain)[code];
}

}  // namespace

const char* StopName(Stop s) {
  switch (s) {
    case Stop::Exited: return "Exited";
    case Stop::Kept: return "Kept";
    case Stop::Idle: return "Idle";
    case Stop::Ticks: return "Ticks";
    case Stop::Instructions: return "Instructions";
    case Stop::LongCall: return "LongCall";
    case Stop::Break: return "Break";
    case Stop::Halted: return "Halted";
    case Stop::Fault: return "Fault";
  }
  return "?";
}

// Sets up the emulator, then the ROM, then the guest's tables. The low, high and wrap mappings
// point into the model's own buffer, so guest and harness see each other's writes without copying;
// that buffer has to stay in place for as long as the emulator is open. Any mapping or hook that
// fails throws with the step's name.
MachineHarness::MachineHarness(HostMachine& machine)
    : memory_(machine.memory()), adapter_(machine.adapter()), dos_(machine.dos()) {
  if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc_) != UC_ERR_OK) throw std::runtime_error("uc_open");
  uint8_t* base = memory_.Base();
  // Conventional memory and the ROM area are the model's own bytes; the display window goes
  // through the adapter's plane logic; the 64 KB above 1 MB wraps to 0, as with A20 closed.
  auto check = [](uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
  };
  check(uc_mem_map_ptr(uc_, 0, MemoryModel::DISPLAY_START, UC_PROT_ALL, base), "map low");
  // Accesses to this 64 KB window arrive at DisplayRead and DisplayWrite instead of touching the
  // model's bytes directly.
  check(
      uc_mmio_map(uc_, MemoryModel::DISPLAY_START, 0x10000, DisplayRead, this, DisplayWrite, this),
      "map display");
  check(uc_mem_map_ptr(uc_, MemoryModel::DISPLAY_END,
                       MemoryModel::SPACE_BYTES - MemoryModel::DISPLAY_END, UC_PROT_ALL,
                       base + MemoryModel::DISPLAY_END),
        "map high");
  // Maps the start of the same buffer a second time, so a guest access to FFFF:0010 reaches linear
  // address 0.
  check(uc_mem_map_ptr(uc_, MemoryModel::SPACE_BYTES, 0x10000, UC_PROT_ALL, base), "map wrap");

  uc_hook h;
  // A begin of 1 above an end of 0 is Unicorn's way of hooking the whole address range; the hooks
  // below use the same form.
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(CodeHook), this, 1, 0),
        "code hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(InterruptHook), this, 1, 0),
        "interrupt hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(InHook), this, 1, 0,
                    UC_X86_INS_IN),
        "in hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(OutHook), this, 1, 0,
                    UC_X86_INS_OUT),
        "out hook");

  WriteRom();
  for (int n = 0; n < 256; ++n) {
    // Points each vector at its stub, so an interrupt the program has not taken over lands in ROM,
    // where OnCode serves it. A program that hooks a vector and chains to the old address ends up
    // at the same stub.
    dos_.SetVector(static_cast<uint8_t>(n), {ROM_SEGMENT, StubOffset(static_cast<uint8_t>(n))});
  }
  // Equal head and tail mean an empty ring, which is what PeekKey tests for.
  memory_.WriteWord({BDA, BDA_KEY_HEAD}, BDA_KEY_START);
  memory_.WriteWord({BDA, BDA_KEY_TAIL}, BDA_KEY_START);
  memory_.WriteWord({BDA, BDA_KEY_BUFFER_START}, BDA_KEY_START);
  memory_.WriteWord({BDA, BDA_KEY_BUFFER_END}, BDA_KEY_END);
  memory_.WriteByte({BDA, BDA_SHIFT}, 0);
  for (uint16_t k = 0; k < 4; ++k) memory_.WriteByte({BDA, uint16_t(BDA_TICKS + k)}, 0);
}

MachineHarness::~MachineHarness() {
  if (uc_) uc_close(uc_);
}

// Code bytes are written straight into the model's buffer and the slots through SetSlot. The code
// stays fixed after this; services steer the guest by changing slot words alone.
void MachineHarness::WriteRom() {
  uint8_t* rom = memory_.Base() + ROM_BASE;
  // Five bytes: a CS prefix, the two opcode bytes and the slot's offset, low byte first. For
  // vector 21h the stub at 108h ends in 42h 08h, the offset of slot 842h. The prefix matters
  // because DS belongs to the calling program.
  auto jump_via = [&](uint16_t at, uint16_t slot) {
    rom[at] = 0x2E;  // cs:
    rom[at + 1] = 0xFF;
    rom[at + 2] = 0x26;  // jmp near [disp16]
    rom[at + 3] = static_cast<uint8_t>(slot);
    rom[at + 4] = static_cast<uint8_t>(slot >> 8);
  };
  for (int n = 0; n < 256; ++n) {
    jump_via(StubOffset(static_cast<uint8_t>(n)), SlotOffset(static_cast<uint8_t>(n)));
    // With IRET as the starting target, a vector without a service simply returns to its caller.
    SetSlot(SlotOffset(static_cast<uint8_t>(n)), IRET_AT);
  }
  rom[IRET_AT] = 0xCF;
  rom[RETF_CLC_AT] = 0xF8;
  rom[RETF_CLC_AT + 1] = 0xCB;
  rom[RETF_STC_AT] = 0xF9;
  rom[RETF_STC_AT + 1] = 0xCB;

  rom[WAIT16_AT] = 0xFB;  // sti
  jump_via(WAIT16_POINT, SLOT_WAIT16);
  // The loop jumps back to its own sti until Wait16Step points the slot at the IRET. The sti is
  // needed because entering the interrupt cleared IF, and no key could arrive with it clear.
  SetSlot(SLOT_WAIT16, WAIT16_AT);

  rom[DOSWAIT_AT] = 0xFB;  // sti
  jump_via(DOSWAIT_POINT, SLOT_DOSIDLE);
  rom[DOSWAIT_INT28] = 0xCD;
  rom[DOSWAIT_INT28 + 1] = 0x28;
  // The last byte is the displacement of the conditional jump back to the top of the loop. It
  // counts from the byte after the jump, which is DOSWAIT_DONE, so A20h - A30h = -10h, stored as
  // F0h.
  const uint8_t status[] = {0x50, 0xB4, 0x01, 0xCD,
                            0x16, 0x58, 0x74, static_cast<uint8_t>(DOSWAIT_AT - (DOSWAIT_DONE))};
  for (size_t k = 0; k < sizeof status; ++k) rom[DOSWAIT_STATUS + k] = status[k];
  jump_via(DOSWAIT_DONE, SLOT_DOSDONE);
  // Starting targets only: start_char_wait sets both slots again for each character call, as the
  // previous one may have left them elsewhere.
  SetSlot(SLOT_DOSIDLE, DOSWAIT_INT28);
  SetSlot(SLOT_DOSDONE, IRET_AT);

  rom[TRAMPOLINE_AT] = 0x2E;  // cs:
  rom[TRAMPOLINE_AT + 1] = 0xFF;
  rom[TRAMPOLINE_AT + 2] = 0x2E;  // jmp far [disp16]
  rom[TRAMPOLINE_AT + 3] = static_cast<uint8_t>(SLOT_TRAMPOLINE);
  rom[TRAMPOLINE_AT + 4] = static_cast<uint8_t>(SLOT_TRAMPOLINE >> 8);

  rom[LONG_AT] = 0xFB;
  jump_via(LONG_POINT, SLOT_LONG);
  SetSlot(SLOT_LONG, LONG_AT);
}

// A slot is data that the ROM jump reads as it executes, so a change takes effect at once and
// needs no flush of translated code, unlike the program bytes written in LoadCom.
void MachineHarness::SetSlot(uint16_t slot, uint16_t target) {
  memory_.WriteWord({ROM_SEGMENT, slot}, target);
}

// ---------------------------------------------------------------------------------------
// Loading and ending programs

uint16_t MachineHarness::LoadComFile(const std::filesystem::path& path, const std::string& tail) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return LoadCom(image, tail);
}

// Asks the DOS model for a program segment, copies the image to offset 100h and sets the entry
// registers; nothing runs until Run is called. A new program also clears the ended state, without
// which Run would keep returning the old result.
uint16_t MachineHarness::LoadCom(const std::vector<uint8_t>& image, const std::string& tail) {
  // The image may hold FE00h bytes at most. Loaded at 100h it then ends at FF00h, which leaves
  // 100h bytes below the top of the segment for the stack.
  if (image.size() > 0xFF00 - 0x100) throw std::runtime_error(".COM image too large");
  if (tail.size() > 126) throw std::runtime_error("command tail too long");
  const uint16_t psp = dos_.StartProgram(0, tail);
  if (psp == 0) throw std::runtime_error("no memory for the program");
  for (size_t k = 0; k < image.size(); ++k) {
    memory_.WriteByte({psp, uint16_t(0x100 + k)}, image[k]);
  }
  // A RET at the top of the stack reaches the int 20h at PSP:0000.
  memory_.WriteWord({psp, 0xFFFE}, 0);
  // The image was written behind the emulator's back. If an earlier program ran at the same
  // addresses, its translated code would still be executed without this.
  uc_ctl_remove_cache(uc_, static_cast<uint64_t>(psp) << 4,
                      (static_cast<uint64_t>(psp) << 4) + 0x10000);

  program_psp_ = psp;
  ended_ = false;
  exit_code_ = 0;
  kept_paragraphs_ = 0;

  Cpu cpu{};
  cpu.eax = 0;
  cpu.ebx = 0;
  cpu.ecx = 0x00FF;
  cpu.edx = psp;
  cpu.esi = 0x0100;
  cpu.edi = 0xFFFE;
  cpu.ebp = 0x091C;
  cpu.esp = 0xFFFE;
  // IF is set, so timer and keyboard interrupts can be delivered from the first instruction; bit 1
  // always reads as 1 on x86.
  cpu.eflags = 0x0202;
  cpu.cs = cpu.ds = cpu.es = cpu.ss = psp;
  cpu.fs = cpu.gs = 0;
  cpu.ip = 0x0100;
  SetRegisters(cpu);
  return psp;
}

// Runs while a ROM jump is being served, so it cannot stop the guest on the spot. It leaves a
// pending stop, which OnCode acts on at the next instruction, the ROM's IRET, before control can
// return to the ended program. Later calls to Run return the same reason until LoadCom starts
// another program.
void MachineHarness::EndProgram(uint8_t code, bool keep, uint16_t paragraphs) {
  // The model releases the program's memory and files (or keeps them) and makes the parent
  // current, as DOS does.
  if (keep) {
    dos_.Keep(code, paragraphs);
    kept_paragraphs_ = paragraphs;
  } else {
    dos_.Exit(code);
  }
  exit_code_ = code;
  ended_ = true;
  end_reason_ = keep ? Stop::Kept : Stop::Exited;
  pending_stop_ = true;
  pending_reason_ = end_reason_;
}

// ---------------------------------------------------------------------------------------
// Registers

uint16_t MachineHarness::Reg16(int reg) const {
  // The emulator writes as many bytes as the register is wide. A zeroed 64-bit buffer has room for
  // each of them and leaves the unwritten part zero.
  uint64_t v = 0;
  uc_reg_read(uc_, reg, &v);
  return static_cast<uint16_t>(v);
}

uint32_t MachineHarness::Reg32(int reg) const {
  uint64_t v = 0;
  uc_reg_read(uc_, reg, &v);
  return static_cast<uint32_t>(v);
}

// Passes the address of a 64-bit copy; the emulator takes the low bytes that the register needs.
// Writing a 16-bit register therefore leaves the upper half of its 32-bit parent as it was.
void MachineHarness::SetReg(int reg, uint64_t value) { uc_reg_write(uc_, reg, &value); }

Cpu MachineHarness::Registers() const {
  Cpu c{};
  c.eax = Reg32(UC_X86_REG_EAX);
  c.ebx = Reg32(UC_X86_REG_EBX);
  c.ecx = Reg32(UC_X86_REG_ECX);
  c.edx = Reg32(UC_X86_REG_EDX);
  c.esi = Reg32(UC_X86_REG_ESI);
  c.edi = Reg32(UC_X86_REG_EDI);
  c.ebp = Reg32(UC_X86_REG_EBP);
  c.esp = Reg32(UC_X86_REG_ESP);
  c.eflags = Reg32(UC_X86_REG_EFLAGS);
  // CS and IP come from the resume point, because between runs the emulator's own pair may be the
  // trampoline's or hold a linear address. The values are meaningful once Run has returned or
  // SetRegisters has been called.
  c.cs = resume_cs_;
  c.ip = resume_ip_;
  c.ds = Reg16(UC_X86_REG_DS);
  c.es = Reg16(UC_X86_REG_ES);
  c.fs = Reg16(UC_X86_REG_FS);
  c.gs = Reg16(UC_X86_REG_GS);
  c.ss = Reg16(UC_X86_REG_SS);
  return c;
}

void MachineHarness::SetRegisters(const Cpu& c) {
  SetReg(UC_X86_REG_EAX, c.eax);
  SetReg(UC_X86_REG_EBX, c.ebx);
  SetReg(UC_X86_REG_ECX, c.ecx);
  SetReg(UC_X86_REG_EDX, c.edx);
  SetReg(UC_X86_REG_ESI, c.esi);
  SetReg(UC_X86_REG_EDI, c.edi);
  SetReg(UC_X86_REG_EBP, c.ebp);
  SetReg(UC_X86_REG_ESP, c.esp);
  SetReg(UC_X86_REG_EFLAGS, c.eflags);
  // Kept aside and not written to the CPU; EnterGuest passes them through the trampoline on the
  // next run.
  resume_cs_ = c.cs;
  resume_ip_ = c.ip;
  SetReg(UC_X86_REG_DS, c.ds);
  SetReg(UC_X86_REG_ES, c.es);
  SetReg(UC_X86_REG_FS, c.fs);
  SetReg(UC_X86_REG_GS, c.gs);
  SetReg(UC_X86_REG_SS, c.ss);
}

// The interrupt frame at SS:SP while a stub runs: IP, CS, FLAGS. Results that BIOS and DOS
// return in the flags go into the stacked word, which the stub's IRET loads.
uint16_t MachineHarness::StackedFlags() {
  return memory_.ReadWord({Reg16(UC_X86_REG_SS), uint16_t(Reg16(UC_X86_REG_SP) + 4)});
}

// Valid only while SP still points at the frame Vector pushed. The word lies 4 bytes up, above IP
// and CS. Changing the live flags would have no effect on the caller, since the IRET replaces
// them.
void MachineHarness::SetStackedFlags(uint16_t flags) {
  memory_.WriteWord({Reg16(UC_X86_REG_SS), uint16_t(Reg16(UC_X86_REG_SP) + 4)}, flags);
}

void MachineHarness::SetStackedCarry(bool carry) {
  uint16_t f = StackedFlags();
  SetStackedFlags(static_cast<uint16_t>(carry ? (f | FLAG_CARRY) : (f & ~FLAG_CARRY)));
}

void MachineHarness::SetStackedZero(bool zero) {
  uint16_t f = StackedFlags();
  SetStackedFlags(static_cast<uint16_t>(zero ? (f | FLAG_ZERO) : (f & ~FLAG_ZERO)));
}

uint8_t MachineHarness::PeekByte(uint16_t segment, uint16_t offset) {
  return memory_.ReadByte({segment, offset});
}
uint16_t MachineHarness::PeekWord(uint16_t segment, uint16_t offset) {
  return memory_.ReadWord({segment, offset});
}
void MachineHarness::PokeByte(uint16_t segment, uint16_t offset, uint8_t value) {
  memory_.WriteByte({segment, offset}, value);
}
void MachineHarness::PokeWord(uint16_t segment, uint16_t offset, uint16_t value) {
  memory_.WriteWord({segment, offset}, value);
}

// Reads a zero-terminated name and gives up after 128 characters, so a missing terminator cannot
// run on through the segment. The offset wraps at 64 KB like a guest pointer.
std::string MachineHarness::ReadName(uint16_t segment, uint16_t offset) {
  std::string s;
  for (int k = 0; k < 128; ++k) {
    uint8_t c = memory_.ReadByte({segment, uint16_t(offset + k)});
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// ---------------------------------------------------------------------------------------
// Running

void MachineHarness::QueueScanCodes(std::initializer_list<uint8_t> codes) {
  // Events are delivered in the order queued, one interrupt for each scan code, so a later code
  // waits until the handler of the one before has released the controller.
  for (uint8_t c : codes) events_.push_back({false, c});
}
// Shares the queue with the scan codes: a tick queued between two keys is delivered between them.
void MachineHarness::QueueTick() { events_.push_back({true, 0}); }
void MachineHarness::QueueHotKey() {
  // Ctrl goes down first and comes up last, so its flag is set when the Enter code is translated.
  QueueScanCodes(
      {scan::CTRL, scan::ENTER, scan::ENTER | scan::RELEASE, scan::CTRL | scan::RELEASE});
}
bool MachineHarness::InputPending() const { return !events_.empty(); }

// The period is counted in guest instructions and the first tick comes one full period from now:
// 1000 set at instruction 5000 gives a tick at 6000. Zero turns the periodic tick off.
void MachineHarness::SetTickPeriod(uint64_t period) {
  tick_period_ = period;
  next_tick_at_ = instructions_ + period;
}

void MachineHarness::MakeNextBiosCallLong(uint8_t vector, uint32_t ticks) {
  // Holds for one call: ServeStubBios removes the entry when it uses it. Only the vectors served
  // there look at this table.
  long_bios_[vector] = ticks;
}
// Used up by the next call of that function. Functions 01h to 0Ch do not consult it, as ServeDos
// passes them on directly.
void MachineHarness::MakeNextDosCallLong(uint8_t ah, uint32_t ticks) { long_dos_[ah] = ticks; }
void MachineHarness::SetDosIdleCalls(bool on) {
  dos_idle_calls_ = on;
  SetSlot(SLOT_DOSIDLE, on ? DOSWAIT_INT28 : DOSWAIT_STATUS);
}
// Arms a watch for one matching call; a negative AL matches any subfunction. ServeDos disarms it
// on the match and sets a break at the caller's return address, so the run stops once the call has
// come back.
void MachineHarness::StopAfterDosCall(uint8_t ah, int al) {
  watch_dos_ah_ = ah;
  watch_dos_al_ = al;
}
// Takes a linear address, so any segment and offset pair that forms it will match. The break is
// removed when hit, and the run stops before the instruction there executes.
void MachineHarness::BreakAt(uint32_t linear) { breaks_.insert(linear); }

// Calls a routine directly on a stack built from 4-byte slots, with the return offset lowest and
// the arguments above it in order. With two arguments SP is CALL_STACK_TOP - 12, the first at SP+4
// and the second at SP+8. The routine's return hits the break set below, so Stop::Break means it
// finished. CS, DS, ES, SS, IP, SP and the flags in `registers` are overwritten; the rest reach
// the routine.
Stop MachineHarness::CallNear(uint16_t segment, uint16_t routine,
                              std::initializer_list<uint32_t> arguments, uint64_t max_instructions,
                              Cpu registers) {
  const uint16_t sp = static_cast<uint16_t>(CALL_STACK_TOP - 4 * (arguments.size() + 1));
  uint16_t at = sp;
  auto push_slot = [&](uint32_t slot) {
    PokeWord(segment, at, static_cast<uint16_t>(slot));
    // Each slot is written as low word, then high word, so a routine may take an argument as 16 or
    // 32 bits.
    PokeWord(segment, static_cast<uint16_t>(at + 2), static_cast<uint16_t>(slot >> 16));
    at = static_cast<uint16_t>(at + 4);
  };
  push_slot(CALL_RETURN_OFFSET);
  for (uint32_t a : arguments) push_slot(a);
  registers.cs = registers.ds = registers.es = registers.ss = segment;
  registers.ip = routine;
  registers.esp = sp;
  registers.eflags = 0x0202;
  SetRegisters(registers);
  BreakAt((static_cast<uint32_t>(segment) << 4) + CALL_RETURN_OFFSET);
  return Run({.instructions = max_instructions, .stop_on_idle = false});
}
// Counts instructions from the arrival at `from` until `to` is reached, the one at `to` not
// included. Called routines and interrupt handlers that run in between are counted too. The result
// is the index that RegionCount and RegionEntries expect.
int MachineHarness::CountRegion(uint32_t from, uint32_t to) {
  regions_.push_back({from, to});
  return static_cast<int>(regions_.size() - 1);
}
uint64_t MachineHarness::RegionCount(int index) const { return regions_.at(index).count; }
uint32_t MachineHarness::RegionEntries(int index) const { return regions_.at(index).entries; }

// Alternates between delivering at most one interrupt and running the guest until something needs
// attention: a limit, a due tick, a deliverable request, a requested stop, a HLT or a fault. The
// limits are relative to this call, while the instruction and tick counters run on across calls.
Stop MachineHarness::Run(const RunLimits& limits) {
  if (ended_) return end_reason_;
  const uint64_t end = instructions_ + limits.instructions;
  const uint64_t tick_goal = ticks_delivered_ + limits.ticks;
  stop_on_idle_ = limits.stop_on_idle;
  for (;;) {
    // The last tick's handler has had its time: the next tick is due.
    if (limits.ticks && ticks_delivered_ >= tick_goal && periodic_tick_pending_) return Stop::Ticks;
    if (instructions_ >= end) return Stop::Instructions;
    DeliverInterrupt();

    uint64_t until = end;
    // The guest is halted at the next tick even when the budget reaches further, because
    // interrupts are entered between emulator runs.
    if (tick_period_ && next_tick_at_ < until) until = next_tick_at_;
    // At least one instruction must be allowed, or the loop could turn without any progress.
    if (until <= instructions_) until = instructions_ + 1;
    // A request that waits for IF or for the controller is looked at before each instruction.
    interrupt_waiting_ = !events_.empty() || periodic_tick_pending_;
    stop_at_count_ = until;
    stop_requested_ = false;
    // Lets the guest move off an idle point it was stopped at. Without it, the next Run would stop
    // at the same instruction again at once.
    just_resumed_ = true;

    EnterGuest();
    stop_linear_valid_ = false;
    // The end address is beyond anything a 16-bit guest can reach and there is no time or count
    // limit, so the emulator returns on a stop from a hook, a HLT or an error.
    uc_err e = uc_emu_start(uc_, ROM_BASE + TRAMPOLINE_AT, 0xFFFFFFFFFFull, 0, 0);
    LeaveGuest();
    if (e != UC_ERR_OK) {
      char where[64];
      snprintf(where, sizeof where, " at %04X:%04X", resume_cs_, resume_ip_);
      fault_ = std::string(uc_strerror(e)) + where;
      return Stop::Fault;
    }
    // The tick is only marked as pending here; it is delivered when IF and the controller allow.
    // The next due time then moves past the current count: with a period of 1000 reached at 6000,
    // it becomes 7000. Several missed periods merge into one tick.
    if (tick_period_ && instructions_ >= next_tick_at_) {
      periodic_tick_pending_ = true;
      while (next_tick_at_ <= instructions_) next_tick_at_ += tick_period_;
    }
    if (stop_requested_) {
      switch (stop_reason_) {
        case Stop::Exited:
        case Stop::Kept:
        case Stop::LongCall:
        case Stop::Break: return stop_reason_;
        case Stop::Idle:
          if (stop_on_idle_) return Stop::Idle;
          break;
        default: break;
      }
      // Other reasons are internal: OnCode stopped so that a waiting interrupt can be entered at
      // the top of the loop.
      continue;
    }
    if (instructions_ < stop_at_count_) {
      // The emulator came back on its own: a HLT. Time passes until the next interrupt; with
      // interrupts disabled, or nothing to come, the machine stays halted.
      if (!(Reg32(UC_X86_REG_EFLAGS) & FLAG_INTERRUPT)) return Stop::Halted;
      if (events_.empty() && !periodic_tick_pending_) {
        if (!tick_period_) return Stop::Halted;
        // Halted time is charged as instructions, so the count jumps to the next tick. A program
        // that sits in HLT thus still uses up its instruction limit and Run comes to an end.
        instructions_ = std::max(instructions_, next_tick_at_);
        periodic_tick_pending_ = true;
        while (next_tick_at_ <= instructions_) next_tick_at_ += tick_period_;
      }
    }
  }
}

// Stores the resume point in the trampoline's slot, offset first as a far jump expects, and puts
// the CPU on the trampoline. The registers other than CS and EIP must already hold the guest's
// values.
void MachineHarness::EnterGuest() {
  memory_.WriteWord({ROM_SEGMENT, SLOT_TRAMPOLINE}, resume_ip_);
  memory_.WriteWord({ROM_SEGMENT, uint16_t(SLOT_TRAMPOLINE + 2)}, resume_cs_);
  SetReg(UC_X86_REG_CS, ROM_SEGMENT);
  SetReg(UC_X86_REG_EIP, TRAMPOLINE_AT);
}

// Where the guest goes on. The emulator's EIP is not to be trusted after a stop from the
// instruction hook (it then holds the linear address), so a stop records the linear address
// of the instruction it left unexecuted.
void MachineHarness::LeaveGuest() {
  resume_cs_ = Reg16(UC_X86_REG_CS);
  const uint32_t base = static_cast<uint32_t>(resume_cs_) << 4;
  if (stop_linear_valid_) {
    // The offset is the linear address less the segment base: a stop at 12345h with CS 1000h
    // resumes at 1000:2345.
    resume_ip_ = static_cast<uint16_t>(stop_linear_ - base);
  } else {
    const uint32_t eip = Reg32(UC_X86_REG_EIP);
    // A value above FFFFh cannot be a 16-bit offset, so it is taken as a linear address and the
    // base is removed.
    resume_ip_ = static_cast<uint16_t>(eip > 0xFFFF ? eip - base : eip);
  }
}

// Bit 0 of in_service_ stands for the timer and bit 1 for the keyboard. A tick is held back only
// by another tick, a key by either, which is the controller's priority order. The answer must
// agree with DeliverInterrupt: if this said yes and that delivered nothing, Run would stop and
// resume at the same instruction forever.
bool MachineHarness::InterruptDeliverable() const {
  const bool tick_wanted = periodic_tick_pending_ || (!events_.empty() && events_.front().tick);
  if (tick_wanted) return !(in_service_ & 0x01);
  return !events_.empty() && !(in_service_ & 0x03);
}

// Enters at most one interrupt, with a tick ahead of a key. It is called between emulator runs, so
// Vector only has to move the resume point. With IF clear nothing is taken from the queue and the
// request simply waits.
bool MachineHarness::DeliverInterrupt() {
  if (!(Reg32(UC_X86_REG_EFLAGS) & FLAG_INTERRUPT)) return false;
  const bool tick_wanted = periodic_tick_pending_ || (!events_.empty() && events_.front().tick);
  if (tick_wanted && !(in_service_ & 0x01)) {
    // A pending periodic tick goes first and leaves the queued one for later, so neither is lost.
    if (!events_.empty() && events_.front().tick && !periodic_tick_pending_) {
      events_.pop_front();
    } else {
      periodic_tick_pending_ = false;
    }
    in_service_ |= 0x01;
    ++ticks_delivered_;
    // Long calls are timed by ticks delivered, whichever handler the program has installed for
    // them.
    if (long_wait_.active && long_wait_.ticks_left) --long_wait_.ticks_left;
    Vector(0x08, false);
    return true;
  }
  if (!events_.empty() && !events_.front().tick && !(in_service_ & 0x03)) {
    // Latched before the handler starts, which reads the code from port 60h. It stays readable
    // until the next scan code replaces it.
    port60_ = events_.front().scan;
    events_.pop_front();
    in_service_ |= 0x02;
    Vector(0x09, false);
    return true;
  }
  return false;
}

// Enters vector `number` as the CPU does: FLAGS, CS and IP pushed, IF and TF cleared. Between
// runs the handler becomes the resume point; inside the emulator's interrupt hook (where IP is
// already past the INT) the trampoline takes the CPU there.
void MachineHarness::Vector(uint8_t number, bool from_hook) {
  const uint16_t ss = Reg16(UC_X86_REG_SS);
  uint16_t sp = Reg16(UC_X86_REG_SP);
  const uint32_t eflags = Reg32(UC_X86_REG_EFLAGS);
  const uint16_t cs = from_hook ? Reg16(UC_X86_REG_CS) : resume_cs_;
  const uint16_t ip = from_hook ? Reg16(UC_X86_REG_IP) : resume_ip_;
  auto push = [&](uint16_t v) {
    sp = static_cast<uint16_t>(sp - 2);
    memory_.WriteWord({ss, sp}, v);
  };
  // Flags, CS and IP go down in this order so that IRET can load them and StackedFlags finds its
  // word at SP+4. The flags are pushed before IF and TF are cleared, so the return restores the
  // caller's state.
  push(static_cast<uint16_t>(eflags));
  push(cs);
  push(ip);
  SetReg(UC_X86_REG_SP, sp);
  SetReg(UC_X86_REG_EFLAGS, eflags & ~(FLAG_INTERRUPT | FLAG_TRAP));
  // The vector table is at segment 0 with four bytes per entry, offset first: vector 21h is read
  // from 84h and 86h. Reading guest memory here lets handlers installed by the program take
  // effect.
  resume_ip_ = memory_.ReadWord({0, uint16_t(number * 4)});
  resume_cs_ = memory_.ReadWord({0, uint16_t(number * 4 + 2)});
  if (from_hook) {
    EnterGuest();
    SetReg(UC_X86_REG_IP, TRAMPOLINE_AT);
  }
}

// Unicorn calls a plain function; `self` is the harness pointer that the constructor passed to
// uc_hook_add.
void MachineHarness::InterruptHook(uc_struct*, uint32_t number, void* self) {
  static_cast<MachineHarness*>(self)->Vector(static_cast<uint8_t>(number), true);
}

void MachineHarness::CodeHook(uc_struct*, uint64_t address, uint32_t, void* self) {
  static_cast<MachineHarness*>(self)->OnCode(static_cast<uint32_t>(address));
}

// Runs before each guest instruction. The stop checks come first because a stopped instruction has
// not been executed: it must not be counted or served now, since it is offered again on resuming
// and would be handled twice.
void MachineHarness::OnCode(uint32_t address) {
  if (stop_requested_) return;
  if (address == ROM_BASE + TRAMPOLINE_AT) return;  // not the guest's own instruction
  // Without a reason the stop marks the instruction limit, which Run recognises from the count
  // itself.
  auto stop_here = [this, address](bool with_reason, Stop reason) {
    stop_linear_ = address;
    stop_linear_valid_ = true;
    if (with_reason) {
      stop_requested_ = true;
      stop_reason_ = reason;
    }
    uc_emu_stop(uc_);
  };
  // A stop leaves the instruction at `address` unexecuted; the emulator offers it again when
  // the run resumes.
  if (pending_stop_) {
    pending_stop_ = false;
    stop_here(true, pending_reason_);
    return;
  }
  if (instructions_ >= stop_at_count_) {
    stop_here(false, Stop::Instructions);
    return;
  }
  // The cheap flag is tested first, as this runs for each instruction. The other two tests repeat
  // what DeliverInterrupt will ask, so the stop is made only when an interrupt can really be
  // entered.
  if (interrupt_waiting_ && InterruptDeliverable() && (Reg32(UC_X86_REG_EFLAGS) & FLAG_INTERRUPT)) {
    // Not a reason to return: the run loop delivers the interrupt and goes on.
    stop_here(true, Stop::Instructions);
    return;
  }
  if (!breaks_.empty()) {
    auto it = breaks_.find(address);
    if (it != breaks_.end()) {
      // Removed before stopping, so that the next Run executes this instruction instead of
      // stopping on it again.
      breaks_.erase(it);
      stop_here(true, Stop::Break);
      return;
    }
  }
  const bool resumed = just_resumed_;
  // Cleared by the first instruction that passes the checks above, so it shields just that one
  // from the idle stop.
  just_resumed_ = false;
  const bool in_rom = (address & 0xFF000) == ROM_BASE;
  if (in_rom && stop_on_idle_ && !resumed && IsIdlePoint(address) && AtIdle()) {
    stop_here(true, Stop::Idle);
    return;
  }
  ++instructions_;
  for (Region& r : regions_) {
    // Arriving at `from` while already active, as in a loop or a recursive call, does not count as
    // another entry.
    if (address == r.from && !r.active) {
      r.active = true;
      ++r.entries;
    } else if (address == r.to) {
      r.active = false;
    }
    if (r.active) ++r.count;
  }
  // The service runs before the ROM's jump executes, so the slot it sets decides where that very
  // jump goes.
  if (in_rom) Serve(address);
}

// Where a program waits for a key: the BIOS and DOS wait loops, and a keyboard status poll
// (int 16h AH=01h/11h), which is how programs wait while they keep control.
bool MachineHarness::IsIdlePoint(uint32_t address) const {
  if (address == ROM_BASE + WAIT16_POINT || address == ROM_BASE + DOSWAIT_POINT) return true;
  if (address != ROM_BASE + StubOffset(0x16)) return false;
  const uint8_t ah = static_cast<uint8_t>(Reg16(UC_X86_REG_AX) >> 8);
  return ah == 0x01 || ah == 0x11;
}

// Waiting with nothing to come: no input queued, no tick due, no key in the BIOS buffer.
bool MachineHarness::AtIdle() {
  // A periodic tick that is not yet due does not count as something to come; otherwise a machine
  // with a running timer would never be idle.
  uint16_t key = 0;
  return events_.empty() && !periodic_tick_pending_ && !long_wait_.active && !PeekKey(key);
}


// ---------------------------------------------------------------------------------------
// Services

void MachineHarness::Serve(uint32_t address) {
  const uint16_t offset = static_cast<uint16_t>(address - ROM_BASE);
  if (offset < 0x800) {
    // Stubs are spaced eight bytes apart, so the offset gives the vector: 108h / 8 = 21h. Only the
    // start of a stub asks for a service.
    if (offset % 8 == 0) ServeVector(static_cast<uint8_t>(offset / 8));
    return;
  }
  switch (offset) {
    case WAIT16_POINT: Wait16Step(); break;
    case DOSWAIT_POINT: DosIdlePoint(); break;
    case DOSWAIT_DONE: DosCharDone(); break;
    case LONG_POINT: LongStep(); break;
    default: break;
  }
}

void MachineHarness::ServeVector(uint8_t vector) {
  const uint16_t slot = SlotOffset(vector);
  // The slot keeps whatever the last call left in it, such as a wait loop. Resetting it first
  // means a service that just returns need not touch it.
  SetSlot(slot, IRET_AT);
  ++vector_calls_[vector];
  switch (vector) {
    case 0x08: ServeTimer(); break;
    case 0x09: ServeKeyboardInterrupt(); break;
    case 0x10: ServeVideoBios(); break;
    case 0x16: ServeKeyboardBios(); break;
    case 0x13:
    case 0x14:
    case 0x17:
    case 0x25:
    case 0x26: ServeStubBios(vector); break;
    case 0x1C:
    case 0x28: break;
    case 0x20: EndProgram(0, false, 0); break;
    case 0x21: ServeDos(); break;
    // The caller still gets a plain return with its registers unchanged; the vector is noted so
    // that a test can see what was missing.
    default: unserved_interrupts_.insert(vector); break;
  }
}

void MachineHarness::ServeTimer() {
  uint32_t t = static_cast<uint32_t>(memory_.ReadWord({BDA, BDA_TICKS})) |
               static_cast<uint32_t>(memory_.ReadWord({BDA, BDA_TICKS + 2})) << 16;
  // The count runs from 0 to 1800AFh. The tick after that sets it back to 0 and raises the
  // midnight flag.
  if (++t >= TICKS_PER_DAY) {
    t = 0;
    memory_.WriteByte({BDA, BDA_MIDNIGHT}, 1);
  }
  memory_.WriteWord({BDA, BDA_TICKS}, static_cast<uint16_t>(t));
  memory_.WriteWord({BDA, BDA_TICKS + 2}, static_cast<uint16_t>(t >> 16));
  // The BIOS acknowledges the controller before it returns.
  in_service_ &= static_cast<uint8_t>(~0x01);
}

uint32_t MachineHarness::BiosTickCount() {
  return static_cast<uint32_t>(memory_.ReadWord({BDA, BDA_TICKS})) |
         static_cast<uint32_t>(memory_.ReadWord({BDA, BDA_TICKS + 2})) << 16;
}

uint8_t MachineHarness::ShiftFlags() { return memory_.ReadByte({BDA, BDA_SHIFT}); }

void MachineHarness::ServeKeyboardInterrupt() {
  const uint8_t code = port60_;
  // Records just the codes that get as far as the BIOS handler. One that a resident program's own
  // handler keeps to itself does not appear here.
  bios_scan_codes_.push_back(code);
  in_service_ &= static_cast<uint8_t>(~0x02);
  if (code == scan::EXTENDED) {
    // The prefix yields no key of its own; it is remembered for the one code that follows and then
    // dropped.
    extended_prefix_ = true;
    return;
  }
  const bool extended = extended_prefix_;
  extended_prefix_ = false;
  const bool release = code & scan::RELEASE;
  const uint8_t make = code & 0x7F;
  uint8_t flags = ShiftFlags();
  uint8_t bit = 0;
  switch (make) {
    case scan::RIGHT_SHIFT: bit = shift::RIGHT_SHIFT; break;
    case scan::LEFT_SHIFT: bit = shift::LEFT_SHIFT; break;
    case scan::CTRL: bit = shift::CTRL; break;
    case scan::ALT: bit = shift::ALT; break;
    default: break;
  }
  // Shift, Ctrl and Alt follow the key's state, set on press and cleared on release, and put
  // nothing in the buffer.
  if (bit) {
    flags = release ? (flags & ~bit) : (flags | bit);
    memory_.WriteByte({BDA, BDA_SHIFT}, flags);
    return;
  }
  if (release) return;
  uint8_t toggle = 0;
  switch (make) {
    case scan::CAPS_LOCK: toggle = shift::CAPS_LOCK; break;
    case scan::NUM_LOCK: toggle = shift::NUM_LOCK; break;
    case scan::SCROLL_LOCK: toggle = shift::SCROLL_LOCK; break;
    case scan::INSERT: toggle = shift::INSERT; break;
    default: break;
  }
  if (toggle) {
    memory_.WriteByte({BDA, BDA_SHIFT}, flags ^ toggle);
    // Insert flips its flag and is also a key that programs read, so it goes on to the buffer; the
    // lock keys end here.
    if (make != scan::INSERT) return;
  }
  const bool shifted = flags & (shift::LEFT_SHIFT | shift::RIGHT_SHIFT);
  uint8_t ch = static_cast<uint8_t>(KeyCharacter(make, shifted));
  // Ctrl turns letters of either case into control codes: 'c', 63h, becomes 3. Ctrl with Enter
  // gives a line feed.
  if (flags & shift::CTRL) {
    if (make == scan::ENTER) ch = 0x0A;
    else if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 1);
    else if (ch >= 'A' && ch <= 'Z') ch = static_cast<uint8_t>(ch - 'A' + 1);
  }
  // Comes after the Ctrl step, so with both held Alt wins and the key carries its scan code alone.
  if (flags & shift::ALT) ch = 0;
  if (extended && make == scan::ENTER) {
    PushKey(static_cast<uint16_t>(0xE000 | ch));  // keypad Enter
    return;
  }
  // Scan code in the high byte, character in the low one: plain 'a' with make code 1Eh is stored
  // as 1E61h.
  PushKey(static_cast<uint16_t>(make << 8 | ch));
}

uint16_t MachineHarness::KeyBufferHead() { return memory_.ReadWord({BDA, BDA_KEY_HEAD}); }

// Leaves the key in the buffer, and leaves `key` untouched when there is none.
bool MachineHarness::PeekKey(uint16_t& key) {
  const uint16_t head = KeyBufferHead();
  if (head == memory_.ReadWord({BDA, BDA_KEY_TAIL})) return false;
  key = memory_.ReadWord({BDA, head});
  return true;
}

bool MachineHarness::PopKey(uint16_t& key) {
  if (!PeekKey(key)) return false;
  uint16_t head = static_cast<uint16_t>(KeyBufferHead() + 2);
  // The ring wraps after its last word: from 3Ch the head goes to 3Eh and so back to 1Eh.
  if (head >= BDA_KEY_END) head = BDA_KEY_START;
  memory_.WriteWord({BDA, BDA_KEY_HEAD}, head);
  return true;
}

void MachineHarness::PushKey(uint16_t key) {
  const uint16_t tail = memory_.ReadWord({BDA, BDA_KEY_TAIL});
  uint16_t next = static_cast<uint16_t>(tail + 2);
  if (next >= BDA_KEY_END) next = BDA_KEY_START;
  // The slot before the head always stays free, because filling it would make head equal tail and
  // the full ring look empty.
  if (next == KeyBufferHead()) return;  // full: the BIOS beeps and drops it
  memory_.WriteWord({BDA, tail}, key);
  memory_.WriteWord({BDA, BDA_KEY_TAIL}, next);
}

std::vector<uint16_t> MachineHarness::BiosKeyBuffer() {
  std::vector<uint16_t> keys;
  uint16_t at = KeyBufferHead();
  const uint16_t tail = memory_.ReadWord({BDA, BDA_KEY_TAIL});
  while (at != tail) {
    keys.push_back(memory_.ReadWord({BDA, at}));
    at = static_cast<uint16_t>(at + 2);
    if (at >= BDA_KEY_END) at = BDA_KEY_START;
  }
  return keys;
}

// Extended keys are read by the old functions with their character made plain.
static uint16_t OldStyleKey(uint16_t key) {
  // The keypad Enter, E00Dh, becomes 1C0Dh, the same as the main Enter; other keys pass unchanged.
  return (key >> 8) == 0xE0 ? static_cast<uint16_t>(0x1C00 | (key & 0xFF)) : key;
}

void MachineHarness::ServeKeyboardBios() {
  const uint8_t ah = static_cast<uint8_t>(Reg16(UC_X86_REG_AX) >> 8);
  uint16_t key = 0;
  switch (ah) {
    case 0x00:
    case 0x10:
      if (PopKey(key)) {
        SetReg(UC_X86_REG_AX, ah == 0x00 ? OldStyleKey(key) : key);
      } else {
        // No key yet: the stub's jump goes into the wait loop instead of returning. AX is left
        // alone, as Wait16Step reads AH from it later to know which function is waiting.
        SetSlot(SlotOffset(0x16), WAIT16_AT);
        SetSlot(SLOT_WAIT16, WAIT16_AT);
      }
      break;
    case 0x01:
    case 0x11:
      if (PeekKey(key)) {
        SetReg(UC_X86_REG_AX, ah == 0x01 ? OldStyleKey(key) : key);
        // Zero clear tells the caller a key is there. The key remains in the buffer for a later
        // read.
        SetStackedZero(false);
      } else {
        SetStackedZero(true);
      }
      break;
    case 0x02: SetReg(UC_X86_REG_AX, (Reg16(UC_X86_REG_AX) & 0xFF00) | ShiftFlags()); break;
    case 0x12: SetReg(UC_X86_REG_AX, ShiftFlags()); break;
    case 0x05:
      PushKey(Reg16(UC_X86_REG_CX));
      SetReg(UC_X86_REG_AX, Reg16(UC_X86_REG_AX) & 0xFF00);
      break;
    default: break;
  }
}

// Called on each pass of the wait loop, just before its jump. Between passes interrupts can be
// entered, so the key usually comes from the keyboard handler in the meantime.
void MachineHarness::Wait16Step() {
  ++idle_calls_;
  uint16_t key = 0;
  if (PopKey(key)) {
    const uint8_t ah = static_cast<uint8_t>(Reg16(UC_X86_REG_AX) >> 8);
    SetReg(UC_X86_REG_AX, ah == 0x00 ? OldStyleKey(key) : key);
    SetSlot(SLOT_WAIT16, IRET_AT);
  } else {
    SetSlot(SLOT_WAIT16, WAIT16_AT);
  }
}

void MachineHarness::ServeVideoBios() {
  InterruptRegisters r{};
  r.ax = Reg16(UC_X86_REG_AX);
  r.bx = Reg16(UC_X86_REG_BX);
  r.cx = Reg16(UC_X86_REG_CX);
  r.dx = Reg16(UC_X86_REG_DX);
  r.bp = Reg16(UC_X86_REG_BP);
  r.si = Reg16(UC_X86_REG_SI);
  r.di = Reg16(UC_X86_REG_DI);
  r.flags = StackedFlags();
  r.ds = Reg16(UC_X86_REG_DS);
  r.es = Reg16(UC_X86_REG_ES);
  adapter_.VideoBios(r);
  SetReg(UC_X86_REG_AX, r.ax);
  SetReg(UC_X86_REG_BX, r.bx);
  SetReg(UC_X86_REG_CX, r.cx);
  SetReg(UC_X86_REG_DX, r.dx);
  SetReg(UC_X86_REG_BP, r.bp);
  SetReg(UC_X86_REG_SI, r.si);
  SetReg(UC_X86_REG_DI, r.di);
  // Of the flags only carry goes back to the caller, and DS and ES are passed to the adapter but
  // not written back.
  SetStackedCarry(r.flags & FLAG_CARRY);
}

// Begins a call that lasts for a number of delivered ticks. The caller must also point its
// vector's slot at LONG_AT, and `complete` must set SLOT_LONG to the return path, or the guest
// stays in the loop. There is room for one such wait at a time.
void MachineHarness::StartLongWait(uint32_t ticks, std::function<void()> complete) {
  long_wait_.active = true;
  long_wait_.ticks_left = ticks;
  long_wait_.complete = std::move(complete);
  SetSlot(SLOT_LONG, LONG_AT);
  if (stop_at_long_call_) {
    pending_stop_ = true;
    pending_reason_ = Stop::LongCall;
  }
}

void MachineHarness::LongStep() {
  // While ticks remain the slot still leads back to the loop's sti, so interrupts go on arriving.
  // A wait of zero ticks ends on the first pass.
  if (long_wait_.active && long_wait_.ticks_left == 0) {
    long_wait_.active = false;
    // Moved out of the member before it is called, so that it keeps existing even if it were to
    // start another wait.
    auto complete = std::move(long_wait_.complete);
    complete();  // sets SLOT_LONG to where the call returns
  }
}

// Disk, serial and printer BIOS and DOS's absolute disk read and write: they succeed at once
// unless the test has made the next one long.
void MachineHarness::ServeStubBios(uint8_t vector) {
  const bool absolute = vector == 0x25 || vector == 0x26;
  // Taken once, on entry, and captured below, so a long call fails or succeeds as it was set when
  // it began.
  const bool fail = fail_bios_.erase(vector) > 0;
  auto finish = [this, vector, absolute, fail](bool via_long) {
    // A call that finishes at once is still at its vector's stub, while a long one is inside the
    // loop. The outcome has to go to the slot whose jump comes next.
    const uint16_t slot = via_long ? SLOT_LONG : SlotOffset(vector);
    // These two return by RETF with the flags still stacked, so carry is set by the ROM code and
    // not in the stacked word.
    if (absolute) {
      SetReg(UC_X86_REG_AX, fail ? 0x8002 : 0);
      SetSlot(slot, fail ? RETF_STC_AT : RETF_CLC_AT);
      return;
    }
    const uint16_t al = Reg16(UC_X86_REG_AX) & 0x00FF;
    if (vector == 0x13) {
      SetReg(UC_X86_REG_AX, fail ? 0x8000 : 0x0000);
      SetStackedCarry(fail);
    } else {
      SetReg(UC_X86_REG_AX, fail ? (0x8000 | al) : al);
    }
    SetSlot(slot, IRET_AT);
  };
  auto it = long_bios_.find(vector);
  if (it == long_bios_.end()) {
    finish(false);
    return;
  }
  // Copied before the entry is erased, which would leave the iterator invalid.
  const uint32_t ticks = it->second;
  long_bios_.erase(it);
  SetSlot(SlotOffset(vector), LONG_AT);
  StartLongWait(ticks, [finish] { finish(true); });
}

// ---------------------------------------------------------------------------------------
// DOS

void MachineHarness::ConsoleByte(uint8_t c) { console_.push_back(static_cast<char>(c)); }

// Logs the call, applies the watch and then either serves the function or starts a long wait for
// it. The log entry is made first, so calls that end the program or fail are recorded as well.
void MachineHarness::ServeDos() {
  const uint16_t ax = Reg16(UC_X86_REG_AX);
  const uint8_t ah = static_cast<uint8_t>(ax >> 8);
  const uint16_t ss = Reg16(UC_X86_REG_SS), sp = Reg16(UC_X86_REG_SP);
  DosCall call{};
  call.ah = ah;
  call.al = static_cast<uint8_t>(ax);
  call.bx = Reg16(UC_X86_REG_BX);
  call.cx = Reg16(UC_X86_REG_CX);
  call.dx = Reg16(UC_X86_REG_DX);
  call.ds = Reg16(UC_X86_REG_DS);
  call.es = Reg16(UC_X86_REG_ES);
  call.flags = memory_.ReadWord({ss, uint16_t(sp + 4)});
  // The stacked address is that of the instruction after the caller's INT; the watch below uses it
  // for its break.
  call.ip = memory_.ReadWord({ss, sp});
  call.cs = memory_.ReadWord({ss, uint16_t(sp + 2)});
  call.ss = ss;
  call.sp = sp;
  call.psp = dos_.GetPsp();
  call.tick = ticks_delivered_;
  call.instruction = instructions_;
  // These functions take a name at DS:DX. It is copied now, as the program may reuse the buffer
  // later.
  if (ah == 0x3C || ah == 0x3D || ah == 0x41 || ah == 0x4E || ah == 0x56 || ah == 0x5A)
    call.name = ReadName(Reg16(UC_X86_REG_DS), call.dx);
  dos_calls_.push_back(call);

  // DOS keeps the caller's stack in the current PSP on every call but these.
  if (ah != 0x50 && ah != 0x51 && ah != 0x62 && ah != 0x64) {
    memory_.WriteWord({call.psp, 0x2E}, sp);
    memory_.WriteWord({call.psp, 0x30}, ss);
  }
  if (watch_dos_ah_ == ah && (watch_dos_al_ < 0 || watch_dos_al_ == call.al)) {
    watch_dos_ah_ = -1;
    breaks_.insert((static_cast<uint32_t>(call.cs) << 4) + call.ip);
  }

  auto it = long_dos_.find(ah);
  if (it != long_dos_.end() && !(ah >= 0x01 && ah <= 0x0C)) {
    const uint32_t ticks = it->second;
    long_dos_.erase(it);
    const FarAddress in_dos = dos_.InDosAddress();
    // A resident program that checks the InDOS flag during the wait sees DOS as busy, as it would
    // in a real slow call.
    memory_.WriteByte(in_dos, 1);
    SetSlot(SlotOffset(0x21), LONG_AT);
    StartLongWait(ticks, [this, ah, in_dos] {
      memory_.WriteByte(in_dos, 0);
      // Set before the function is served, so the loop's jump leads to the IRET when the guest
      // goes on. The function itself takes effect at the end of the wait, with the registers as
      // they are then.
      SetSlot(SLOT_LONG, IRET_AT);
      ServeDosFunction(ah);
    });
    return;
  }
  ServeDosFunction(ah);
}

// Carries out one function, reading the registers afresh because it may run long after the INT, at
// the end of a long wait, or be entered again from function 0Ch. Results go into the registers and
// the stacked flags.
void MachineHarness::ServeDosFunction(uint8_t ah) {
  const uint16_t ax = Reg16(UC_X86_REG_AX);
  const uint8_t al = static_cast<uint8_t>(ax);
  const uint16_t bx = Reg16(UC_X86_REG_BX), cx = Reg16(UC_X86_REG_CX), dx = Reg16(UC_X86_REG_DX),
                 ds = Reg16(UC_X86_REG_DS), es = Reg16(UC_X86_REG_ES);
  auto result = [this](DosResult r) {
    SetReg(UC_X86_REG_AX, r.ax);
    SetStackedCarry(r.carry);
  };
  // Sends the guest into the DOS wait loop instead of returning. DosCharDone later finishes the
  // call, using the kind and the function number saved here. InDOS stays set throughout the wait.
  auto start_char_wait = [this, ah](CharWait kind) {
    char_wait_ = kind;
    char_function_ = ah;
    memory_.WriteByte(dos_.InDosAddress(), 1);
    SetSlot(SlotOffset(0x21), DOSWAIT_AT);
    SetSlot(SLOT_DOSIDLE, dos_idle_calls_ ? DOSWAIT_INT28 : DOSWAIT_STATUS);
    SetSlot(SLOT_DOSDONE, IRET_AT);
  };
  switch (ah) {
    case 0x00: EndProgram(0, false, 0); break;
    case 0x01:
    case 0x07:
    case 0x08: start_char_wait(CharWait::Key); break;
    case 0x0A:
      line_segment_ = ds;
      line_offset_ = dx;
      line_.clear();
      start_char_wait(CharWait::Line);
      break;
    case 0x02: ConsoleByte(static_cast<uint8_t>(dx)); break;
    case 0x06:
      // DL = FFh asks for input without waiting; any other value is a character to print.
      if ((dx & 0xFF) != 0xFF) {
        ConsoleByte(static_cast<uint8_t>(dx));
      } else {
        uint16_t key = 0;
        bool got = PopKey(key);
        SetReg(UC_X86_REG_AX, (ax & 0xFF00) | (got ? (key & 0xFF) : 0));
        SetStackedZero(!got);
      }
      break;
    case 0x09:
      // The limit of 8000h characters ends the loop when the text has no '$'.
      for (uint16_t k = 0; k < 0x8000; ++k) {
        uint8_t c = memory_.ReadByte({ds, uint16_t(dx + k)});
        if (c == '$') break;
        ConsoleByte(c);
      }
      break;
    case 0x0B: {
      uint16_t key = 0;
      SetReg(UC_X86_REG_AX, (ax & 0xFF00) | (PeekKey(key) ? 0xFF : 0x00));
      break;
    }
    case 0x0C: {
      uint16_t key = 0;
      while (PopKey(key)) {
      }
      if (al == 0x01 || al == 0x07 || al == 0x08 || al == 0x0A) {
        // Gives the inner function the AX it would have had if called directly: AL = 08h becomes
        // 0808h. The buffer has been emptied above, so the wait starts with no old keys.
        SetReg(UC_X86_REG_AX, static_cast<uint16_t>(al << 8 | al));
        ServeDosFunction(al);
      }
      break;
    }
    // Drives count from 0 for A, so 2 is drive C.
    case 0x19: SetReg(UC_X86_REG_AX, (ax & 0xFF00) | 2); break;
    case 0x1A: dos_.SetDta({ds, dx}); break;
    case 0x2F: {
      FarAddress d = dos_.GetDta();
      SetReg(UC_X86_REG_ES, d.segment);
      SetReg(UC_X86_REG_BX, d.offset);
      break;
    }
    case 0x25: dos_.SetVector(al, {ds, dx}); break;
    case 0x35: {
      FarAddress v = dos_.GetVector(al);
      SetReg(UC_X86_REG_ES, v.segment);
      SetReg(UC_X86_REG_BX, v.offset);
      break;
    }
    case 0x30:
      SetReg(UC_X86_REG_AX, 0x0005);
      SetReg(UC_X86_REG_BX, 0);
      SetReg(UC_X86_REG_CX, 0);
      break;
    case 0x31: EndProgram(al, true, dx); break;
    case 0x34: {
      FarAddress a = dos_.InDosAddress();
      SetReg(UC_X86_REG_ES, a.segment);
      SetReg(UC_X86_REG_BX, a.offset);
      break;
    }
    case 0x3C: result(dos_.Create(ReadName(ds, dx).c_str(), cx)); break;
    case 0x3D: result(dos_.Open(ReadName(ds, dx).c_str(), al)); break;
    case 0x3E: result(dos_.Close(bx)); break;
    case 0x41: result(dos_.Delete(ReadName(ds, dx).c_str())); break;
    case 0x56:
      result(dos_.Rename(ReadName(ds, dx).c_str(), ReadName(es, Reg16(UC_X86_REG_DI)).c_str()));
      break;
    case 0x5A: {
      // The new name is appended to the directory in the caller's buffer, as DOS does.
      std::string path = ReadName(ds, dx);
      // Makes room for the name to be added in place: a backslash, eight characters, a dot, three
      // more and the terminator need 14 bytes.
      path.resize(path.size() + 16, '\0');
      const DosResult r = dos_.CreateUnique(path.data(), cx);
      if (!r.carry) {
        for (uint16_t k = 0; k <= std::strlen(path.c_str()); ++k)
          memory_.WriteByte({ds, uint16_t(dx + k)}, static_cast<uint8_t>(path[k]));
      }
      result(r);
      break;
    }
    case 0x3F: result(dos_.Read(bx, {ds, dx}, cx)); break;
    case 0x40:
      // Output to the standard handles is collected in console_ and does not reach the file model.
      // It always reports the full count as written.
      if (bx == 1 || bx == 2) {
        for (uint16_t k = 0; k < cx; ++k) ConsoleByte(memory_.ReadByte({ds, uint16_t(dx + k)}));
        result({false, cx});
      } else {
        result(dos_.Write(bx, {ds, dx}, cx));
      }
      break;
    case 0x42: {
      uint32_t position = 0;
      // CX:DX forms a signed distance: FFFFh:FFFEh is -2. Joining the halves as unsigned first
      // keeps the shift well defined.
      const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(cx) << 16 | dx);
      DosResult r = dos_.Seek(bx, al, offset, position);
      if (!r.carry) {
        SetReg(UC_X86_REG_DX, position >> 16);
        r.ax = static_cast<uint16_t>(position);
      }
      result(r);
      break;
    }
    case 0x44:
      if (al == 0x00) {
        // Device information: the standard handles are the console, the rest disk files.
        SetReg(UC_X86_REG_DX, bx <= 2 ? 0x80D3 : 0x0002);
        result({false, ax});
      } else {
        result({true, DOS_INVALID_FUNCTION});
        unserved_dos_.insert(ah);
      }
      break;
    case 0x48: {
      uint16_t largest = 0;
      DosResult r = dos_.Allocate(bx, largest);
      // On failure BX tells the caller how many paragraphs it could have; on success it keeps its
      // value.
      if (r.carry) SetReg(UC_X86_REG_BX, largest);
      result(r);
      break;
    }
    case 0x49: result(dos_.Free(es)); break;
    case 0x4A: {
      uint16_t largest = 0;
      DosResult r = dos_.Resize(es, bx, largest);
      if (r.carry) SetReg(UC_X86_REG_BX, largest);
      result(r);
      break;
    }
    case 0x4C: EndProgram(al, false, 0); break;
    case 0x4E: result(dos_.FindFirst(ReadName(ds, dx).c_str(), cx)); break;
    // FindFirst is the only source of matches, so a search ends after its first result.
    case 0x4F: result({true, DOS_NO_MORE_FILES}); break;
    case 0x50: dos_.SetPsp(bx); break;
    case 0x51:
    case 0x62: SetReg(UC_X86_REG_BX, dos_.GetPsp()); break;
    case 0x52: {
      FarAddress l = dos_.ListOfLists();
      SetReg(UC_X86_REG_ES, l.segment);
      SetReg(UC_X86_REG_BX, l.offset);
      break;
    }
    default:
      unserved_dos_.insert(ah);
      result({true, DOS_INVALID_FUNCTION});
      break;
  }
}

void MachineHarness::DosIdlePoint() {
  ++idle_calls_;
  // Decided anew on each pass, so a change of dos_idle_calls_ takes effect within a wait already
  // in progress.
  SetSlot(SLOT_DOSIDLE, dos_idle_calls_ ? DOSWAIT_INT28 : DOSWAIT_STATUS);
}

void MachineHarness::DosCharDone() {
  uint16_t key = 0;
  // The poll in ROM only reports a key. If something took it before this step, the wait starts
  // over from the top.
  if (char_wait_ == CharWait::None || !PopKey(key)) {
    SetSlot(SLOT_DOSDONE, char_wait_ == CharWait::None ? IRET_AT : DOSWAIT_AT);
    return;
  }
  const uint8_t ch = static_cast<uint8_t>(key);
  if (char_wait_ == CharWait::Line) {
    const uint8_t room = memory_.ReadByte({line_segment_, line_offset_});
    if (ch == 0x0D) {
      ConsoleByte('\r');
      ConsoleByte('\n');
      memory_.WriteByte({line_segment_, uint16_t(line_offset_ + 1)},
                        static_cast<uint8_t>(line_.size()));
      for (size_t k = 0; k < line_.size(); ++k) {
        memory_.WriteByte({line_segment_, uint16_t(line_offset_ + 2 + k)},
                          static_cast<uint8_t>(line_[k]));
      }
      // The buffer gets the count at offset 1 and the text from offset 2. The closing carriage
      // return is stored but not counted.
      memory_.WriteByte({line_segment_, uint16_t(line_offset_ + 2 + line_.size())}, 0x0D);
    } else {
      // One place is reserved for the carriage return: a buffer size of 5 accepts four characters.
      // Control characters and keys without a character are ignored.
      if (ch >= 0x20 && room > 0 && line_.size() + 1 < room) {
        line_.push_back(static_cast<char>(ch));
        ConsoleByte(ch);
      }
      SetSlot(SLOT_DOSDONE, DOSWAIT_AT);
      return;
    }
  } else {
    // Of the single-character functions only 01h echoes; 07h and 08h read silently.
    if (char_function_ == 0x01) ConsoleByte(ch);
    SetReg(UC_X86_REG_AX, (Reg16(UC_X86_REG_AX) & 0xFF00) | ch);
  }
  // Reached when the call is complete. InDOS is cleared and the loop's exit points at the IRET, so
  // the next jump returns to the program.
  char_wait_ = CharWait::None;
  memory_.WriteByte(dos_.InDosAddress(), 0);
  SetSlot(SLOT_DOSDONE, IRET_AT);
}

// ---------------------------------------------------------------------------------------
// Ports and the display window

uint32_t MachineHarness::InHook(uc_struct*, uint32_t port, int size, void* self) {
  auto* h = static_cast<MachineHarness*>(self);
  uint32_t v = h->In(static_cast<uint16_t>(port));
  // A word read is made of two byte reads at neighbouring ports, the lower port giving the low
  // byte.
  if (size >= 2) v |= static_cast<uint32_t>(h->In(static_cast<uint16_t>(port + 1))) << 8;
  return v;
}

void MachineHarness::OutHook(uc_struct*, uint32_t port, int size, uint32_t value, void* self) {
  auto* h = static_cast<MachineHarness*>(self);
  h->Out(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
  // A word write reaches an index register and its data register in one go.
  if (size >= 2) h->Out(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t MachineHarness::In(uint16_t port) {
  if (port >= 0x3B0 && port <= 0x3DF) return adapter_.InByte(port);
  switch (port) {
    case 0x60: return port60_;
    case 0x61: return port61_;
    // The interrupt mask register: 0 means that no request line is masked.
    case 0x21: return 0x00;
    default: return 0xFF;
  }
}

void MachineHarness::Out(uint16_t port, uint8_t value) {
  // Logged before it is acted on, so writes to ports without a model are recorded too.
  port_writes_.push_back({port, value});
  if (port >= 0x3B0 && port <= 0x3DF) {
    adapter_.OutByte(port, value);
    return;
  }
  switch (port) {
    case 0x20:
      if (value == 0x20) {
        ++eoi_count_;
        // Non-specific: the highest-priority request in service ends.
        if (in_service_ & 0x01) in_service_ &= static_cast<uint8_t>(~0x01);
        else if (in_service_ & 0x02) in_service_ &= static_cast<uint8_t>(~0x02);
      }
      break;
    case 0x43:
      pit_mode_ = value;
      // The top two bits select the channel. A new command for channel 2 makes the next data byte
      // the low half of the divisor.
      if ((value >> 6) == 2) pit2_low_next_ = true;
      break;
    case 0x42:
      if (pit2_low_next_) {
        pit2_divisor_ = static_cast<uint16_t>((pit2_divisor_ & 0xFF00) | value);
      } else {
        pit2_divisor_ = static_cast<uint16_t>((pit2_divisor_ & 0x00FF) | value << 8);
      }
      // Access mode 3 sends low and high byte in turn. Command B6h selects it for channel 2, so
      // writing A9h and then 04h gives a divisor of 04A9h, or 1193.
      if (((pit_mode_ >> 4) & 3) == 3) pit2_low_next_ = !pit2_low_next_;
      break;
    case 0x61: {
      port61_ = value;
      // The speaker sounds when both low bits are set, the timer gate and the speaker data line.
      const bool on = (value & 0x03) == 0x03;
      if (on && !speaker_on_) {
        // The pitch is taken at the moment of switching on, and a zero divisor gives 0 hertz
        // instead of a division by zero. The tone is added to the list when it is switched off,
        // with its end tick.
        current_tone_ = {pit2_divisor_ ? PIT_HERTZ / pit2_divisor_ : 0, ticks_delivered_, 0};
      } else if (!on && speaker_on_) {
        current_tone_.end_tick = ticks_delivered_;
        tones_.push_back(current_tone_);
      }
      speaker_on_ = on;
      break;
    }
    default: break;
  }
}

uint64_t MachineHarness::DisplayRead(uc_struct*, uint64_t offset, unsigned size, void* self) {
  auto* h = static_cast<MachineHarness*>(self);
  uint64_t v = 0;
  // Each byte goes through the model by itself, in ascending address order, as the plane logic
  // works on single bytes. The first byte is the low one, and the offset wraps within the 64 KB
  // window.
  for (unsigned k = 0; k < size; ++k) {
    v |= static_cast<uint64_t>(h->memory_.ReadLinear(
             static_cast<uint32_t>(MemoryModel::DISPLAY_START + ((offset + k) & 0xFFFF))))
         << (8 * k);
  }
  return v;
}

void MachineHarness::DisplayWrite(uc_struct*, uint64_t offset, unsigned size, uint64_t value,
                                  void* self) {
  auto* h = static_cast<MachineHarness*>(self);
  // The low byte goes to the lowest address: the word 1234h at offset 0 puts 34h at 0 and 12h at
  // 1.
  for (unsigned k = 0; k < size; ++k) {
    h->memory_.WriteLinear(
        static_cast<uint32_t>(MemoryModel::DISPLAY_START + ((offset + k) & 0xFFFF)),
        static_cast<uint8_t>(value >> (8 * k)));
  }
}

}  // namespace kra::harness
