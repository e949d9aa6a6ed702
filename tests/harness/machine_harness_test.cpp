// SPDX-License-Identifier: MIT
// The harness itself, on fixtures of known behaviour: every service the grabber tests lean
// on is checked here against what DOS and the BIOS would do.
#include "tests/harness/machine_harness.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace kra::test {

using namespace kra::harness;

namespace {

namespace fs = std::filesystem;

fs::path Fixture(const char* name) { return fs::path(KRA_FIXTURE_DIR) / name; }

// Each test gets a new machine and harness over its own folder. The order of the members matters:
// folder_ is initialised from temp_folder_, and destruction runs backwards, so the harness goes
// before the machine it refers to, and the machine before the folder.
class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<HostMachine>(AdapterFlavour::VGA, folder_);
    harness_ = std::make_unique<MachineHarness>(*machine_);
  }
  // The result is the segment of the program's PSP, which tests use to reach into the running
  // image; a .COM image starts at offset 100h of it.
  uint16_t Load(const char* name, const std::string& tail = "") {
    return harness_->LoadComFile(Fixture(name), tail);
  }
  // Looks up the address through DOS and reads the byte anew at each call, so it shows the flag as
  // it stands where the last Run stopped.
  uint8_t InDos() {
    FarAddress a = machine_->dos().InDosAddress();
    return machine_->memory().ReadByte(a);
  }

  TempFolder temp_folder_{"kra-harness"};  // drive C:, removed after the machine that uses it
  const fs::path folder_ = temp_folder_.path();
  std::unique_ptr<HostMachine> machine_;
  std::unique_ptr<MachineHarness> harness_;
};

TEST_F(HarnessTest, RunsAProgramToItsExitWithItsConsoleOutput) {
  Load("HELLO.COM");
  ASSERT_EQ(harness_->Run(), Stop::Exited) << harness_->FaultText();
  EXPECT_EQ(harness_->Console(), "Hello! handle\r\n");
  EXPECT_EQ(harness_->ExitCode(), 42);
  EXPECT_TRUE(machine_->dos().End().ended);
  EXPECT_TRUE(harness_->UnservedDosFunctions().empty());
}

TEST_F(HarnessTest, AHookedVectorChainsToTheHarnessAsToDos) {
  Load("CHAIN.COM");
  ASSERT_EQ(harness_->Run(), Stop::Exited) << harness_->FaultText();
  EXPECT_EQ(harness_->Console(), "hi.hi");
  // 09h, 02h, 09h and the restoring 25h went through the program's own handler.
  EXPECT_EQ(harness_->ExitCode(), 4);
  // The fixture's fourth counted call put the old vector back, so 21h points into the ROM segment
  // again and not into the memory of a program that has ended.
  EXPECT_EQ(machine_->dos().GetVector(0x21).segment, ROM_SEGMENT);
}

TEST_F(HarnessTest, FunctionZeroEndsWithReturnCodeZero) {
  Load("EXIT00.COM");
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
}

TEST_F(HarnessTest, KeyboardInterruptFillsTheBiosBufferWithShiftStates) {
  Load("KEYWAIT.COM");
  // Run returns Idle once the program waits for a key and none is queued. Tests therefore
  // alternate: run to the wait, queue scan codes, run again.
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  EXPECT_EQ(harness_->Console(), "");
  // a; Shift+a; Ctrl+Enter; keypad Enter (E0 1C) read by the old function as 1C0Dh; then q.
  harness_->QueueScanCodes({scan::A, scan::A | scan::RELEASE});
  harness_->QueueScanCodes(
      {scan::LEFT_SHIFT, scan::A, scan::A | scan::RELEASE, scan::LEFT_SHIFT | scan::RELEASE});
  harness_->QueueHotKey();
  harness_->QueueScanCodes(
      {scan::EXTENDED, scan::ENTER, scan::EXTENDED, scan::ENTER | scan::RELEASE});
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  // Each word is the scan code in the high byte and the character in the low one: 1E61 is key 1Eh
  // with 'a' (61h), 1E41 the same key with Shift, and 1C0A is Enter turned into a line feed by
  // Ctrl.
  EXPECT_EQ(harness_->Console(), "1E61 1E41 1C0A 1C0D ");
  EXPECT_EQ(harness_->ShiftFlags(), 0);
  harness_->QueueScanCodes({scan::Q, scan::Q | scan::RELEASE});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->Console(), "1E61 1E41 1C0A 1C0D 1071 ");
  // Each scan code reached the BIOS, which acknowledged each: none was held back.
  EXPECT_EQ(harness_->ScanCodesSeenByBios().size(), 16u);
}

TEST_F(HarnessTest, TheExtendedKeyFunctionsKeepTheKeypadEnter) {
  Load("KEYWAIT.COM", "x");
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  // The prefix applies to the first Enter only, so the same code 1Ch gives E00D and then 1C0D.
  // Presses alone fill the buffer; no releases are needed here.
  harness_->QueueScanCodes({scan::EXTENDED, scan::ENTER, scan::ENTER, scan::Q});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->Console(), "E00D 1C0D 1071 ");
}

TEST_F(HarnessTest, LockAndInsertKeysToggleTheirShiftBits) {
  Load("KEYWAIT.COM");
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  // Ctrl is left held down on purpose: its bit follows the key, while the lock bits outlast the
  // release of theirs.
  harness_->QueueScanCodes({scan::CAPS_LOCK, scan::CAPS_LOCK | scan::RELEASE, scan::NUM_LOCK,
                            scan::NUM_LOCK | scan::RELEASE, scan::SCROLL_LOCK,
                            scan::SCROLL_LOCK | scan::RELEASE, scan::CTRL});
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  EXPECT_EQ(harness_->ShiftFlags(),
            shift::CAPS_LOCK | shift::NUM_LOCK | shift::SCROLL_LOCK | shift::CTRL);
  // The second press of Caps Lock clears its bit and the release clears that of Ctrl; the other
  // two locks stay on.
  harness_->QueueScanCodes({scan::CAPS_LOCK, scan::CTRL | scan::RELEASE});
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  EXPECT_EQ(harness_->ShiftFlags(), shift::NUM_LOCK | shift::SCROLL_LOCK);
}

TEST_F(HarnessTest, DosLineInputWaitsWithInDosSetAndIssuesIdleCalls) {
  const uint16_t psp = Load("PROMPT.COM");
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  // The program waits inside a DOS call, so the flag is set although nothing is running. A
  // resident program that looked at this flag alone would never get its turn at a prompt.
  EXPECT_EQ(InDos(), 1);
  harness_->QueueScanCodes(
      {scan::A, scan::A | scan::RELEASE, scan::ENTER, scan::ENTER | scan::RELEASE});
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  EXPECT_EQ(harness_->Console(), "a\r\n");
  EXPECT_EQ(InDos(), 1);
  // DOS issues interrupt 28h while it waits for console input, which tells resident programs that
  // file functions may be used even though InDOS is set.
  EXPECT_GT(harness_->VectorCalls(0x28), 0u);
  EXPECT_EQ(machine_->memory().ReadByte({psp, uint16_t(0x200 + 1 + 0x1B)}), 0)
      << "the fixture's line buffer lies inside its image";
  harness_->QueueScanCodes(
      {scan::Q, scan::Q | scan::RELEASE, scan::ENTER, scan::ENTER | scan::RELEASE});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0) << "PSP or DTA not its own";
  EXPECT_EQ(InDos(), 0);
}

// The opposite case to the line input: InDOS is 1 during the wait, but interrupt 28h is never
// issued, so code that relies on it gets no call.
TEST_F(HarnessTest, DosKeyInputWithoutIdleCalls) {
  harness_->SetDosIdleCalls(false);
  Load("PROMPT.COM", "1");
  ASSERT_EQ(harness_->Run(), Stop::Idle);
  EXPECT_EQ(InDos(), 1);
  harness_->QueueScanCodes({scan::Q, scan::Q | scan::RELEASE});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
  EXPECT_EQ(harness_->Console(), "q");
  EXPECT_EQ(harness_->VectorCalls(0x28), 0u);
}

TEST_F(HarnessTest, PeriodicTicksReachTheBiosTickCountOnlyWithInterruptsEnabled) {
  harness_->SetTickPeriod(1000);
  Load("TICKS.COM");
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
  EXPECT_EQ(harness_->BiosTickCount(), 3u);
  EXPECT_EQ(harness_->TicksDelivered(), 3u);

  // A second machine, so that the tick counts start from zero. The tail \"c\" selects the
  // fixture's run with interrupts off, in which no tick may be delivered.
  HostMachine machine(AdapterFlavour::VGA, folder_);
  MachineHarness harness(machine);
  harness.SetTickPeriod(1000);
  harness.LoadComFile(Fixture("TICKS.COM"), "c");
  ASSERT_EQ(harness.Run(), Stop::Exited);
  EXPECT_EQ(harness.ExitCode(), 1);
  EXPECT_EQ(harness.TicksDelivered(), 0u);
}

// The interrupt controller keeps a request in service until it receives an end of interrupt, and
// blocks further ones of that level. Without it the fixture sees one tick; with the tail \"e\"
// ticks keep coming, each matched by one end of interrupt.
TEST_F(HarnessTest, ATickInServiceHoldsBackTheNextUntilItsEndOfInterrupt) {
  harness_->SetTickPeriod(1000);
  Load("NOEOI.COM");
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 1);
  EXPECT_EQ(harness_->TicksDelivered(), 1u);

  HostMachine machine(AdapterFlavour::VGA, folder_);
  MachineHarness harness(machine);
  harness.SetTickPeriod(1000);
  harness.LoadComFile(Fixture("NOEOI.COM"), "e");
  ASSERT_EQ(harness.Run(), Stop::Exited);
  EXPECT_EQ(harness.ExitCode(), 200);
  EXPECT_EQ(harness.EndOfInterruptCount(), harness.TicksDelivered());
}

TEST_F(HarnessTest, HaltWaitsForTheNextInterrupt) {
  harness_->SetTickPeriod(1000);
  // sti; hlt; hlt; hlt; mov ax, 4C00h; int 21h
  harness_->LoadCom({0xFB, 0xF4, 0xF4, 0xF4, 0xB8, 0x00, 0x4C, 0xCD, 0x21});
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  // One tick for each hlt: the few other instructions are far too short for a fourth tick to fall
  // due before the exit.
  EXPECT_EQ(harness_->TicksDelivered(), 3u);
  EXPECT_EQ(harness_->BiosTickCount(), 3u);
  // cli; hlt: nothing can wake it.
  harness_->LoadCom({0xFA, 0xF4, 0xB8, 0x00, 0x4C, 0xCD, 0x21});
  // The tick period is still set, but with interrupts off no tick can get through. The exit call
  // after the hlt makes a wrong wake-up show as Exited instead.
  EXPECT_EQ(harness_->Run(), Stop::Halted);
}

TEST_F(HarnessTest, RegistersSurviveTicksAndKeys) {
  const uint16_t psp = Load("REGISTERS.COM");
  harness_->SetTickPeriod(500);
  harness_->QueueScanCodes({scan::A, scan::A | scan::RELEASE});
  ASSERT_EQ(harness_->RunTicks(20), Stop::Ticks);
  // The fixture runs on until the byte at 102h, the third of its image, becomes nonzero. Setting
  // it from outside lets the test choose how many ticks and keys interrupt the program first.
  harness_->PokeByte(psp, 0x102, 1);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0);
}

TEST_F(HarnessTest, AFailingDiskCallReportsItsCarry) {
  Load("BUSY.COM");
  // Applies to one call of the interrupt only. The same fixture exits with 0 when its disk call
  // succeeds, as the next test shows.
  harness_->FailNextBiosCall(0x13);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 1);
}

TEST_F(HarnessTest, LongBiosAndDosCallsLastTheirTicks) {
  const uint16_t psp = Load("BUSY.COM");
  harness_->SetTickPeriod(1000);
  harness_->MakeNextBiosCallLong(0x13, 5);
  harness_->MakeNextDosCallLong(0x19, 3);
  // Run now returns as each long call begins, which gives the test a tick count to measure from.
  harness_->StopAtLongCall(true);
  ASSERT_EQ(harness_->Run(), Stop::LongCall);
  const uint64_t at_disk = harness_->TicksDelivered();
  ASSERT_EQ(harness_->Run(), Stop::LongCall);
  // From the start of the disk call to the start of the DOS call: the whole five ticks of the
  // former, with no further tick in between.
  EXPECT_EQ(harness_->TicksDelivered() - at_disk, 5u);
  EXPECT_EQ(InDos(), 1);
  const uint64_t at_dos = harness_->TicksDelivered();
  // Four ticks outlast the three of the call, so DOS has been left again and InDOS is back to 0.
  ASSERT_EQ(harness_->RunTicks(4), Stop::Ticks);
  EXPECT_EQ(InDos(), 0);
  ASSERT_EQ(harness_->DosCalls().back().ah, 0x19);
  EXPECT_GE(harness_->TicksDelivered() - at_dos, 3u);
  harness_->PokeByte(psp, 0x102, 1);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 0) << "the disk call reported an error";
}

// Interrupts 25h and 26h return with the caller's flags word still on the stack, and the caller
// must remove it; carry reports an error.
TEST_F(HarnessTest, AbsoluteDiskCallsLeaveTheFlagsWordAsDosDoes) {
  struct Case {
    const char* tail;
    bool fail;
    uint8_t exit_code;
  };
  for (const Case& c :
       {Case{"", false, 0}, Case{"", true, 2}, Case{"w", false, 0}, Case{"w", true, 2}}) {
    // Armed before the load and used up by a single call, so a failing case does not spoil the
    // next, which expects 0. The tail \"w\" goes with 26h, the write; without it the fixture reads
    // through 25h.
    if (c.fail) harness_->FailNextBiosCall(c.tail[0] ? 0x26 : 0x25);
    Load("ABSDISK.COM", c.tail);
    ASSERT_EQ(harness_->Run(), Stop::Exited);
    EXPECT_EQ(harness_->ExitCode(), c.exit_code) << "tail '" << c.tail << "' fail " << c.fail;
  }
}

TEST_F(HarnessTest, SpeakerTonesAreRecordedWithTheirTicks) {
  harness_->SetTickPeriod(2000);
  Load("BEEP.COM");
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  ASSERT_EQ(harness_->Tones().size(), 1u);
  EXPECT_EQ(harness_->Tones()[0].hertz, 440u);  // 1193182 / 2711
  // Only the difference is checked, so the tick on which the tone happens to start does not
  // matter.
  EXPECT_EQ(harness_->Tones()[0].end_tick - harness_->Tones()[0].start_tick, 2u);
}

TEST_F(HarnessTest, StopsAfterAWatchedDosCallAndCountsInstructionsOfARegion) {
  const uint16_t psp = Load("HELLO.COM");
  // Regions are given as linear addresses, segment times 16, so the program must be loaded before
  // its region can be named.
  const uint32_t base = static_cast<uint32_t>(psp) << 4;
  // mov ah; mov dx; int 21h; then the ROM stub's jump and IRET: five instructions before
  // the instruction after the int (offset 107h).
  const int region = harness_->CountRegion(base + 0x100, base + 0x107);
  harness_->StopAfterDosCall(0x09);
  ASSERT_EQ(harness_->Run(), Stop::Break);
  // The stop comes when the call has returned but before the next instruction runs, so only the
  // text of function 09h is on the console.
  EXPECT_EQ(harness_->Registers().ip, 0x107);
  EXPECT_EQ(harness_->Console(), "Hello");
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->RegionCount(region), 5u);
  EXPECT_EQ(harness_->RegionEntries(region), 1u);
}

TEST_F(HarnessTest, KeepLeavesTheProgramsBlockAndTheNextProgramLoadsAbove) {
  // A program that keeps itself: function 31h with DX paragraphs, built in place.
  std::vector<uint8_t> keep = {0xBA, 0x20, 0x00,  // mov dx, 20h
                               0xB8, 0x05, 0x31,  // mov ax, 3105h
                               0xCD, 0x21};
  const uint16_t first = harness_->LoadCom(keep);
  ASSERT_EQ(harness_->Run(), Stop::Kept);
  EXPECT_EQ(harness_->ExitCode(), 5);
  EXPECT_EQ(harness_->KeptParagraphs(), 0x20);
  // The memory control block lies one paragraph below the PSP, and the word at its offset 3 is the
  // block's size in paragraphs: the block was cut down to the 20h asked for in DX.
  EXPECT_EQ(machine_->memory().ReadWord({uint16_t(first - 1), 3}), 0x20);
  const uint16_t second = Load("HELLO.COM");
  EXPECT_GT(second, first);
  ASSERT_EQ(harness_->Run(), Stop::Exited);
  EXPECT_EQ(harness_->ExitCode(), 42);
}

// A whole real program of ours under the harness: KRACONV.COM converts a picture (mode sets,
// palette functions, plane writes, files, two key waits) and writes the same file as the
// host build of the converter.
TEST_F(HarnessTest, RunsTheDosConverterToTheSameFileAsTheHostConverter) {
  const fs::path com = fs::path(KRA_DOS_BUILD_DIR) / "KRACONV.COM";
  ASSERT_TRUE(fs::exists(com)) << com << " is missing: build the dos preset first";
  // Sixteen colours in bands, drawn by netpbm into a four-plane PCX.
  static const uint8_t palette[16][3] = {
      {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},  {170, 0, 0},   {170, 0, 170},
      {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},  {85, 255, 85}, {85, 255, 255},
      {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};
  {
    // The enclosing block closes both streams at its end, so the files are complete before
    // ppmtopcx reads them.
    std::ofstream pal(folder_ / "palette.ppm", std::ios::binary);
    pal << "P6 16 1 255\n";
    pal.write(reinterpret_cast<const char*>(palette), sizeof palette);
    std::ofstream img(folder_ / "picture.ppm", std::ios::binary);
    img << "P6 640 350 255\n";
    for (int y = 0; y < 350; ++y) {
      for (int x = 0; x < 640; ++x) {
        const int c = y < 300 ? (x / 40 + y / 25) % 16 : (x * y) % 16;
        img.write(reinterpret_cast<const char*>(palette[c]), 3);
      }
    }
  }
  const std::string in = "'" + folder_.string() + "'";
  // The copy in host/ lets both converters read the same bytes and write a PIC.kra each without
  // overwriting the other's.
  ASSERT_EQ(system(("cd " + in +
                    " && ppmtopcx -quiet -planes=4 -palette=palette.ppm picture.ppm"
                    " > PIC.pcx && mkdir host && cp PIC.pcx host/")
                       .c_str()),
            0);
  // The dummy video driver lets the host converter run without a display.
  ASSERT_EQ(system(("cd " + in +
                    "/host && SDL_VIDEODRIVER=dummy '" KRA_HOST_KRACONV
                    "' PIC < /dev/null > out.txt 2>&1")
                       .c_str()),
            0);

  harness_->SetTickPeriod(20000);
  // The leading space belongs to the tail, as DOS passes on everything after the program's name.
  harness_->LoadComFile(com, " PIC");
  for (int wait = 0; wait < 2; ++wait) {
    ASSERT_EQ(harness_->Run(), Stop::Idle) << "key wait " << wait << ": " << harness_->FaultText();
    harness_->QueueScanCodes({scan::SPACE, scan::SPACE | scan::RELEASE});
  }
  ASSERT_EQ(harness_->Run(), Stop::Exited) << harness_->FaultText();
  EXPECT_EQ(harness_->ExitCode(), 0);
  EXPECT_TRUE(harness_->UnservedDosFunctions().empty());
  EXPECT_TRUE(harness_->UnservedInterrupts().empty());
  std::ifstream a(folder_ / "PIC.kra", std::ios::binary),
      b(folder_ / "host" / "PIC.kra", std::ios::binary);
  const std::string dos_file((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string host_file((std::istreambuf_iterator<char>(b)),
                              std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as an empty string, so without this check two missing files
  // would compare equal.
  ASSERT_GT(host_file.size(), 48u);
  // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the binary
  // contents.
  EXPECT_TRUE(dos_file == host_file) << "sizes " << dos_file.size() << " and " << host_file.size();
  EXPECT_EQ(machine_->adapter().Mode(), MODE_TEXT_80X25);
  // The image went through a file of a name that DOS made up (function 5Ah, in the image
  // file's folder), which took the image file's name: nothing else is left in the folder.
  const auto& calls = harness_->DosCalls();
  auto unique =
      std::find_if(calls.begin(), calls.end(), [](const DosCall& c) { return c.ah == 0x5A; });
  ASSERT_NE(unique, calls.end());
  EXPECT_EQ(unique->name, ".\\");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_))
    names.push_back(entry.path().filename().string());
  // The directory is listed in no particular order. Sorting by bytes puts capitals before small
  // letters, as in the list below.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"PIC.kra", "PIC.pcx", "host", "palette.ppm", "picture.ppm"}));
}

}  // namespace
}  // namespace kra::test
