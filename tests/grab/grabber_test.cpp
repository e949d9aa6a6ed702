// The real KRAGRAB.COM and KROGRAB.COM, run instruction by instruction over the host models:
// installation, the hot key, the moments at which a capture may run, what the interrupted
// program finds afterwards, the numbered files and their bytes.
//
// Expected file bytes are built here from the adapter model's planes and colour registers
// with the codec's encoder, never from anything the grabber computed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codec/format.h"
#include "codec/plane_encoder.h"
#include "tests/harness/machine_harness.h"

namespace kra::harness {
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
const Grabber KRAGRAB = {"KRAGRAB.COM", "KRAGRAB 1.0",
                         "When viewing a EGA 640x350 image hit CTRL/ENTER to save as KRAxx.KRA",
                         "KRA1.KRA", "KRA2.KRA", "KRA3.KRA", 28000, 2};
const Grabber KROGRAB = {"KROGRAB.COM", "KROGRAB 1.1",
                         "When viewing a VGA 640x480 image hit CTRL/ENTER to save as KROxx.KRO",
                         "KRO1.kro", "KRO2.kro", "KRO3.kro", 38400, 1};

fs::path DosBuild() { return fs::path(KRA_DOS_BUILD_DIR); }
fs::path Fixture(const char* name) { return fs::path(KRA_FIXTURE_DIR) / name; }

// Offsets of the grabber's symbols in its program segment, from the .sym file (`nm -n`)
// that its build writes next to it.
std::map<std::string, uint16_t> ReadSymbols(const fs::path& sym) {
  std::map<std::string, uint16_t> symbols;
  std::ifstream in(sym);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string value, type, name;
    if (fields >> value >> type >> name) {
      symbols[name] = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
    }
  }
  return symbols;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The plane stream of the first `bytes` bytes of a plane, as the codec codes it.
std::vector<uint8_t> CodedPlane(const uint8_t* plane, uint16_t bytes) {
  const uint16_t n = bytes / 2;
  std::vector<uint16_t> words(n), coded(n + 1u);
  for (uint16_t i = 0; i < n; ++i) words[i] = static_cast<uint16_t>(plane[2 * i] | plane[2 * i + 1] << 8);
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
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    folder_ = fs::path(::testing::TempDir()) / ("grab_" + name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    harness_.reset();
    machine_.reset();
    fs::remove_all(folder_);
  }

  void MakeMachine(AdapterFlavour flavour) {
    machine_ = std::make_unique<HostMachine>(flavour, folder_);
    harness_ = std::make_unique<MachineHarness>(*machine_);
    harness_->SetTickPeriod(TICK_PERIOD);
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
  uint32_t Linear(uint16_t offset) const { return (static_cast<uint32_t>(grabber_psp_) << 4) + offset; }
  uint8_t KernelByte(const std::string& name) { return harness_->PeekByte(grabber_psp_, Symbol(name)); }

  uint16_t Foreground(const char* fixture, const std::string& tail = "") {
    const uint16_t psp = harness_->LoadComFile(Fixture(fixture), tail);
    const Stop s = harness_->Run({.instructions = 5'000'000});
    EXPECT_TRUE(s == Stop::Idle || s == Stop::Instructions) << StopName(s) << " " << harness_->FaultText();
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
      if (harness_->RegionEntries(captures_) >= goal && KernelByte("inPopUp") == 0) return true;
    }
    return false;
  }
  uint32_t Captures() const { return harness_->RegionEntries(captures_); }

  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Touch(const std::string& name) { std::ofstream(folder_ / name) << "old"; }

  fs::path folder_;
  std::unique_ptr<HostMachine> machine_;
  std::unique_ptr<MachineHarness> harness_;
  std::map<std::string, uint16_t> symbols_;
  uint16_t grabber_psp_ = 0;
  int captures_ = -1;
  size_t console_mark_ = 0;
};

// ---------------------------------------------------------------------------------------
// Start-up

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
  // The program's block shrank to what it keeps; its three buffers stay allocated too.
  EXPECT_EQ(harness_->PeekWord(uint16_t(psp - 1), 3), harness_->KeptParagraphs());
  int owned_blocks = 0;
  for (uint16_t mcb = DosModel::FIRST_MCB;;) {
    const uint8_t sig = harness_->PeekByte(mcb, 0);
    ASSERT_TRUE(sig == 'M' || sig == 'Z');
    if (harness_->PeekWord(mcb, 1) == psp) ++owned_blocks;
    if (sig == 'Z') break;
    mcb = static_cast<uint16_t>(mcb + harness_->PeekWord(mcb, 3) + 1);
  }
  EXPECT_EQ(owned_blocks, 5) << "environment, program, palette, plane and coded buffers";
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
  harness_->QueueHotKey();
  harness_->QueueTick();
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
  EXPECT_EQ(harness_->Console().find("1C0A"), std::string::npos) << "the taken key reached the program";
}

// ---------------------------------------------------------------------------------------
// The hot key

struct KeyCase {
  const char* name;
  std::vector<uint8_t> codes;
  bool captures;
  const char* reaches_program;  // what the key-wait fixture prints
};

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
                true, "5200 "},
        KeyCase{"keypad_enter", {CTRL, EXTENDED, ENTER, EXTENDED, ENTER | R, CTRL | R}, true, ""},
        KeyCase{"ctrl_left_shift_enter",
                {CTRL, LEFT_SHIFT, ENTER, ENTER | R, LEFT_SHIFT | R, CTRL | R}, false, "1C0A "},
        KeyCase{"ctrl_right_shift_enter",
                {CTRL, RIGHT_SHIFT, ENTER, ENTER | R, RIGHT_SHIFT | R, CTRL | R}, false, "1C0A "},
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
    EXPECT_EQ(harness_->ExitCode(), k.exit_code) << k.fixture << " '" << k.tail << "' " << int(k.fail);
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
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
    ASSERT_EQ(added.size(), 1u) << "capture " << k;
    EXPECT_EQ(added[0], c.created[k]) << "capture " << k;
    before = now;
  }
  for (const auto& [name, attributes] : c.existing) {
    EXPECT_EQ(ReadFile(folder_ / name), (std::vector<uint8_t>{'o', 'l', 'd'})) << name;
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
}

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
};
class FileContents : public GrabberTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(FileContents, AreThePaletteBlockAndTheCodedPlanesOfTheScreen) {
  const ContentCase& c = GetParam();
  MakeMachine(c.flavour);
  AdapterModel& adapter = machine_->adapter();
  Bios(adapter, c.mode);
  // Palette registers 3Fh-i, overscan 2Ah; DAC registers 0-15 with distinct channels.
  for (uint16_t i = 0; i < 16; ++i) Bios(adapter, 0x1000, static_cast<uint16_t>((0x3F - i) << 8 | i));
  Bios(adapter, 0x1001, 0x2A00);
  for (uint16_t i = 0; i < 16; ++i) {
    Bios(adapter, 0x1010, i, static_cast<uint16_t>((i * 3 + 1) << 8 | (63 - i)), static_cast<uint16_t>((i * 2) << 8));
  }
  PaintPlanes(adapter);
  Install(*c.grabber);
  Foreground("KEYWAIT.COM");
  harness_->QueueHotKey();
  ASSERT_TRUE(RunCaptures(1));

  std::vector<uint8_t> expected(PALETTE_BLOCK_BYTES, 0);
  if (c.grabber == &KROGRAB) {
    if (c.flavour == AdapterFlavour::VGA) {
      for (int i = 0; i < 16; ++i) {
        expected[3 * i] = static_cast<uint8_t>(i * 2);         // red (DH)
        expected[3 * i + 1] = static_cast<uint8_t>(i * 3 + 1);  // green (CH)
        expected[3 * i + 2] = static_cast<uint8_t>(63 - i);     // blue (CL)
      }
    }
  } else if (c.flavour == AdapterFlavour::VGA) {
    for (int i = 0; i < 16; ++i) expected[i] = static_cast<uint8_t>(0x3F - i);
    expected[16] = 0x2A;
  }  // an EGA's palette registers cannot be read: the block stays zero
  for (int p = 0; p < 4; ++p) {
    const std::vector<uint8_t> coded = CodedPlane(adapter.Plane(p), c.grabber->plane_bytes);
    expected.insert(expected.end(), coded.begin(), coded.end());
  }
  // Nothing the capture needs lies outside the models.
  EXPECT_TRUE(harness_->UnservedInterrupts().empty());
  EXPECT_TRUE(harness_->UnservedDosFunctions().empty());
  RecordProperty("capture_instructions", std::to_string(harness_->RegionCount(captures_)));
  const std::vector<uint8_t> file = ReadFile(folder_ / c.grabber->first_name);
  ASSERT_EQ(file.size(), expected.size());
  EXPECT_TRUE(file == expected) << "the file differs from the codec's stream of the screen";
  // The capture leaves the graphics controller at Read Map Select, plane 3.
  EXPECT_EQ(adapter.ReadMapSelect(), 3);
  auto last_index = std::find_if(harness_->PortWrites().rbegin(), harness_->PortWrites().rend(),
                                 [](const PortWrite& w) { return w.port == 0x3CE; });
  ASSERT_NE(last_index, harness_->PortWrites().rend());
  EXPECT_EQ(last_index->value, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FileContents,
    ::testing::Values(ContentCase{"kragrab_ega", AdapterFlavour::EGA, &KRAGRAB, 0x10},
                      ContentCase{"kragrab_vga", AdapterFlavour::VGA, &KRAGRAB, 0x10},
                      ContentCase{"kragrab_text_mode", AdapterFlavour::VGA, &KRAGRAB, 0x03},
                      ContentCase{"krograb_vga", AdapterFlavour::VGA, &KROGRAB, 0x12}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kra::harness
