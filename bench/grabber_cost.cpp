// SPDX-License-Identifier: MIT
// What one capture costs, in emulated instructions from the pop-up routine's entry to the
// start of its tone (so the beep's wait, which lasts as long as the timer says, is left
// out), in all and per plane word: KRAGRAB and KROGRAB, on a blank screen, on a busy one
// (every word a different literal) and on a picture (sky, sun, hills, a dithered field and
// lines of text). Not a test; run it by hand:
//   build/bench/bench/grabber_cost
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "codec/format.h"
#include "tests/harness/machine_harness.h"
#include "tests/harness/program_symbols.h"
#include "tests/support/files.h"

namespace kra::harness {
namespace {

namespace fs = std::filesystem;

enum class Screen { Blank, Busy, Picture };

// A 640-pixel-wide picture in 16 colours, `lines` high.
uint8_t PictureColour(int x, int y, int lines) {
  const int horizon = lines * 3 / 5;
  const int hill = horizon - static_cast<int>(30 * std::sin(x / 50.0) + 15 * std::sin(x / 17.0));
  const int dx = x - 480, dy = y - lines / 5;
  if (y < 24) return ((x / 8 + y / 8) * 7919 % 5 == 0) ? 15 : 1;   // a line of "text"
  if (dx * dx + dy * dy < 45 * 45) return 14;                      // the sun
  if (y < hill) return static_cast<uint8_t>(9 + y * 3 / horizon);  // sky in bands
  if (y > lines - 60 && x < 320) return ((x ^ y) & 1) ? 2 : 10;    // a dithered field
  if ((x / 40 + y / 30) % 7 == 0) return 6;                        // some fields
  return 2;
}

void Capture(benchmark::State& state, const char* grabber, AdapterFlavour flavour, uint8_t mode,
             Screen screen) {
  const fs::path dir = fs::path(KRA_DOS_BUILD_DIR) / "grab";
  const auto symbols = ReadSymbols(dir / (std::string(grabber) + ".sym"));
  if (!symbols.count("PopUpRoutineEntry") ||
      !symbols.count("_ZN3kra12_GLOBAL__N_117DosCaptureDevices4ToneEth")) {
    state.SkipWithError("symbols missing");
    return;
  }
  uint64_t instructions = 0;
  for (auto _ : state) {
    const test::TempFolder folder("kra-grabber-cost");
    HostMachine machine(flavour, folder.path());
    MachineHarness harness(machine);
    harness.SetTickPeriod(20000);
    InterruptRegisters set_mode{mode, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    machine.adapter().VideoBios(set_mode);
    if (screen == Screen::Busy) {
      for (int p = 0; p < 4; ++p) {
        uint8_t* plane = machine.adapter().MutablePlane(p);
        for (uint32_t i = 0; i < AdapterModel::PLANE_BYTES; ++i)
          plane[i] = static_cast<uint8_t>(i * 37 + p);
      }
    }
    if (screen == Screen::Picture) {
      const int lines = mode == 0x12 ? 480 : 350;
      for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < 640; ++x) {
          const uint8_t colour = PictureColour(x, y, lines);
          const uint32_t at = static_cast<uint32_t>(y) * 80 + x / 8;
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
          for (int p = 0; p < 4; ++p) {
            uint8_t* plane = machine.adapter().MutablePlane(p);
            if (colour >> p & 1) plane[at] |= bit;
            else plane[at] &= static_cast<uint8_t>(~bit);
          }
        }
      }
    }
    const uint16_t psp = harness.LoadComFile(dir / (std::string(grabber) + ".COM"));
    if (harness.Run() != Stop::Kept) {
      state.SkipWithError("did not install");
      return;
    }
    const uint32_t base = static_cast<uint32_t>(psp) << 4;
    const int region =
        harness.CountRegion(base + symbols.at("PopUpRoutineEntry"),
                            base + symbols.at("_ZN3kra12_GLOBAL__N_117DosCaptureDevices4ToneEth"));
    harness.LoadComFile(fs::path(KRA_FIXTURE_DIR) / "KEYWAIT.COM");
    harness.Run();
    harness.QueueHotKey();
    harness.RunTicks(300);
    instructions = harness.RegionCount(region);
  }
  const double plane_words = mode == 0x12 ? VGA_PLANE_WORDS : EGA_PLANE_WORDS;
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["per_word"] = static_cast<double>(instructions) / (4 * plane_words);
}

BENCHMARK_CAPTURE(Capture, kragrab_blank, "KRAGRAB", AdapterFlavour::EGA, 0x10, Screen::Blank)
    ->Iterations(1);
BENCHMARK_CAPTURE(Capture, kragrab_busy, "KRAGRAB", AdapterFlavour::EGA, 0x10, Screen::Busy)
    ->Iterations(1);
BENCHMARK_CAPTURE(Capture, kragrab_picture, "KRAGRAB", AdapterFlavour::EGA, 0x10, Screen::Picture)
    ->Iterations(1);
BENCHMARK_CAPTURE(Capture, krograb_blank, "KROGRAB", AdapterFlavour::VGA, 0x12, Screen::Blank)
    ->Iterations(1);
BENCHMARK_CAPTURE(Capture, krograb_busy, "KROGRAB", AdapterFlavour::VGA, 0x12, Screen::Busy)
    ->Iterations(1);
BENCHMARK_CAPTURE(Capture, krograb_picture, "KROGRAB", AdapterFlavour::VGA, 0x12, Screen::Picture)
    ->Iterations(1);

}  // namespace
}  // namespace kra::harness

BENCHMARK_MAIN();
