// SPDX-License-Identifier: MIT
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
#include <system_error>

#include "fuzz/converter_machine.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/pcx_rules.h"

namespace {

using kra::fuzz::DATA_START;
using kra::fuzz::LINE_BYTES;
using kra::fuzz::PLANE_BYTES;
static_assert(PLANE_BYTES == kra::AdapterModel::PLANE_BYTES);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > DATA_START + 350 * 4 * LINE_BYTES * 2) return 0;
  kra::fuzz::ReplaceFile((kra::fuzz::DriveFolder() / "PIC.PCX").c_str(), data, size);
  static kra::fuzz::ConverterMachine* m = new kra::fuzz::ConverterMachine();
  static kra::fuzz::PcxPicture expected;
  kra::fuzz::ReadByTheRules(data, size, expected);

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
