// Arbitrary bytes as the converter's PCX picture, read by PCXLOAD into the adapter model, then
// saved with KRASAVE and loaded back with KRALOAD as the converter does. Whatever the picture
// holds, nothing may be touched outside the models' memory, no run-time error may end a run on
// a readable file, and the reloaded screen must be the saved one (the format's three reserved
// words come back as their substitutes).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/format.h"
#include "convert/converter.h"
#include "convert/host/host_runtime.h"
#include "convert/host/host_screen.h"
#include "convert/host/keys.h"
#include "lowlevel/host/host_machine.h"

namespace {

// Every key wait ends at once.
class NoKeys final : public kra::KeySource {
 public:
  bool KeyReady() override { return true; }
  void TakeKey() override {}
};

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    char name[] = "/tmp/kra-pcx-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) abort();
    return std::filesystem::path(name);
  }();
  return folder;
}

uint16_t Substituted(uint16_t w) {
  if (w == kra::ZERO_RUN_MARK || w == kra::ONES_RUN_MARK) return kra::RUN_MARK_SUBSTITUTE;
  if (w == kra::PLANE_END_MARK) return kra::PLANE_END_SUBSTITUTE;
  return w;
}

constexpr uint16_t PLANE_BYTES = kra::EGA_PLANE_WORDS * 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 150000) return 0;
  {
    std::ofstream out(Folder() / "PIC.PCX", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static FILE* nowhere = fopen("/dev/null", "w");

  // A VGA in the 640x350 mode, as the host converter runs: its palette registers read back, so
  // the saved palette block can be checked too.
  kra::HostMachine machine(kra::AdapterFlavour::VGA, Folder());
  NoKeys keys;
  kra::HostScreen screen(machine.platform(), keys, nowhere, false);
  kra::HostRuntime host(machine.memory(), nowhere, true);
  kra::Runtime runtime(machine.platform(), screen, host);
  kra::Converter c{machine.platform(), screen, runtime};
  kra::AdapterModel& adapter = machine.adapter();

  const char picture[] = "PIC.PCX";
  const char base[] = "PIC";
  try {
    screen.GraphicsMode();
    screen.Clear();
    kra::PCXLOAD(c, kra::Text{sizeof picture - 1, picture});
    kra::KRASAVE(c, kra::Text{sizeof base - 1, base});

    std::vector<uint16_t> saved[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* plane = adapter.Plane(k);
      for (uint16_t i = 0; i < PLANE_BYTES; i += 2)
        saved[k].push_back(Substituted(static_cast<uint16_t>(plane[i] | plane[i + 1] << 8)));
    }
    uint8_t palette[17];
    for (int i = 0; i < 16; ++i) palette[i] = adapter.PaletteRegister(i);
    palette[16] = adapter.Overscan();

    screen.Clear();
    const int16_t blank = 1;
    kra::KRALOAD(c, kra::Text{sizeof base - 1, base}, blank);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* plane = adapter.Plane(k);
      for (uint16_t i = 0; i < PLANE_BYTES; i += 2)
        if (static_cast<uint16_t>(plane[i] | plane[i + 1] << 8) != saved[k][i / 2]) abort();
    }
    for (int i = 0; i < 16; ++i)
      if (adapter.PaletteRegister(i) != palette[i]) abort();
    if (adapter.Overscan() != palette[16]) abort();
  } catch (const kra::ProgramExit&) {
    // A readable picture gives the run time nothing to fail on.
    abort();
  }
  return 0;
}
