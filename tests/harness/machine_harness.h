// SPDX-License-Identifier: MIT
#pragma once
// A deterministic PC for running our real .COM programs: the CPU is the unicorn emulator in
// 16-bit real mode, and behind every interrupt and port the programs use stand the host
// models (real-mode memory, the EGA/VGA adapter, DOS) plus small BIOS models of our own
// (keyboard, timer tick, disk/serial/printer stubs, the speaker's timer channel).
//
// Interrupt vectors are real: the table at 0000:0000 is the program's to read and change.
// Every vector starts out pointing at a stub of the harness's own ROM segment, so a program
// that hooks a vector and chains to the previous handler reaches the harness exactly as it
// would reach the BIOS or DOS. Hardware interrupts (timer, keyboard) are delivered between
// instructions when IF is set and the interrupt controller has no equal or higher request in
// service, from an ordered queue that the test fills, plus an optional periodic tick.
//
// Time is counted in instructions, so every run is repeatable.
#include <stdint.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lowlevel/host/host_machine.h"

struct uc_struct;

namespace kra::harness {

// Where the harness keeps its ROM: stubs, wait loops, the slots that steer them.
inline constexpr uint16_t ROM_SEGMENT = 0xF000;

// Scan codes the tests type.
namespace scan {
inline constexpr uint8_t ESC = 0x01, ENTER = 0x1C, CTRL = 0x1D, LEFT_SHIFT = 0x2A,
                         RIGHT_SHIFT = 0x36, ALT = 0x38, SPACE = 0x39, CAPS_LOCK = 0x3A,
                         NUM_LOCK = 0x45, SCROLL_LOCK = 0x46, INSERT = 0x52, Q = 0x10, A = 0x1E,
                         EXTENDED = 0xE0, RELEASE = 0x80;
}

// BIOS shift-flag bits at 0040:0017h.
namespace shift {
inline constexpr uint8_t RIGHT_SHIFT = 0x01, LEFT_SHIFT = 0x02, CTRL = 0x04, ALT = 0x08,
                         SCROLL_LOCK = 0x10, NUM_LOCK = 0x20, CAPS_LOCK = 0x40, INSERT = 0x80;
}

enum class Stop {
  Exited,        // int 21h 4Ch / 00h or int 20h
  Kept,          // int 21h 31h
  Idle,          // waiting for a key (BIOS or DOS wait, or a key poll) with nothing queued
  Ticks,         // the asked number of timer ticks was delivered
  Instructions,  // the instruction budget ran out
  LongCall,      // a call made long by the test has just started
  Break,         // a breakpoint or a watched DOS call was reached
  Halted,        // HLT with nothing left to deliver
  Fault,         // the emulator could not go on (see FaultText())
};
const char* StopName(Stop s);

struct RunLimits {
  uint64_t instructions = 200'000'000;
  // Stop once this many periodic ticks were delivered and the next one is due, so that the
  // last one's handler has run (0: no tick limit).
  uint64_t ticks = 0;
  bool stop_on_idle = true;
};

// The full register file as the CPU holds it.
struct Cpu {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eflags;
  uint16_t cs, ip, ds, es, fs, gs, ss;
};

// One DOS call as the harness served it.
struct DosCall {
  uint8_t ah, al;
  uint16_t bx, cx, dx, ds, es;
  uint16_t flags;   // the caller's flags, as its INT pushed them
  uint16_t cs, ip;  // the caller's return address
  uint16_t ss, sp;  // SS:SP at the stub
  uint16_t psp;     // current PSP when it was made
  uint64_t tick;    // timer ticks delivered before it
  uint64_t instruction;
  std::string name;  // DS:DX as a zero-terminated name, for the file functions
};

// A tone of the speaker: timer channel 2 programmed and port 61h bits 0-1 both set.
struct Tone {
  uint32_t hertz;
  uint64_t start_tick, end_tick;  // timer ticks delivered at its start and at its end
};

struct PortWrite {
  uint16_t port;
  uint8_t value;
};

class MachineHarness {
 public:
  // Takes over the machine's interrupt vectors; the machine must outlive the harness.
  explicit MachineHarness(HostMachine& machine);
  ~MachineHarness();
  MachineHarness(const MachineHarness&) = delete;
  MachineHarness& operator=(const MachineHarness&) = delete;

  // Starts a .COM program from the current process, as DOS's EXEC does: a PSP block with all
  // free memory, the image at PSP:0100h, registers and stack as DOS sets them. Returns the
  // PSP segment.
  uint16_t LoadCom(const std::vector<uint8_t>& image, const std::string& tail = "");
  uint16_t LoadComFile(const std::filesystem::path& path, const std::string& tail = "");

  // Runs the current program until a stop of RunLimits or of the controls below. Once the
  // program has ended, returns how it ended until the next LoadCom.
  Stop Run(const RunLimits& limits = {});
  Stop RunInstructions(uint64_t n) { return Run({.instructions = n, .stop_on_idle = false}); }
  // Needs the periodic tick (SetTickPeriod).
  Stop RunTicks(uint64_t n, uint64_t max_instructions = 400'000'000) {
    return Run({.instructions = max_instructions, .ticks = n, .stop_on_idle = false});
  }

  // Input. Scan codes and explicit ticks are delivered in the order queued; the periodic tick
  // (every `period` instructions, 0 = off) comes on top, with the timer's higher priority.
  void QueueScanCodes(std::initializer_list<uint8_t> codes);
  void QueueTick();
  void SetTickPeriod(uint64_t period);
  // Make and break of Ctrl+Enter, the grabbers' hot key.
  void QueueHotKey();
  bool InputPending() const;

  // Busy machine states. The next call of BIOS vector 13h, 14h, 17h, 25h or 26h, or of DOS
  // function `ah` above 0Ch (with InDOS 1 while it lasts), runs with interrupts enabled for `ticks`
  // timer ticks before it completes.
  void MakeNextBiosCallLong(uint8_t vector, uint32_t ticks);
  void MakeNextDosCallLong(uint8_t ah, uint32_t ticks);
  // The next call of BIOS vector 13h, 14h or 17h, or of DOS's 25h or 26h, reports an error:
  // the disk ones with the carry flag (13h AH=80h, 25h/26h AX=8002h), the others with the
  // time-out bit in AH.
  void FailNextBiosCall(uint8_t vector) { fail_bios_.insert(vector); }
  void StopAtLongCall(bool on) { stop_at_long_call_ = on; }
  // Whether DOS issues int 28h while it waits in a character function (as real DOS does).
  void SetDosIdleCalls(bool on);
  // Stops right after the next DOS call of function `ah` (and `al`, when given) has returned
  // to its caller.
  void StopAfterDosCall(uint8_t ah, int al = -1);
  // Stops before executing the instruction at `linear`, once.
  void BreakAt(uint32_t linear);
  // Calls the near routine at `segment`:`routine` as our compiled 16-bit code does: a 32-bit
  // near call whose arguments stand in 32-bit stack slots (first argument lowest), with CS, DS,
  // ES and SS at `segment`, SP at CALL_STACK_TOP less the frame, interrupts enabled and the other
  // registers from `registers`. Runs until the routine returns to a breakpoint at
  // segment:CALL_RETURN_OFFSET, or up to `max_instructions`.
  static constexpr uint16_t CALL_STACK_TOP = 0xFFF0;
  static constexpr uint16_t CALL_RETURN_OFFSET = 0xFF00;
  Stop CallNear(uint16_t segment, uint16_t routine, std::initializer_list<uint32_t> arguments,
                uint64_t max_instructions, Cpu registers);
  Stop CallNear(uint16_t segment, uint16_t routine, std::initializer_list<uint32_t> arguments,
                uint64_t max_instructions) {
    return CallNear(segment, routine, arguments, max_instructions, Registers());
  }
  // Counts the instructions executed from each arrival at `from` up to the next arrival at
  // `to` (both linear addresses). Returns the counter's index for RegionCount().
  int CountRegion(uint32_t from, uint32_t to);
  uint64_t RegionCount(int index) const;
  uint32_t RegionEntries(int index) const;

  // Observations.
  Cpu Registers() const;
  void SetRegisters(const Cpu& cpu);
  const std::string& Console() const { return console_; }
  uint8_t ExitCode() const { return exit_code_; }
  uint16_t KeptParagraphs() const { return kept_paragraphs_; }
  uint16_t CurrentProgram() const { return program_psp_; }
  const std::vector<DosCall>& DosCalls() const { return dos_calls_; }
  const std::vector<Tone>& Tones() const { return tones_; }
  const std::vector<PortWrite>& PortWrites() const { return port_writes_; }
  const std::vector<uint8_t>& ScanCodesSeenByBios() const { return bios_scan_codes_; }
  // Vectors the programs reached that no model serves (each number once).
  const std::set<uint8_t>& UnservedInterrupts() const { return unserved_interrupts_; }
  const std::set<uint8_t>& UnservedDosFunctions() const { return unserved_dos_; }
  uint64_t Instructions() const { return instructions_; }
  uint64_t TicksDelivered() const { return ticks_delivered_; }
  uint32_t BiosTickCount();
  uint32_t EndOfInterruptCount() const { return eoi_count_; }
  uint8_t ShiftFlags();
  // Words (scan code high, character low) waiting in the BIOS keyboard buffer.
  std::vector<uint16_t> BiosKeyBuffer();
  uint32_t IdleCalls() const { return idle_calls_; }
  // How often each vector's ROM handler was reached (by an interrupt or by a chained call).
  uint32_t VectorCalls(uint8_t vector) const { return vector_calls_[vector]; }
  const std::string& FaultText() const { return fault_; }

  uint8_t PeekByte(uint16_t segment, uint16_t offset);
  uint16_t PeekWord(uint16_t segment, uint16_t offset);
  void PokeByte(uint16_t segment, uint16_t offset, uint8_t value);
  void PokeWord(uint16_t segment, uint16_t offset, uint16_t value);

 private:
  struct Event {
    bool tick;
    uint8_t scan;
  };
  struct Region {
    uint32_t from, to;
    bool active = false;
    uint32_t entries = 0;
    uint64_t count = 0;
  };
  struct LongWait {
    bool active = false;
    uint32_t ticks_left = 0;
    std::function<void()> complete;
  };
  enum class CharWait { None, Key, Line };

  static void CodeHook(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void InterruptHook(uc_struct* uc, uint32_t number, void* self);
  static uint32_t InHook(uc_struct* uc, uint32_t port, int size, void* self);
  static void OutHook(uc_struct* uc, uint32_t port, int size, uint32_t value, void* self);
  static uint64_t DisplayRead(uc_struct* uc, uint64_t offset, unsigned size, void* self);
  static void DisplayWrite(uc_struct* uc, uint64_t offset, unsigned size, uint64_t value,
                           void* self);

  void OnCode(uint32_t address);
  void Serve(uint32_t address);
  void ServeVector(uint8_t vector);
  void ServeDos();
  void ServeDosFunction(uint8_t ah);
  void ServeVideoBios();
  void ServeKeyboardBios();
  void ServeKeyboardInterrupt();
  void ServeTimer();
  void ServeStubBios(uint8_t vector);
  void DosIdlePoint();
  void DosCharDone();
  void Wait16Step();
  void LongStep();
  void StartLongWait(uint32_t ticks, std::function<void()> complete);
  bool AtIdle();
  bool IsIdlePoint(uint32_t address) const;
  bool InterruptDeliverable() const;
  void EndProgram(uint8_t code, bool keep, uint16_t paragraphs);

  void Vector(uint8_t number, bool from_hook);
  void EnterGuest();
  void LeaveGuest();
  bool DeliverInterrupt();
  void Out(uint16_t port, uint8_t value);
  uint8_t In(uint16_t port);
  void ConsoleByte(uint8_t c);

  uint16_t Reg16(int reg) const;
  uint32_t Reg32(int reg) const;
  void SetReg(int reg, uint64_t value);
  void SetStackedCarry(bool carry);
  void SetStackedZero(bool zero);
  uint16_t StackedFlags();
  void SetStackedFlags(uint16_t flags);
  void SetSlot(uint16_t slot, uint16_t target);
  std::string ReadName(uint16_t segment, uint16_t offset);
  uint16_t KeyBufferHead();
  bool PopKey(uint16_t& key);
  bool PeekKey(uint16_t& key);
  void PushKey(uint16_t key);
  void WriteRom();

  MemoryModel& memory_;
  AdapterModel& adapter_;
  DosModel& dos_;
  uc_struct* uc_ = nullptr;

  uint16_t resume_cs_ = 0, resume_ip_ = 0;
  uint32_t stop_linear_ = 0;
  bool stop_linear_valid_ = false;
  uint64_t instructions_ = 0;
  uint64_t stop_at_count_ = 0;
  bool stop_requested_ = false;
  Stop stop_reason_ = Stop::Instructions;
  bool pending_stop_ = false;  // stop before the next instruction
  Stop pending_reason_ = Stop::Break;
  bool just_resumed_ = false;
  bool stop_on_idle_ = true;
  bool stop_at_long_call_ = false;

  std::deque<Event> events_;
  uint64_t tick_period_ = 0;
  uint64_t next_tick_at_ = 0;
  bool periodic_tick_pending_ = false;
  bool interrupt_waiting_ = false;  // a request waits for IF or for the controller
  uint64_t ticks_delivered_ = 0;
  uint8_t in_service_ = 0;  // interrupt controller in-service bits: IRQ0 timer, IRQ1 keyboard
  uint32_t eoi_count_ = 0;
  uint8_t port60_ = 0;
  uint8_t port61_ = 0;
  bool extended_prefix_ = false;

  uint8_t pit_mode_ = 0;
  uint16_t pit2_divisor_ = 0;
  bool pit2_low_next_ = true;
  bool speaker_on_ = false;
  Tone current_tone_{};
  std::vector<Tone> tones_;
  std::vector<PortWrite> port_writes_;

  std::map<uint8_t, uint32_t> long_bios_;
  std::map<uint8_t, uint32_t> long_dos_;
  std::set<uint8_t> fail_bios_;
  LongWait long_wait_;
  CharWait char_wait_ = CharWait::None;
  uint8_t char_function_ = 0;
  uint16_t line_segment_ = 0, line_offset_ = 0;
  std::string line_;
  bool dos_idle_calls_ = true;
  int watch_dos_ah_ = -1, watch_dos_al_ = -1;
  std::set<uint32_t> breaks_;
  std::vector<Region> regions_;

  std::string console_;
  uint8_t exit_code_ = 0;
  uint16_t kept_paragraphs_ = 0;
  uint16_t program_psp_ = 0;
  bool ended_ = false;
  Stop end_reason_ = Stop::Exited;
  std::vector<DosCall> dos_calls_;
  std::vector<uint8_t> bios_scan_codes_;
  std::set<uint8_t> unserved_interrupts_;
  std::set<uint8_t> unserved_dos_;
  uint32_t idle_calls_ = 0;
  uint32_t vector_calls_[256] = {};
  std::string fault_;
};

}  // namespace kra::harness
