// SPDX-License-Identifier: MIT
// The real KRAGRAB.COM and KROGRAB.COM, run instruction by instruction over the host models:
// installation, the hot key, the moments at which a capture may run, what the interrupted
// program finds afterwards, the numbered files and their bytes.
//
// Expected file bytes are built here from the adapter model's planes and colour registers
// with the codec's encoder, never from anything the grabber computed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "codec/format.h"
#include "codec/plane_encoder.h"
#include "tests/harness/machine_harness.h"
#include "tests/support/files.h"
#include "tests/harness/program_symbols.h"

namespace kra::test {

using namespace kra::harness;

namespace {

namespace fs = std::filesystem;

// A timer tick every 20000 instructions: a capture takes some 1.5 million, so the beep's
// ticks come in while it runs, and the waits of the kernel span many instructions.
constexpr uint64_t TICK_PERIOD = 20000;

struct Grabber {
  const char* file;  // KRAGRAB.COM / KROGRAB.COM
  const char* id;    // the first start-up line
  const char* usage;
  const char* first_name;   // first capture's file
  const char* second_name;  // second capture's file
  const char* third_name;
  uint16_t plane_bytes;
  uint32_t beep_ticks;
};

const std::string ARROWS_ID_TAIL = "   --   HotKey is \xAF\xAF CTRL/ENTER \xAE\xAE";
const Grabber KRAGRAB = {"KRAGRAB.COM",
                         "KRAGRAB 1.0",
                         "When viewing a EGA 640x350 image hit CTRL/ENTER to save as KRAxx.KRA",
                         "KRA1.KRA",
                         "KRA2.KRA",
                         "KRA3.KRA",
                         28000,
                         2};
const Grabber KROGRAB = {"KROGRAB.COM",
                         "KROGRAB 1.1",
                         "When viewing a VGA 640x480 image hit CTRL/ENTER to save as KROxx.KRO",
                         "KRO1.kro",
                         "KRO2.kro",
                         "KRO3.kro",
                         38400,
                         1};

fs::path DosBuild() { return fs::path(KRA_DOS_BUILD_DIR); }
fs::path Fixture(const char* name) { return fs::path(KRA_FIXTURE_DIR) / name; }

// The plane stream of the first `bytes` bytes of a plane, as the codec codes it.
std::vector<uint8_t> CodedPlane(const uint8_t* plane, uint16_t bytes) {
  const uint16_t n = bytes / 2;
  std::vector<uint16_t> words(n), coded(n + 1u);
  for (uint16_t i = 0; i < n; ++i)
    words[i] = static_cast<uint16_t>(plane[2 * i] | plane[2 * i + 1] << 8);
  const uint16_t k = EncodePlane(PlaneWords(words.data()), PlaneWords(coded.data()), n);
  std::vector<uint8_t> out;
  for (uint16_t i = 0; i < k; ++i) {
    out.push_back(static_cast<uint8_t>(coded[i]));
    out.push_back(static_cast<uint8_t>(coded[i] >> 8));
  }
  return out;
}

class GrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KRAGRAB.COM", "KROGRAB.COM", "KRAGRAB.sym", "KROGRAB.sym"}) {
      ASSERT_TRUE(fs::exists(DosBuild() / "grab" / name))
          << (DosBuild() / "grab" / name) << " is missing: build the dos preset first "
          << "(cmake --preset dos && cmake --build --preset dos)";
    }
  }

  void MakeMachine(AdapterFlavour flavour) {
    harness_.reset();
    machine_ = std::make_unique<HostMachine>(flavour, folder_);
    harness_ = std::make_unique<MachineHarness>(*machine_);
    harness_->SetTickPeriod(TICK_PERIOD);
    // The foreground shows a picture: a text screen is not captured.
    InterruptRegisters set_mode{0x0010, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    machine_->adapter().VideoBios(set_mode);
  }

  // Starts a grabber from the prompt and runs it until it is resident. Returns its PSP.
  uint16_t Install(const Grabber& g) {
    const uint16_t psp = harness_->LoadComFile(DosBuild() / "grab" / g.file);
    const Stop s = harness_->Run();
    EXPECT_EQ(s, Stop::Kept) << StopName(s) << " " << harness_->FaultText();
    symbols_ = ReadSymbols(DosBuild() / "grab" / (std::string(g.file, 7) + ".sym"));
    grabber_psp_ = psp;
    const uint16_t capture = Symbol("CaptureScreen"), end = Symbol("EndPopUp");
    captures_ = harness_->CountRegion(Linear(capture), Linear(end));
    console_mark_ = harness_->Console().size();
    return psp;
  }
  // What the foreground programs printed after the grabber's banner.
  std::string ProgramOutput() const { return harness_->Console().substr(console_mark_); }

  uint16_t Symbol(const std::string& name) {
    auto it = symbols_.find(name);
    EXPECT_NE(it, symbols_.end()) << "no symbol " << name;
    return it == symbols_.end() ? 0 : it->second;
  }
  uint32_t Linear(uint16_t offset) const {
    return (static_cast<uint32_t>(grabber_psp_) << 4) + offset;
  }
  uint8_t KernelByte(const std::string& name) {
    return harness_->PeekByte(grabber_psp_, Symbol(name));
  }

  uint16_t Foreground(const char* fixture, const std::string& tail = "") {
    const uint16_t psp = harness_->LoadComFile(Fixture(fixture), tail);
    const Stop s = harness_->Run({.instructions = 5'000'000});
    EXPECT_TRUE(s == Stop::Idle || s == Stop::Instructions)
        << StopName(s) << " " << harness_->FaultText();
    return psp;
  }

  // Runs tick by tick until `count` more captures have begun and the pop-up is over (0: the
  // one running now). False when that does not happen within `ticks`.
  bool RunCaptures(uint32_t count, uint64_t ticks = 400) {
    const uint32_t goal = harness_->RegionEntries(captures_) + count;
    const uint64_t last_tick = harness_->TicksDelivered() + ticks;
    while (harness_->TicksDelivered() < last_tick) {
      const Stop s = harness_->RunTicks(1);
      if (s != Stop::Ticks) {
        ADD_FAILURE() << "run ended: " << StopName(s) << " " << harness_->FaultText();
        return false;
      }
      // The tone has ended too: it sounds after the capture, from the timer.
      if (harness_->RegionEntries(captures_) >= goal && KernelByte("inPopUp") == 0 &&
          KernelByte("toneTicks") == 0) {
        return true;
      }
    }
    return false;
  }
  uint32_t Captures() const { return harness_->RegionEntries(captures_); }

  std::vector<std::string> Files() const { return temp_folder_.Files(); }
  void Touch(const std::string& name) { std::ofstream(folder_ / name) << "old"; }

  TempFolder temp_folder_{"kra-grab"};  // drive C:, removed after the machine that uses it
  const fs::path folder_ = temp_folder_.path();
  std::unique_ptr<HostMachine> machine_;
  std::unique_ptr<MachineHarness> harness_;
  std::map<std::string, uint16_t> symbols_;
  uint16_t grabber_psp_ = 0;
  int captures_ = -1;
  size_t console_mark_ = 0;
};

// ---------------------------------------------------------------------------------------
// Start-up

void PrintTo(const Grabber& g, std::ostream* os) { *os << g.file; }

class GrabberStartUp : public GrabberTest, public ::testing::WithParamInterface<Grabber> {};

TEST_P(GrabberStartUp, PrintsItsFiveLinesHooksElevenVectorsAndStaysResident) {
  const Grabber& g = GetParam();
  MakeMachine(AdapterFlavour::VGA);
  const uint16_t psp = Install(g);
  EXPECT_EQ(harness_->ExitCode(), 0);
  const std::string console = harness_->Console();
  std::vector<std::string> lines;
  for (size_t at = 0; at < console.size();) {
    const size_t end = console.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "a line without CR LF";
    lines.push_back(console.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 5u) << console;
  EXPECT_EQ(lines[0], g.id + ARROWS_ID_TAIL);
  EXPECT_EQ(lines[0].size(), 45u);
  EXPECT_FALSE(lines[1].empty());
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], g.usage);
  EXPECT_EQ(lines[4], "");
  for (uint8_t v : {0x08, 0x09, 0x10, 0x13, 0x14, 0x16, 0x17, 0x21, 0x25, 0x26, 0x28}) {
    EXPECT_EQ(machine_->dos().GetVector(v).segment, psp) << "vector " << int(v);
  }
  EXPECT_EQ(machine_->dos().GetVector(0x1C).segment, ROM_SEGMENT);
  // The program's block shrank to what it keeps; its three buffers stay allocated too, all
  // its blocks one after the other, with no free block between them.
  EXPECT_EQ(harness_->PeekWord(uint16_t(psp - 1), 3), harness_->KeptParagraphs());
  std::string chain;  // one letter per block: g the grabber's, f free, o another's
  for (uint16_t mcb = DosModel::FIRST_MCB;;) {
    const uint8_t sig = harness_->PeekByte(mcb, 0);
    ASSERT_TRUE(sig == 'M' || sig == 'Z');
    const uint16_t owner = harness_->PeekWord(mcb, 1);
    chain += owner == psp ? 'g' : owner == 0 ? 'f' : 'o';
    if (sig == 'Z') break;
    mcb = static_cast<uint16_t>(mcb + harness_->PeekWord(mcb, 3) + 1);
  }
  EXPECT_EQ(std::count(chain.begin(), chain.end(), 'g'), 6)
      << "environment, program, pop-up stack, palette, plane and coded buffers: " << chain;
  EXPECT_NE(chain.find("gggggg"), std::string::npos) << chain;
  // It keeps no file open, only the console: here the standard handles 0-2 name it, and
  // 3 and 4 count as files.
  for (uint16_t h = 3; h < 20; ++h)
    EXPECT_EQ(harness_->PeekByte(psp, uint16_t(0x18 + h)), 0xFF) << "handle " << h;
  for (uint16_t h = 0; h < 3; ++h)
    EXPECT_NE(harness_->PeekByte(psp, uint16_t(0x18 + h)), 0xFF) << "handle " << h;
  EXPECT_TRUE(harness_->UnservedDosFunctions().empty());
  RecordProperty("resident_paragraphs", harness_->KeptParagraphs());
}

TEST_P(GrabberStartUp, ASecondStartSaysAlreadyInstalledAndLeavesNothingBehind) {
  const Grabber& g = GetParam();
  MakeMachine(AdapterFlavour::VGA);
  Install(g);
  const std::string banner = harness_->Console();
  const uint16_t second = harness_->LoadComFile(DosBuild() / "grab" / g.file);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
  EXPECT_EQ(harness_->Console(), banner + banner + "Already Installed!\r\n");
  // Its memory went back: the next program gets the same block.
  EXPECT_EQ(harness_->LoadComFile(Fixture("HELLO.COM")), second);
  for (uint8_t v : {0x08, 0x09, 0x21}) {
    EXPECT_EQ(machine_->dos().GetVector(v).segment, grabber_psp_) << "vector " << int(v);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, GrabberStartUp, ::testing::Values(KRAGRAB, KROGRAB),
                         [](const auto& i) { return std::string(i.param.file, 7); });

// Calls a routine of a freshly loaded copy of the grabber (its start-up has not run) as its
// compiled code does: a 32-bit near call with the arguments' 32-bit addresses on the stack.
// Returns EAX as the routine left it.
uint32_t CallRoutine(MachineHarness& harness, uint16_t segment, uint16_t routine,
                     std::initializer_list<uint32_t> argument_addresses) {
  const Stop s = harness.CallNear(segment, routine, argument_addresses, 20'000'000);
  EXPECT_EQ(s, Stop::Break) << StopName(s) << " " << harness.FaultText();
  return harness.Registers().eax;
}

// FindResidentCopy: the resident copy's data group for the real ID, 0 for an empty one, 0
// for the other grabber's ID; the caller's ID is left as it was.
TEST_F(GrabberTest, FindResidentCopyFindsOnlyTheSameIdAndNothingForAnEmptyOne) {
  MakeMachine(AdapterFlavour::VGA);
  const uint16_t resident = Install(KRAGRAB);
  const uint16_t find = Symbol("FindResidentCopy");
  // The search compares at the offset of the ID's characters, so they go where the program
  // keeps its own ID.
  const uint16_t chars = Symbol("_ZN3kra12_GLOBAL__N_18id_charsE");
  const uint16_t copy = harness_->LoadComFile(DosBuild() / "grab" / KRAGRAB.file);
  auto call = [&](const std::string& id) -> uint16_t {
    for (size_t k = 0; k < id.size(); ++k)
      harness_->PokeByte(copy, uint16_t(chars + k), uint8_t(id[k]));
    // The length-counted text: length, then a 32-bit pointer to the characters.
    harness_->PokeWord(copy, 0xFE00, static_cast<uint16_t>(id.size()));
    harness_->PokeWord(copy, 0xFE02, 0);
    harness_->PokeWord(copy, 0xFE04, chars);
    harness_->PokeWord(copy, 0xFE06, 0);
    const uint16_t result = static_cast<uint16_t>(CallRoutine(*harness_, copy, find, {0xFE00}));
    for (size_t k = 0; k < id.size(); ++k) {
      EXPECT_EQ(harness_->PeekByte(copy, uint16_t(chars + k)), uint8_t(id[k])) << "ID byte " << k;
    }
    return result;
  };
  EXPECT_EQ(call(KRAGRAB.id + ARROWS_ID_TAIL), resident);
  EXPECT_EQ(call(""), 0);
  EXPECT_EQ(call(KROGRAB.id + ARROWS_ID_TAIL), 0);
}

// RegisterPopUp's outcomes in the error-code word: 0 hooked, 111 when a resident copy with
// this ID exists (nothing hooked), 112 when this copy has registered before.
TEST_F(GrabberTest, RegisterPopUpReportsItsOutcome) {
  struct Case {
    const char* name;
    const Grabber* resident;         // installed first, or none
    std::vector<uint16_t> outcomes;  // of successive calls
    bool hooks;
  };
  for (const Case& k : {Case{"none_resident", nullptr, {0, 112}, true},
                        Case{"same_resident", &KRAGRAB, {111, 111}, false},
                        Case{"other_resident", &KROGRAB, {0, 112}, true}}) {
    SCOPED_TRACE(k.name);
    MakeMachine(AdapterFlavour::VGA);
    uint16_t resident = 0;
    if (k.resident) resident = Install(*k.resident);
    symbols_ = ReadSymbols(DosBuild() / "grab" / "KRAGRAB.sym");
    const uint16_t chars = Symbol("_ZN3kra12_GLOBAL__N_18id_charsE");
    const uint16_t copy = harness_->LoadComFile(DosBuild() / "grab" / KRAGRAB.file);
    const std::string id = KRAGRAB.id + ARROWS_ID_TAIL;
    for (size_t i = 0; i < id.size(); ++i)
      harness_->PokeByte(copy, uint16_t(chars + i), uint8_t(id[i]));
    harness_->PokeWord(copy, 0xFD00, 0x041C);
    const uint16_t text[4] = {static_cast<uint16_t>(id.size()), 0, chars, 0};
    for (int i = 0; i < 4; ++i) harness_->PokeWord(copy, uint16_t(0xFE00 + 2 * i), text[i]);
    for (uint16_t expected : k.outcomes) {
      CallRoutine(*harness_, copy, Symbol("RegisterPopUp"),
                  {0xFD00, 0xFE00, Symbol("PopUpRoutineEntry")});
      EXPECT_EQ(harness_->PeekWord(copy, Symbol("errorCode")), expected);
    }
    EXPECT_EQ(machine_->dos().GetVector(0x09).segment,
              k.hooks ? copy : (resident ? resident : ROM_SEGMENT));
  }
}

// CallInterrupt: FFFFh in the record's DS or ES stands for the caller's data segment, any
// other value (0 included) is loaded; the record comes back with the registers as the
// interrupt left them, real segments in DS and ES.
TEST_F(GrabberTest, CallInterruptUsesTheCallersSegmentOnlyForFFFF) {
  MakeMachine(AdapterFlavour::VGA);
  symbols_ = ReadSymbols(DosBuild() / "grab" / "KRAGRAB.sym");
  const uint16_t copy = harness_->LoadComFile(DosBuild() / "grab" / KRAGRAB.file);
  struct Case {
    uint16_t ds, es, expect_ds, expect_es;
  };
  for (const Case& k : {Case{0xFFFF, 0xFFFF, copy, copy}, Case{0x0000, 0x1234, 0x0000, 0x1234},
                        Case{0x2345, 0xFFFF, 0x2345, copy}}) {
    // The number (21h) at FD00h; the record at FE00h: AX=3000h (DOS version), BX..DI
    // distinct, FLAGS, DS, ES.
    harness_->PokeWord(copy, 0xFD00, 0x0021);
    const uint16_t record[10] = {0x3000, 0x1111, 0x2222, 0x3333, 0x4444,
                                 0x5555, 0x6666, 0x0ED5, k.ds,   k.es};
    for (int i = 0; i < 10; ++i) harness_->PokeWord(copy, uint16_t(0xFE00 + 2 * i), record[i]);
    CallRoutine(*harness_, copy, Symbol("CallInterrupt"), {0xFD00, 0xFE00});
    const DosCall& seen = harness_->DosCalls().back();
    EXPECT_EQ(seen.ah, 0x30);
    EXPECT_EQ(seen.bx, 0x1111);
    EXPECT_EQ(seen.ds, k.expect_ds);
    EXPECT_EQ(seen.es, k.expect_es);
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE00), 0x0005) << "AX as DOS left it";
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE02), 0x0000) << "BX as DOS left it";
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE08), 0x4444) << "BP";
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE0A), 0x5555) << "SI";
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE0C), 0x6666) << "DI";
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE10), k.expect_ds);
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE12), k.expect_es);
    EXPECT_EQ(harness_->PeekWord(copy, 0xFE0E) & 0x0200, 0x0200) << "FLAGS after the interrupt";
  }
}

TEST_F(GrabberTest, TheTwoGrabbersDoNotFindEachOtherAndTheLastLoadedTakesTheKey) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  const uint16_t kra_psp = grabber_psp_;
  Install(KROGRAB);
  EXPECT_EQ(harness_->Console().find("Already Installed!"), std::string::npos);
  EXPECT_EQ(machine_->dos().GetVector(0x09).segment, grabber_psp_);
  EXPECT_NE(kra_psp, grabber_psp_);
  Foreground("KEYWAIT.COM");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), std::vector<std::string>{"KRO1.kro"});
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), (std::vector<std::string>{"KRO1.kro", "KRO2.kro"}));
  EXPECT_EQ(ProgramOutput(), "") << "the hot key reached the program";
}

TEST_F(GrabberTest, AHotKeyBetweenRegisteringAndGoingResidentCapturesNothing) {
  MakeMachine(AdapterFlavour::VGA);
  const uint16_t psp = harness_->LoadComFile(DosBuild() / "grab" / KRAGRAB.file);
  symbols_ = ReadSymbols(DosBuild() / "grab" / "KRAGRAB.sym");
  grabber_psp_ = psp;
  captures_ = harness_->CountRegion(Linear(Symbol("CaptureScreen")), Linear(Symbol("EndPopUp")));
  // Registration hooks 09h last; right after it, the key and a tick come in.
  harness_->StopAfterDosCall(0x25, 0x09);
  ASSERT_EQ(harness_->Run(), Stop::Break);
  const Cpu before = harness_->Registers();
  const int dispatches =
      harness_->CountRegion(Linear(Symbol("PopUpDispatch")), Linear(Symbol("resumeInterrupted")));
  harness_->QueueHotKey();
  harness_->QueueTick();
  // All of it is served before the start-up's next instruction; the skipped pop-up gives the
  // start-up back every register.
  harness_->BreakAt((static_cast<uint32_t>(before.cs) << 4) + before.ip);
  ASSERT_EQ(harness_->Run(), Stop::Break);
  EXPECT_FALSE(harness_->InputPending());
  const Cpu after = harness_->Registers();
  EXPECT_EQ(std::make_tuple(after.eax, after.ebx, after.ecx, after.edx, after.esi, after.edi,
                            after.ebp, after.esp),
            std::make_tuple(before.eax, before.ebx, before.ecx, before.edx, before.esi, before.edi,
                            before.ebp, before.esp));
  EXPECT_EQ(
      std::make_tuple(after.cs, after.ip, after.ds, after.es, after.fs, after.gs, after.ss),
      std::make_tuple(before.cs, before.ip, before.ds, before.es, before.fs, before.gs, before.ss));
  EXPECT_EQ(after.eflags, before.eflags);
  EXPECT_EQ(KernelByte("inPopUp"), 0);
  EXPECT_EQ(harness_->RegionEntries(dispatches), 1u) << "the tick did not start a pop-up";
  EXPECT_EQ(Captures(), 0u);
  ASSERT_EQ(harness_->Run(), Stop::Kept);
  const DosCall& keep = harness_->DosCalls().back();
  ASSERT_EQ(keep.ah, 0x31);
  EXPECT_GE(keep.tick, 1u) << "the tick was not delivered before going resident";
  EXPECT_EQ(KernelByte("pendingTicks"), 0) << "the request was not used up by the tick";
  EXPECT_EQ(KernelByte("inPopUp"), 0);
  Foreground("KEYWAIT.COM");
  ASSERT_EQ(harness_->RunTicks(40), Stop::Ticks);
  EXPECT_EQ(Captures(), 0u);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(harness_->Console().find("1C0A"), std::string::npos)
      << "the taken key reached the program";
}

// ---------------------------------------------------------------------------------------
// The hot key

struct KeyCase {
  const char* name;
  std::vector<uint8_t> codes;
  bool captures;
  const char* reaches_program;  // what the key-wait fixture prints
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class HotKey : public GrabberTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(HotKey, IsCtrlAloneWithEnter) {
  const KeyCase& c = GetParam();
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  for (uint8_t code : c.codes) harness_->QueueScanCodes({code});
  if (c.captures) {
    ASSERT_TRUE(RunCaptures(1));
    EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
  } else {
    ASSERT_EQ(harness_->RunTicks(120), Stop::Ticks);
    EXPECT_EQ(Captures(), 0u);
    EXPECT_TRUE(Files().empty());
  }
  EXPECT_EQ(ProgramOutput(), c.reaches_program);
  EXPECT_EQ(KernelByte("pendingTicks"), 0);
}

using namespace scan;
constexpr uint8_t R = RELEASE;
INSTANTIATE_TEST_SUITE_P(
    Keys, HotKey,
    ::testing::Values(
        KeyCase{"ctrl_enter", {CTRL, ENTER, ENTER | R, CTRL | R}, true, ""},
        KeyCase{"with_locks_and_insert_on",
                {CAPS_LOCK, CAPS_LOCK | R, NUM_LOCK, NUM_LOCK | R, SCROLL_LOCK, SCROLL_LOCK | R,
                 INSERT, INSERT | R, CTRL, ENTER, ENTER | R, CTRL | R},
                true,
                "5200 "},
        KeyCase{"keypad_enter", {CTRL, EXTENDED, ENTER, EXTENDED, ENTER | R, CTRL | R}, true, ""},
        KeyCase{"ctrl_left_shift_enter",
                {CTRL, LEFT_SHIFT, ENTER, ENTER | R, LEFT_SHIFT | R, CTRL | R},
                false,
                "1C0A "},
        KeyCase{"ctrl_right_shift_enter",
                {CTRL, RIGHT_SHIFT, ENTER, ENTER | R, RIGHT_SHIFT | R, CTRL | R},
                false,
                "1C0A "},
        KeyCase{"ctrl_alt_enter", {CTRL, ALT, ENTER, ENTER | R, ALT | R, CTRL | R}, false, "1C00 "},
        KeyCase{"enter_alone", {ENTER, ENTER | R}, false, "1C0D "}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(GrabberTest, KeypadEnterPassesItsPrefixOnAndTakesTheEnter) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  harness_->QueueScanCodes({CTRL, EXTENDED, ENTER, EXTENDED, ENTER | R, CTRL | R});
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(harness_->ScanCodesSeenByBios(),
            (std::vector<uint8_t>{CTRL, EXTENDED, EXTENDED, ENTER | R, CTRL | R}));
  EXPECT_TRUE(harness_->BiosKeyBuffer().empty());
}

TEST_F(GrabberTest, ATakenKeyIsAcknowledgedAtTheKeyboardAndTheInterruptController) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  // A program that neither waits nor calls DOS, and no tick for a while: the request stays.
  const uint16_t regs = Foreground("REGISTERS.COM");
  harness_->SetTickPeriod(10'000'000);
  const size_t writes_before = harness_->PortWrites().size();
  const uint32_t eoi_before = harness_->EndOfInterruptCount();
  harness_->QueueScanCodes({CTRL, ENTER});
  ASSERT_EQ(harness_->RunInstructions(2000), Stop::Instructions);
  std::vector<PortWrite> writes(harness_->PortWrites().begin() + writes_before,
                                harness_->PortWrites().end());
  auto at = [&](uint16_t port, auto pred) {
    return std::find_if(writes.begin(), writes.end(),
                        [&](const PortWrite& w) { return w.port == port && pred(w.value); });
  };
  auto pulse_on = at(0x61, [](uint8_t v) { return (v & 0x80) != 0; });
  ASSERT_NE(pulse_on, writes.end()) << "no acknowledge pulse on port 61h";
  auto pulse_off = std::find_if(pulse_on + 1, writes.end(), [&](const PortWrite& w) {
    return w.port == 0x61 && w.value == (pulse_on->value & 0x7F);
  });
  ASSERT_NE(pulse_off, writes.end()) << "port 61h not given its old value back";
  auto eoi = std::find_if(pulse_off + 1, writes.end(),
                          [](const PortWrite& w) { return w.port == 0x20 && w.value == 0x20; });
  EXPECT_NE(eoi, writes.end()) << "no end of interrupt after taking the key";
  EXPECT_EQ(harness_->EndOfInterruptCount(), eoi_before + 1);
  EXPECT_EQ(KernelByte("pendingTicks"), 18);
  EXPECT_EQ(Captures(), 0u);
  // The controller is free again: later keys still come in and capture.
  harness_->SetTickPeriod(TICK_PERIOD);
  harness_->QueueScanCodes({ENTER | R, CTRL | R});
  ASSERT_TRUE(RunCaptures(1));
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  harness_->PokeByte(regs, 0x102, 1);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
}

TEST_F(GrabberTest, ARepeatDuringACaptureIsCancelledAndOneAfterItCapturesAgain) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  harness_->QueueScanCodes({CTRL, ENTER});
  harness_->StopAfterDosCall(0x3C);  // the capture is creating its file
  ASSERT_EQ(harness_->Run({.instructions = 50'000'000, .stop_on_idle = false}), Stop::Break);
  EXPECT_EQ(KernelByte("inPopUp"), 0xFF);
  harness_->QueueScanCodes({ENTER});  // typematic repeat while Ctrl is still held
  ASSERT_TRUE(RunCaptures(0));
  ASSERT_EQ(harness_->RunTicks(60), Stop::Ticks);
  EXPECT_EQ(Captures(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
  harness_->QueueScanCodes({ENTER, ENTER | R, CTRL | R});
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), (std::vector<std::string>{"KRA1.KRA", "KRA2.KRA"}));
  EXPECT_EQ(ProgramOutput(), "");
}

// ---------------------------------------------------------------------------------------
// When a capture runs

TEST_F(GrabberTest, AtTheDosPromptTheCaptureRunsAtTheNextTick) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  harness_->SetDosIdleCalls(false);
  const uint16_t prompt = Foreground("PROMPT.COM");
  ASSERT_EQ(machine_->memory().ReadByte(machine_->dos().InDosAddress()), 1);
  harness_->QueueHotKey();
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  const uint64_t key_tick = harness_->TicksDelivered();
  EXPECT_EQ(KernelByte("pendingTicks"), 18);
  EXPECT_EQ(KernelByte("inCharIo"), 0xFF);
  ASSERT_TRUE(RunCaptures(1));
  auto find = std::find_if(harness_->DosCalls().begin(), harness_->DosCalls().end(),
                           [](const DosCall& c) { return c.ah == 0x4E; });
  ASSERT_NE(find, harness_->DosCalls().end());
  EXPECT_EQ(find->tick, key_tick + 1);
  // The prompt still waits in DOS, with its own PSP and DTA current again.
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  EXPECT_EQ(machine_->memory().ReadByte(machine_->dos().InDosAddress()), 1);
  EXPECT_EQ(machine_->dos().GetPsp(), prompt);
  EXPECT_EQ(machine_->dos().GetDta().segment, prompt);
  EXPECT_EQ(machine_->dos().GetDta().offset, 0x300);
  harness_->QueueScanCodes({Q, Q | R, ENTER, ENTER | R});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0) << "PSP or DTA not restored";
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
}

TEST_F(GrabberTest, AtTheDosPromptTheIdleCallStartsTheCaptureBeforeAnyTick) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  const uint16_t prompt = Foreground("PROMPT.COM", "1");
  // No tick for a long while: only DOS's idle call can start the capture.
  harness_->SetTickPeriod(2'000'000);
  const uint64_t key_tick = harness_->TicksDelivered();
  const uint32_t idle_before = harness_->VectorCalls(0x28);
  harness_->QueueHotKey();
  harness_->StopAfterDosCall(0x4E);
  ASSERT_EQ(harness_->Run({.instructions = 1'000'000, .stop_on_idle = false}), Stop::Break)
      << "no capture started";
  EXPECT_EQ(harness_->DosCalls().back().tick, key_tick);
  EXPECT_GT(harness_->VectorCalls(0x28), idle_before);
  harness_->SetTickPeriod(TICK_PERIOD);
  ASSERT_TRUE(RunCaptures(0));
  EXPECT_EQ(machine_->dos().GetPsp(), prompt);
  harness_->QueueScanCodes({Q, Q | R});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0) << "PSP or DTA not restored";
  EXPECT_EQ(ProgramOutput(), "q");
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
}

struct BusyCase {
  const char* name;
  uint32_t busy_ticks;
  bool captures;
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.name; }

class BusyDos : public GrabberTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyDos, ARequestLivesFor18TicksOfBusyDos) {
  const BusyCase& c = GetParam();
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  const uint16_t busy = harness_->LoadComFile(Fixture("BUSY.COM"));
  harness_->MakeNextDosCallLong(0x19, c.busy_ticks);
  harness_->StopAtLongCall(true);
  ASSERT_EQ(harness_->Run(), Stop::LongCall);
  harness_->QueueHotKey();
  ASSERT_EQ(harness_->RunTicks(c.busy_ticks), Stop::Ticks);
  EXPECT_EQ(KernelByte("pendingTicks"), 18 - std::min<uint32_t>(c.busy_ticks, 18));
  if (c.captures) {
    ASSERT_TRUE(RunCaptures(1));
    EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
  } else {
    ASSERT_EQ(harness_->RunTicks(100), Stop::Ticks);
    EXPECT_EQ(Captures(), 0u);
    EXPECT_TRUE(Files().empty());
  }
  harness_->PokeByte(busy, 0x102, 1);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Lapse, BusyDos,
                         ::testing::Values(BusyCase{"served_after_17", 17, true},
                                           BusyCase{"lapses_at_18", 18, false}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(GrabberTest, TicksInsideABiosCallDoNotUseTheRequestUp) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  const uint16_t busy = harness_->LoadComFile(Fixture("BUSY.COM"));
  harness_->MakeNextBiosCallLong(0x13, 40);
  harness_->StopAtLongCall(true);
  ASSERT_EQ(harness_->Run(), Stop::LongCall);
  harness_->QueueHotKey();
  ASSERT_EQ(harness_->RunTicks(39), Stop::Ticks);
  EXPECT_EQ(KernelByte("busyCount"), 1);
  EXPECT_EQ(KernelByte("pendingTicks"), 18);
  EXPECT_EQ(Captures(), 0u);
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
  harness_->PokeByte(busy, 0x102, 1);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0) << "the disk call's result flags were lost";
}

// A DOS kernel that lowers the InDOS byte before it leaves its own stack: a capture started
// there would run its file calls over the frames the kernel is about to pop. Such ticks count
// as DOS busy, and the request is served once the program is back on its own stack.
TEST_F(GrabberTest, ATickOnDossOwnStackCountsAsDosBusy) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  const uint16_t program = harness_->LoadComFile(Fixture("DOSSTACK.COM"));
  ASSERT_EQ(harness_->RunTicks(2), Stop::Ticks);
  harness_->QueueHotKey();
  ASSERT_EQ(harness_->RunTicks(1), Stop::Ticks);
  const int left = KernelByte("pendingTicks");
  ASSERT_GT(left, 4) << "the hot key made no request";
  ASSERT_EQ(harness_->RunTicks(4), Stop::Ticks);
  EXPECT_EQ(Captures(), 0u);
  EXPECT_EQ(KernelByte("pendingTicks"), left - 4) << "the ticks did not count as DOS busy";
  harness_->PokeByte(program, 0x102, 1);
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
  harness_->PokeByte(program, 0x102, 2);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
}

// The counting pass-throughs hand the BIOS's and DOS's result flags to the caller, and the
// absolute disk handlers leave the stack as DOS's own do (one flags word on it).
TEST_F(GrabberTest, ResultFlagsOfDiskCallsReachTheCallerThroughTheKernel) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  struct Case {
    const char* fixture;
    const char* tail;
    uint8_t fail;  // vector made to fail, 0: none
    uint8_t exit_code;
  };
  for (const Case& k : {Case{"ABSDISK.COM", "", 0, 0}, Case{"ABSDISK.COM", "", 0x25, 2},
                        Case{"ABSDISK.COM", "w", 0, 0}, Case{"ABSDISK.COM", "w", 0x26, 2},
                        Case{"BUSY.COM", "", 0x13, 1}}) {
    if (k.fail) harness_->FailNextBiosCall(k.fail);
    harness_->LoadComFile(Fixture(k.fixture), k.tail);
    ASSERT_EQ(harness_->Run(), Stop::Exited) << k.fixture << " " << k.tail;
    EXPECT_EQ(harness_->ExitCode(), k.exit_code)
        << k.fixture << " '" << k.tail << "' " << int(k.fail);
  }
  EXPECT_EQ(KernelByte("busyCount"), 0);
}

// Every hooked vector that a program calls: the flags that come back are those that come back
// without the grabber, for flag patterns with every status flag clear and set. The BIOS calls
// that return the caller's flags untouched keep them exactly. The absolute disk calls return
// their flags in FLAGS itself, and the kernel returns them with interrupts enabled, as each of
// its counting handlers does.
TEST_F(GrabberTest, HookedVectorsReturnTheFlagsThatTheyReturnWithoutTheGrabber) {
  // FLAGS.COM's entries "vv:aaaa:pppp>ffff": the flags out of each call and pattern.
  auto run_flags = [&]() {
    const size_t mark = harness_->Console().size();
    harness_->LoadComFile(Fixture("FLAGS.COM"));
    // Its key polls are no wait for a key.
    EXPECT_EQ(harness_->Run({.instructions = 20'000'000, .stop_on_idle = false}), Stop::Exited)
        << harness_->FaultText();
    std::map<std::string, uint16_t> out;
    std::istringstream entries(harness_->Console().substr(mark));
    for (std::string e; entries >> e;)
      out[e.substr(0, 12)] = uint16_t(std::stoul(e.substr(13), nullptr, 16));
    return out;
  };
  MakeMachine(AdapterFlavour::VGA);
  const std::map<std::string, uint16_t> without = run_flags();
  ASSERT_EQ(without.size(), 24u);
  for (const char* untouched : {"10:0F00", "14:0300", "17:0200", "16:0200"}) {
    for (uint16_t pattern : {0x0202, 0x0ED7}) {
      char key[16];
      snprintf(key, sizeof key, "%s:%04X", untouched, pattern);
      EXPECT_EQ(without.at(key), pattern) << key;
    }
  }
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  const std::map<std::string, uint16_t> with = run_flags();
  ASSERT_EQ(with.size(), without.size());
  for (const auto& [key, flags] : without) {
    const bool absolute = key.starts_with("25:") || key.starts_with("26:");
    const uint16_t mask = absolute ? 0xFDFF : 0xFFFF;
    EXPECT_EQ(with.at(key) & mask, flags & mask) << key;
    if (absolute) {
      EXPECT_TRUE(with.at(key) & 0x0200) << key << ": interrupts left disabled";
    }
  }
  EXPECT_EQ(KernelByte("busyCount"), 0);
}

TEST_F(GrabberTest, CapturesWhileTheProgramWaitsWithTheExtendedKeyFunction) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM", "x");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  harness_->QueueScanCodes({Q, Q | R});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(ProgramOutput(), "1071 ");
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
}

TEST_F(GrabberTest, FunctionZeroIsEndedThroughFunction4CWithAL) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  harness_->LoadComFile(Fixture("EXIT00.COM"));
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0x37);
  EXPECT_EQ(harness_->DosCalls().back().ah, 0x4C);
}

// ---------------------------------------------------------------------------------------
// What the interrupted program finds

TEST_F(GrabberTest, TheInterruptedProgramKeepsAllItsRegistersFlagsStackPspAndDta) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  const uint16_t regs = Foreground("REGISTERS.COM");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  harness_->PokeByte(regs, 0x102, 1);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0) << "check number " << int(harness_->ExitCode()) << " failed";
  EXPECT_EQ(Files(), (std::vector<std::string>{"KRA1.KRA", "KRA2.KRA"}));
}

TEST_F(GrabberTest, EveryCaptureStartsAtTheSameStackTopOnTheGrabbersStack) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  for (int k = 0; k < 3; ++k) {
    harness_->QueueHotKey();
    ASSERT_TRUE(RunCaptures(1));
  }
  // The pop-up's first DOS call (2Fh, saving the DTA) is made on the grabber's own stack.
  std::vector<DosCall> saves;
  for (const DosCall& c : harness_->DosCalls()) {
    if (c.ah == 0x2F && c.ss == grabber_psp_) saves.push_back(c);
  }
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_EQ(saves[1].sp, saves[0].sp);
  EXPECT_EQ(saves[2].sp, saves[0].sp);
}

// ---------------------------------------------------------------------------------------
// Numbered files

struct NumberCase {
  const char* name;
  std::vector<std::pair<const char*, uint16_t>> existing;  // name, attributes
  int captures;
  std::vector<std::string> created;  // new files, in order
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class Numbering : public GrabberTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Numbering, TakesTheNextFreeNumber) {
  const NumberCase& c = GetParam();
  MakeMachine(AdapterFlavour::VGA);
  for (const auto& [name, attributes] : c.existing) {
    Touch(name);
    ASSERT_TRUE(machine_->dos().SetAttributes(name, attributes));
  }
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  std::vector<std::string> before = Files();
  for (int k = 0; k < c.captures; ++k) {
    harness_->QueueHotKey();
    ASSERT_TRUE(RunCaptures(1));
    std::vector<std::string> now = Files();
    std::vector<std::string> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << "capture " << k;
    EXPECT_EQ(added[0], c.created[k]) << "capture " << k;
    before = now;
  }
  for (const auto& [name, attributes] : c.existing) {
    EXPECT_EQ(ReadBytes(folder_ / name), (std::vector<uint8_t>{'o', 'l', 'd'})) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, Numbering,
    ::testing::Values(
        NumberCase{"empty_directory", {}, 2, {"KRA1.KRA", "KRA2.KRA"}},
        NumberCase{"one_and_two_exist", {{"KRA1.KRA", 0x20}, {"KRA2.KRA", 0x20}}, 1, {"KRA3.KRA"}},
        NumberCase{"only_two_exists", {{"KRA2.KRA", 0x20}}, 2, {"KRA1.KRA", "KRA3.KRA"}},
        NumberCase{"hidden_counts", {{"KRA1.KRA", 0x02}}, 1, {"KRA2.KRA"}},
        NumberCase{"system_counts", {{"KRA1.KRA", 0x04}}, 1, {"KRA2.KRA"}},
        NumberCase{"read_only_counts", {{"KRA1.KRA", 0x01}}, 1, {"KRA2.KRA"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(GrabberTest, ADeletedFileDoesNotGetItsNumberAgain) {
  MakeMachine(AdapterFlavour::VGA);
  Install(KROGRAB);
  Foreground("KEYWAIT.COM");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  ASSERT_EQ(Files(), std::vector<std::string>{"KRO1.kro"});
  fs::remove(folder_ / "KRO1.kro");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), std::vector<std::string>{"KRO2.kro"});
  ASSERT_EQ(harness_->Tones().size(), 2u);
  EXPECT_EQ(harness_->Tones()[1].hertz, 440u);
  EXPECT_EQ(harness_->Tones()[1].end_tick - harness_->Tones()[1].start_tick, KROGRAB.beep_ticks);
}

// The beep sounds for whole timer ticks, from one tick to the one its length later, and the
// interrupted program has the processor back while it sounds.
class Beep : public GrabberTest, public ::testing::WithParamInterface<Grabber> {};

TEST_P(Beep, LastsWholeTicksWhileTheProgramRunsOn) {
  const Grabber& g = GetParam();
  MakeMachine(AdapterFlavour::VGA);
  Install(g);
  Foreground("KEYWAIT.COM");
  harness_->QueueHotKey();
  while (Captures() == 0 || KernelByte("inPopUp") != 0)
    ASSERT_EQ(harness_->RunTicks(1), Stop::Ticks);
  EXPECT_TRUE(harness_->Tones().empty()) << "the beep starts at the next tick";
  EXPECT_EQ(KernelByte("toneTicks"), g.beep_ticks + 1);
  const uint64_t back = harness_->TicksDelivered();
  ASSERT_TRUE(RunCaptures(0));
  ASSERT_EQ(harness_->Tones().size(), 1u);
  const Tone& beep = harness_->Tones()[0];
  EXPECT_EQ(beep.hertz, 440u);
  EXPECT_EQ(beep.start_tick, back + 1);
  EXPECT_EQ(beep.end_tick - beep.start_tick, g.beep_ticks);
}

INSTANTIATE_TEST_SUITE_P(Builds, Beep, ::testing::Values(KRAGRAB, KROGRAB),
                         [](const auto& i) { return std::string(i.param.file, 7); });

TEST_F(GrabberTest, AFailedCreateUsesItsNumberAndSoundsTheLowTone) {
  MakeMachine(AdapterFlavour::VGA);
  DosFaults faults;
  faults.name_pattern = "KRA1.KRA";
  faults.create_error = DOS_ACCESS_DENIED;
  machine_->dos().SetFaults(faults);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_TRUE(Files().empty());
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA2.KRA"});
  ASSERT_EQ(harness_->Tones().size(), 2u);
  EXPECT_LT(harness_->Tones()[0].hertz, 440u) << "a failed capture must not sound like success";
  EXPECT_EQ(harness_->Tones()[1].hertz, 440u);
  EXPECT_EQ(harness_->Tones()[1].end_tick - harness_->Tones()[1].start_tick, KRAGRAB.beep_ticks);
}

TEST_F(GrabberTest, AShortWriteSoundsTheLowTone) {
  MakeMachine(AdapterFlavour::VGA);
  DosFaults faults;
  faults.write_limit = 50;  // the disk fills up two bytes into the first plane's stream
  machine_->dos().SetFaults(faults);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
  EXPECT_EQ(fs::file_size(folder_ / "KRA1.KRA"), 50u);
  ASSERT_EQ(harness_->Tones().size(), 1u);
  EXPECT_LT(harness_->Tones()[0].hertz, 440u);
}

// ---------------------------------------------------------------------------------------
// File contents

// A screen whose planes differ, with runs of 0000h and FFFFh words and the format's mark
// values in it, so that a plane swap, a lost run or a missing substitution shows.
void PaintPlanes(AdapterModel& adapter) {
  for (int p = 0; p < 4; ++p) {
    uint8_t* plane = adapter.MutablePlane(p);
    for (uint32_t i = 0; i < AdapterModel::PLANE_BYTES; ++i) {
      plane[i] = static_cast<uint8_t>((i * (p + 3) + p * 17) >> (i % 5));
    }
    for (uint32_t i = 1000; i < 3000; ++i) plane[i] = 0x00;
    for (uint32_t i = 5000 + p * 100; i < 9000; ++i) plane[i] = 0xFF;
    const uint16_t marks[] = {ZERO_RUN_MARK, ONES_RUN_MARK, PLANE_END_MARK, RUN_MARK_SUBSTITUTE,
                              PLANE_END_SUBSTITUTE};
    for (int k = 0; k < 5; ++k) {
      plane[12000 + 2 * k] = static_cast<uint8_t>(marks[k]);
      plane[12001 + 2 * k] = static_cast<uint8_t>(marks[k] >> 8);
    }
    plane[27998] = 0x5A;  // the last word of an EGA plane
    plane[28000] = 0xA5;  // the first byte past it
    plane[38398] = 0x3C;
  }
}

void Bios(AdapterModel& adapter, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  InterruptRegisters r{ax, bx, cx, dx, 0, 0, 0, 0, 0, 0};
  adapter.VideoBios(r);
}

struct ContentCase {
  const char* name;
  AdapterFlavour flavour;
  const Grabber* grabber;
  uint8_t mode;
  uint8_t sixteen_pages, page;  // the colour page that the program selects (1013h)
  uint8_t dac_of_colour_0;      // the DAC register that colour i shows is this minus i
};
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class FileContents : public GrabberTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(FileContents, AreThePaletteBlockAndTheCodedPlanesOfTheScreen) {
  const ContentCase& c = GetParam();
  MakeMachine(c.flavour);
  AdapterModel& adapter = machine_->adapter();
  Install(*c.grabber);
  // The program's own settings, all through the BIOS, after the grabber is resident (the EGA
  // grabber follows them there): palette registers 3Fh-i, overscan 2Ah, a colour page, and
  // distinct channels in the DAC registers that colours 0-15 then show.
  Bios(adapter, c.mode);
  for (uint16_t i = 0; i < 16; ++i)
    Bios(adapter, 0x1000, static_cast<uint16_t>((0x3F - i) << 8 | i));
  Bios(adapter, 0x1001, 0x2A00);
  Bios(adapter, 0x1013, static_cast<uint16_t>(c.sixteen_pages << 8 | 0x00));
  Bios(adapter, 0x1013, static_cast<uint16_t>(c.page << 8 | 0x01));
  for (uint16_t i = 0; i < 16; ++i) {
    Bios(adapter, 0x1010, static_cast<uint16_t>(c.dac_of_colour_0 - i),
         static_cast<uint16_t>((i * 3 + 1) << 8 | (63 - i)), static_cast<uint16_t>((i * 2) << 8));
  }
  PaintPlanes(adapter);
  // Whatever the program had selected in the graphics controller.
  adapter.OutByte(0x3CE, 0x04);
  adapter.OutByte(0x3CF, 0x01);
  adapter.OutByte(0x3CE, 0x08);
  Foreground("KEYWAIT.COM");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));

  std::vector<uint8_t> expected(PALETTE_BLOCK_BYTES, 0);
  if (c.grabber == &KROGRAB) {
    for (int i = 0; i < 16; ++i) {
      expected[3 * i] = static_cast<uint8_t>(i * 2);          // red (DH)
      expected[3 * i + 1] = static_cast<uint8_t>(i * 3 + 1);  // green (CH)
      expected[3 * i + 2] = static_cast<uint8_t>(63 - i);     // blue (CL)
    }
  } else if (c.flavour == AdapterFlavour::VGA) {
    for (int i = 0; i < 16; ++i) expected[i] = static_cast<uint8_t>(0x3F - i);
    expected[16] = 0x2A;
  } else {
    // An EGA's registers cannot be read, and these were set behind the kernel's back (as
    // through the ports): the kernel's shadow still holds the default palette.
    const uint8_t standard[17] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38,
                                  0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00};
    std::copy(standard, standard + 17, expected.begin());
  }
  for (int p = 0; p < 4; ++p) {
    const std::vector<uint8_t> coded = CodedPlane(adapter.Plane(p), c.grabber->plane_bytes);
    expected.insert(expected.end(), coded.begin(), coded.end());
  }
  // Nothing the capture needs lies outside the models.
  EXPECT_TRUE(harness_->UnservedInterrupts().empty());
  EXPECT_TRUE(harness_->UnservedDosFunctions().empty());
  RecordProperty("capture_instructions", std::to_string(harness_->RegionCount(captures_)));
  const std::vector<uint8_t> file = ReadBytes(folder_ / c.grabber->first_name);
  ASSERT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file == expected) << "the file differs from the codec's stream of the screen";
  // A VGA's graphics controller gets its index and Read Map Select back; an EGA's, which
  // cannot be read, is left at Read Map Select, plane 3.
  if (c.flavour == AdapterFlavour::VGA) {
    EXPECT_EQ(adapter.ReadMapSelect(), 1);
    EXPECT_EQ(adapter.InByte(0x3CE), 0x08);
  } else {
    EXPECT_EQ(adapter.ReadMapSelect(), 3);
    auto last_index = std::find_if(harness_->PortWrites().rbegin(), harness_->PortWrites().rend(),
                                   [](const PortWrite& w) { return w.port == 0x3CE; });
    ASSERT_NE(last_index, harness_->PortWrites().rend());
    EXPECT_EQ(last_index->value, 4);
  }
}

// On an EGA the BIOS cannot read the palette back; the block holds what the program set
// through the BIOS, as the kernel followed it: all 17 with AX = 1002h, then, after the mode
// sets that end the first program and start the second, the default palette with the one
// register that the second set with AX = 1000h.
TEST_F(GrabberTest, OnAnEgaTheBlockHoldsThePaletteThatTheProgramSetThroughTheBios) {
  MakeMachine(AdapterFlavour::EGA);
  Install(KRAGRAB);
  struct Case {
    const char* program;
    std::vector<uint8_t> palette;  // the block's first 17 bytes
  };
  const Case cases[] = {{"DRAW10.COM",
                         {0x00, 0x09, 0x12, 0x1B, 0x24, 0x2D, 0x36, 0x3F, 0x01, 0x0A, 0x13, 0x1C,
                          0x25, 0x2E, 0x37, 0x38, 0x05}},
                        {"DRAW10R1.COM",
                         {0x00, 0x3F, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A, 0x3B,
                          0x3C, 0x3D, 0x3E, 0x3F, 0x00}}};
  int number = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    harness_->LoadComFile(fs::path(KRA_DRAW_DIR) / k.program);
    ASSERT_EQ(harness_->Run({.instructions = 20'000'000}), Stop::Idle) << harness_->FaultText();
    harness_->QueueHotKey();
    ASSERT_TRUE(RunCaptures(1));
    const std::vector<uint8_t> file =
        ReadBytes(folder_ / ("KRA" + std::to_string(++number) + ".KRA"));
    ASSERT_GE(file.size(), 48u);
    std::vector<uint8_t> block = k.palette;
    block.resize(48, 0);
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 48), block);
    harness_->QueueScanCodes({0x2D, 0x2D | RELEASE});  // x: the program ends
    ASSERT_EQ(harness_->Run(), Stop::Exited);
  }
}

// A capture at a text screen writes nothing, leaves the adapter's registers alone and keeps
// its number for the next picture; the failure tone says that nothing was saved.
TEST_F(GrabberTest, ATextScreenIsNotCapturedAndItsNumberIsKept) {
  MakeMachine(AdapterFlavour::VGA);
  Bios(machine_->adapter(), 0x0003);
  Install(KRAGRAB);
  Foreground("KEYWAIT.COM");
  const size_t writes_before = harness_->PortWrites().size();
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_TRUE(Files().empty());
  ASSERT_EQ(harness_->Tones().size(), 1u);
  EXPECT_LT(harness_->Tones()[0].hertz, 440u);
  for (size_t i = writes_before; i < harness_->PortWrites().size(); ++i) {
    const uint16_t port = harness_->PortWrites()[i].port;
    EXPECT_TRUE(port < 0x3B0 || port > 0x3DF) << "adapter port " << std::hex << port << " written";
  }
  Bios(machine_->adapter(), 0x0010);
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));
  EXPECT_EQ(Files(), std::vector<std::string>{"KRA1.KRA"});
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FileContents,
    ::testing::Values(
        ContentCase{"kragrab_ega", AdapterFlavour::EGA, &KRAGRAB, 0x10, 0, 0, 0x3F},
        ContentCase{"kragrab_vga", AdapterFlavour::VGA, &KRAGRAB, 0x10, 0, 0, 0x3F},
        ContentCase{"krograb_vga", AdapterFlavour::VGA, &KROGRAB, 0x12, 0, 0, 0x3F},
        // Colour select: 64 + 3Fh - i in four pages of 64 (page 1); 20h + Fh - i in
        // sixteen pages of 16 (page 2), palette bits 4-5 replaced.
        ContentCase{"krograb_page_1_of_4", AdapterFlavour::VGA, &KROGRAB, 0x12, 0, 1, 0x7F},
        ContentCase{"krograb_page_2_of_16", AdapterFlavour::VGA, &KROGRAB, 0x12, 1, 2, 0x2F}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kra::test
