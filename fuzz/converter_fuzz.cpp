// SPDX-License-Identifier: MIT
// Arbitrary bytes as the converter's PCX picture, end to end through the converter's three
// routines: read by PCXLOAD into the adapter model, saved with KRASAVE and loaded back with
// KRALOAD, all on one machine that lives as long as the fuzzing run. (pcx_reader_fuzz checks
// the reader alone, at speed, against the reader's rules.) Whatever the picture
// holds, nothing may be touched outside the models' memory, no run-time error may end a run on
// a readable file, and the reloaded screen must be the saved one (the format's three reserved
// words come back as their substitutes).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec/format.h"
#include "fuzz/converter_machine.h"
#include "fuzz/fuzz_support.h"

namespace {

using kra::fuzz::Substituted;

constexpr uint16_t PLANE_WORDS = kra::EGA_PLANE_WORDS;

// One machine for the whole run, as one converter run has one: every input must leave it as it
// found it (its files closed, its memory blocks given back), which is checked after each.
struct Machine : kra::fuzz::ConverterMachine {
  Machine() : free_paragraphs(FreeParagraphs()), first_free_handle(FirstFreeHandle()) {}

  uint16_t FreeParagraphs() {
    uint16_t largest = 0;
    machine.dos().Allocate(0xFFFF, largest);
    return largest;
  }
  // The handle DOS gives the next file opened: the lowest free one.
  uint16_t FirstFreeHandle() {
    const kra::DosResult opened = machine.dos().Open("PIC.PCX", 0);
    if (opened.carry) abort();
    machine.dos().Close(opened.ax);
    return opened.ax;
  }

  uint16_t free_paragraphs;
  uint16_t first_free_handle;
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128 + 350 * 4 * 80 * 2) return 0;
  kra::fuzz::ReplaceFile((kra::fuzz::DriveFolder() / "PIC.PCX").c_str(), data, size);
  static Machine* m = [] {
    // The first input's picture is in place, so the machine can find which handle comes next.
    return new Machine();
  }();
  kra::Converter& c = m->converter;
  kra::HostScreen& screen = m->screen;
  kra::AdapterModel& adapter = m->machine.adapter();

  const char picture[] = "PIC.PCX";
  const char base[] = "PIC";
  static uint16_t saved[4][PLANE_WORDS];
  try {
    screen.GraphicsMode();
    screen.Clear();
    kra::PCXLOAD(c, kra::Text{sizeof picture - 1, picture});
    kra::KRASAVE(c, kra::Text{sizeof base - 1, base});

    for (int k = 0; k < 4; ++k) {
      const uint8_t* plane = adapter.Plane(k);
      for (uint16_t i = 0; i < PLANE_WORDS; ++i)
        saved[k][i] = Substituted(static_cast<uint16_t>(plane[2 * i] | plane[2 * i + 1] << 8));
    }
    uint8_t palette[17];
    for (int i = 0; i < 16; ++i) palette[i] = adapter.PaletteRegister(i);
    palette[16] = adapter.Overscan();

    screen.Clear();
    const int16_t blank = 1;
    kra::KRALOAD(c, kra::Text{sizeof base - 1, base}, blank);
    for (int k = 0; k < 4; ++k) {
      const uint8_t* plane = adapter.Plane(k);
      for (uint16_t i = 0; i < PLANE_WORDS; ++i)
        if (static_cast<uint16_t>(plane[2 * i] | plane[2 * i + 1] << 8) != saved[k][i]) abort();
    }
    for (int i = 0; i < 16; ++i)
      if (adapter.PaletteRegister(i) != palette[i]) abort();
    if (adapter.Overscan() != palette[16]) abort();
  } catch (const kra::ProgramExit&) {
    // A readable picture gives the run time nothing to fail on.
    abort();
  }
  // Nothing left open or allocated for the next run.
  if (m->FreeParagraphs() != m->free_paragraphs || m->FirstFreeHandle() != m->first_free_handle)
    abort();
  return 0;
}
