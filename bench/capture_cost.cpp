// SPDX-License-Identifier: MIT
// The cost of one capture of each real grabber, counted in the CPU-emulator harness: the
// instructions from CaptureScreen's entry to EndPopUp, and from the entry to the beep (the
// tone waits for timer ticks, so its share depends on how fast the machine is), on a
// picture-like screen. Prints one JSON object per grabber for scripts/bench.
//
//   capture_cost DOS_BUILD_DIR FIXTURE_DIR TICK_PERIOD
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "bench/planes.h"
#include "lowlevel/host/host_machine.h"
#include "tests/harness/machine_harness.h"
#include "tests/harness/program_symbols.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using namespace kra;
using namespace kra::harness;

namespace {

uint16_t FindSymbol(const std::map<std::string, uint16_t>& symbols, const std::string& part) {
  for (const auto& [name, offset] : symbols)
    if (name.find(part) != std::string::npos) return offset;
  fprintf(stderr, "capture_cost: no symbol %s\n", part.c_str());
  exit(2);
}

bool Measure(const fs::path& dos_build, const fs::path& fixtures, uint64_t tick_period,
             const char* grabber, int lines) {
  const kra::test::TempFolder folder("kra-capture-cost");
  bool ok = false;
  {
    HostMachine machine(AdapterFlavour::VGA, folder.path());
    MachineHarness harness(machine);
    harness.SetTickPeriod(tick_period);
    // A graphics screen: the grabbers do not capture text screens.
    InterruptRegisters set_mode{
        static_cast<uint16_t>(lines == 480 ? 0x12 : 0x10), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    machine.adapter().VideoBios(set_mode);
    for (int k = 0; k < 4; ++k) {
      std::vector<uint16_t> words = bench::PicturePlane(k, lines);
      uint8_t* plane = machine.adapter().MutablePlane(k);
      for (size_t i = 0; i < words.size(); ++i) {
        plane[2 * i] = static_cast<uint8_t>(words[i]);
        plane[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
      }
    }
    const uint16_t psp = harness.LoadComFile(dos_build / "grab" / (std::string(grabber) + ".COM"));
    if (harness.Run() != Stop::Kept) {
      fprintf(stderr, "capture_cost: %s did not stay resident: %s\n", grabber,
              harness.FaultText().c_str());
    } else {
      const auto symbols = ReadSymbols(dos_build / "grab" / (std::string(grabber) + ".sym"));
      auto linear = [&](uint16_t offset) { return (static_cast<uint32_t>(psp) << 4) + offset; };
      const uint32_t entry = linear(FindSymbol(symbols, "CaptureScreen"));
      const int whole = harness.CountRegion(entry, linear(FindSymbol(symbols, "EndPopUp")));
      const int before_beep =
          harness.CountRegion(entry, linear(FindSymbol(symbols, "DosCaptureDevices4Tone")));
      const uint16_t in_pop_up = FindSymbol(symbols, "inPopUp");
      harness.LoadComFile(fixtures / "KEYWAIT.COM");
      harness.Run({.instructions = 5'000'000});
      harness.QueueHotKey();
      for (int tick = 0; tick < 2000; ++tick) {
        if (harness.RunTicks(1) != Stop::Ticks) break;
        if (harness.RegionEntries(whole) == 1 && harness.PeekByte(psp, in_pop_up) == 0) {
          ok = true;
          break;
        }
      }
      if (ok) {
        printf(
            "{\"grabber\": \"%s\", \"plane_words\": %d, \"tick_period\": %llu, "
            "\"whole\": %llu, \"before_beep\": %llu}\n",
            grabber, 4 * 40 * lines, static_cast<unsigned long long>(tick_period),
            static_cast<unsigned long long>(harness.RegionCount(whole)),
            static_cast<unsigned long long>(harness.RegionCount(before_beep)));
      } else {
        fprintf(stderr, "capture_cost: %s did not capture\n", grabber);
      }
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: capture_cost DOS_BUILD_DIR FIXTURE_DIR TICK_PERIOD\n");
    return 2;
  }
  const uint64_t period = std::stoull(argv[3]);
  bool ok = Measure(argv[1], argv[2], period, "KRAGRAB", 350);
  ok = Measure(argv[1], argv[2], period, "KROGRAB", 480) && ok;
  return ok ? 0 : 1;
}
