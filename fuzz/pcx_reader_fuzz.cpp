// Arbitrary bytes as the converter's PCX picture, read by PCXLOAD into the adapter model, and
// compared with what the reader's rules say the picture is: the sixteen palette registers, and
// all 65536 bytes of each plane (a picture of more lines than the screen wraps within them).
// The expectation is worked out here from the input alone, item by item, so a reader that
// stores a byte more or less, puts a run's remainder in the wrong plane line, or misses the
// pass that the end of the file finishes, is caught on any input that shows it. The save and
// the reload that follow in the converter have their slower target of their own
// (converter_fuzz).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "convert/converter.h"
#include "convert/host/host_runtime.h"
#include "convert/host/host_screen.h"
#include "convert/host/keys.h"
#include "lowlevel/host/host_machine.h"

namespace {

constexpr uint32_t PLANE_BYTES = kra::AdapterModel::PLANE_BYTES;
constexpr uint32_t LINE_BYTES = 80;
constexpr size_t DATA_START = 128;

// Every key wait ends at once.
class NoKeys final : public kra::KeySource {
 public:
  bool KeyReady() override { return true; }
  void TakeKey() override {}
};

// The DOS model's drive C:, a folder of its own for each fuzzing process, removed when the
// process ends normally. The name is a plain array, so that it outlives every destructor that
// runs at exit.
char folder_name[] = "/tmp/kra-pcx-fuzz-XXXXXX";

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder = [] {
    if (mkdtemp(folder_name) == nullptr) abort();
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder_name, ignored);
    });
    return std::filesystem::path(folder_name);
  }();
  return folder;
}

struct Picture {
  uint8_t planes[4][PLANE_BYTES];
  uint8_t palette[16];
};

// The EGA register value of one header palette entry: each byte's level (byte div 64) sets the
// colour's secondary bit (level 1), primary bit (2) or both (3).
uint8_t PaletteValue(uint8_t red, uint8_t green, uint8_t blue) {
  static constexpr uint8_t RED[4] = {0x00, 0x20, 0x04, 0x24};
  static constexpr uint8_t GREEN[4] = {0x00, 0x10, 0x02, 0x12};
  static constexpr uint8_t BLUE[4] = {0x00, 0x08, 0x01, 0x09};
  return RED[red / 64] | GREEN[green / 64] | BLUE[blue / 64];
}

// What the reader's rules make of the file on a cleared screen.
void Expect(const uint8_t* data, size_t size, Picture& p) {
  memset(p.planes, 0, sizeof p.planes);
  auto byte_at = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  for (int k = 0; k < 16; ++k)
    p.palette[k] = PaletteValue(byte_at(16 + 3 * k), byte_at(17 + 3 * k), byte_at(18 + 3 * k));

  size_t position = DATA_START;
  bool ended = false;
  // A read at the end of the file gives 0 and marks the end.
  auto read = [&]() -> uint8_t {
    if (position < size) return data[position++];
    ended = true;
    return 0;
  };
  auto store = [&](uint32_t plane, uint32_t offset, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count; ++i) p.planes[plane][(offset + i) % PLANE_BYTES] = value;
  };
  uint32_t column = 0, plane = 0, line = 0, line_start = 0;
  do {
    const uint8_t b = read();
    uint8_t d = b;
    uint32_t n = 1, remainder = 0;
    if (b > 192) {
      d = read();
      n = b - 192u;
      if (column + n > LINE_BYTES) {
        remainder = column + n - LINE_BYTES;
        n = LINE_BYTES - column;
      }
    }
    if (d != 0) store(plane, line_start + column, n, d);
    column += n;
    if (column >= LINE_BYTES) {
      if (++plane == 4) {
        plane = 0;
        ++line;
        line_start = LINE_BYTES * line;
      }
      column -= LINE_BYTES;
    }
    if (remainder != 0) {
      if (d != 0) store(plane, line_start + column, remainder, d);
      column += remainder;
    }
  } while (!ended);
}

struct Machine {
  Machine()
      : machine(kra::AdapterFlavour::VGA, Folder()), nowhere(fopen("/dev/null", "w")),
        screen(machine.platform(), keys, nowhere, false), host(machine.memory(), nowhere, true),
        runtime(machine.platform(), screen, host),
        converter{machine.platform(), screen, runtime} {}
  // A VGA in the 640x350 mode, as the host converter runs, so the palette registers read back.
  kra::HostMachine machine;
  NoKeys keys;
  FILE* nowhere;
  kra::HostScreen screen;
  kra::HostRuntime host;
  kra::Runtime runtime;
  kra::Converter converter;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > DATA_START + 350 * 4 * LINE_BYTES * 2) return 0;
  {
    std::ofstream out(Folder() / "PIC.PCX", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) abort();
  }
  static Machine* m = new Machine();
  static Picture expected;
  Expect(data, size, expected);

  const char picture[] = "PIC.PCX";
  try {
    m->screen.GraphicsMode();
    m->screen.Clear();
    kra::PCXLOAD(m->converter, kra::Text{sizeof picture - 1, picture});
  } catch (const kra::ProgramExit&) {
    // A readable picture gives the run time nothing to fail on.
    abort();
  }
  const kra::AdapterModel& adapter = m->machine.adapter();
  for (int k = 0; k < 4; ++k)
    if (memcmp(adapter.Plane(k), expected.planes[k], PLANE_BYTES) != 0) abort();
  for (int k = 0; k < 16; ++k)
    if (adapter.PaletteRegister(k) != expected.palette[k]) abort();
  return 0;
}
