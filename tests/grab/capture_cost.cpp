// What one capture costs, in emulated instructions from the pop-up routine's entry to the
// start of its tone (so the beep's wait, which lasts as long as the timer says, is left
// out): KRAGRAB and KROGRAB, on a blank screen and on a busy one. Not a test; run it by hand:
//   build/host/tests/grab/grabber_cost
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/harness/machine_harness.h"

namespace kra::harness {
namespace {

namespace fs = std::filesystem;

// Splits each line on white space into value, type and name, reads the value as hex and drops the
// type: "0000012c T Name" gives Name = 012Ch. Values are cut to 16 bits, a repeated name keeps its
// last value, and a value that is not hex makes stoul throw.
std::map<std::string, uint16_t> ReadSymbols(const fs::path& sym) {
  std::map<std::string, uint16_t> symbols;
  std::ifstream in(sym);
  std::string value, type, name;
  while (in >> value >> type >> name) symbols[name] = static_cast<uint16_t>(std::stoul(value, nullptr, 16));
  return symbols;
}

void Capture(benchmark::State& state, const char* grabber, AdapterFlavour flavour, uint8_t mode,
             bool busy_screen) {
  // The process id keeps two runs at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("grab_cost_" + std::to_string(getpid()));
  const fs::path dir = fs::path(KRA_DOS_BUILD_DIR) / "grab";
  const auto symbols = ReadSymbols(dir / (std::string(grabber) + ".sym"));
  // Checked before the loop, so that the at() calls below cannot throw. The second name is a
  // mangled one: changing Tone's parameters, class or namespace changes it.
  if (!symbols.count("PopUpRoutineEntry") || !symbols.count("_ZN3kra12_GLOBAL__N_117DosCaptureDevices4ToneEth")) {
    state.SkipWithError("symbols missing");
    return;
  }
  uint64_t instructions = 0;
  for (auto _ : state) {
    // Emptied on every pass, since capture files left from an earlier one would change which names
    // are free.
    fs::remove_all(folder);
    fs::create_directories(folder);
    HostMachine machine(flavour, folder);
    MachineHarness harness(machine);
    harness.SetTickPeriod(20000);
    InterruptRegisters set_mode{mode, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    machine.adapter().VideoBios(set_mode);
    if (busy_screen) {
      for (int p = 0; p < 4; ++p) {
        uint8_t* plane = machine.adapter().MutablePlane(p);
        // Neighbouring words always differ, so the plane has no runs: plane 0 starts 00 25 4A 6F,
        // the words 2500h and 6F4Ah.
        for (uint32_t i = 0; i < AdapterModel::PLANE_BYTES; ++i) plane[i] = static_cast<uint8_t>(i * 37 + p);
      }
    }
    const uint16_t psp = harness.LoadComFile(dir / (std::string(grabber) + ".COM"));
    if (harness.Run() != Stop::Kept) {
      state.SkipWithError("did not install");
      return;
    }
    // Segment to linear address, 1234h to 12340h; the symbols are added as offsets within that
    // segment.
    const uint32_t base = static_cast<uint32_t>(psp) << 4;
    const int region = harness.CountRegion(base + symbols.at("PopUpRoutineEntry"),
                                           base + symbols.at("_ZN3kra12_GLOBAL__N_117DosCaptureDevices4ToneEth"));
    harness.LoadComFile(fs::path(KRA_FIXTURE_DIR) / "KEYWAIT.COM");
    harness.Run();
    harness.QueueHotKey();
    harness.RunTicks(300);
    instructions = harness.RegionCount(region);
  }
  fs::remove_all(folder);
  state.counters["instructions"] = static_cast<double>(instructions);
}

// One pass is enough, as the result is the instruction counter and not the host's time.
BENCHMARK_CAPTURE(Capture, kragrab_blank, "KRAGRAB", AdapterFlavour::EGA, 0x10, false)->Iterations(1);
BENCHMARK_CAPTURE(Capture, kragrab_busy, "KRAGRAB", AdapterFlavour::EGA, 0x10, true)->Iterations(1);
BENCHMARK_CAPTURE(Capture, krograb_blank, "KROGRAB", AdapterFlavour::VGA, 0x12, false)->Iterations(1);
BENCHMARK_CAPTURE(Capture, krograb_busy, "KROGRAB", AdapterFlavour::VGA, 0x12, true)->Iterations(1);

}  // namespace
}  // namespace kra::harness

BENCHMARK_MAIN();
