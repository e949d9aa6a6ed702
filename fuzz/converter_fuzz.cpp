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

#include <bit>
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
  Machine() : free_paragraphs(FreeParagraphs()), open_handles(OpenHandles()) {}

  uint16_t FreeParagraphs() {
    uint16_t largest = 0;
    machine.dos().Allocate(0xFFFF, largest);
    return largest;
  }
  // The handles open in the converter's handle table (the standard ones).
  int OpenHandles() { return machine.dos().OpenHandleCount(); }

  uint16_t free_paragraphs;
  int open_handles;
};


// What a saved plane reads back as: the three mark values become their substitutes. The array
// is our own, of fixed size, so its accesses need no checks of their own; without them the
// loop runs a vector of words at a time, where the checked one took a tenth of each input's
// time.
__attribute__((no_sanitize("address", "undefined"))) void SubstituteMarks(
    uint16_t (&words)[PLANE_WORDS]) {
  for (uint16_t& word : words) word = Substituted(word);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 128 + 350 * 4 * 80 * 2) return 0;
  kra::fuzz::PutPicture(data, size);
  static Machine* m = new Machine();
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

    // Plane word i is plane bytes 2i (low) and 2i + 1 (high), as the words are held here.
    static_assert(std::endian::native == std::endian::little);
    for (int k = 0; k < 4; ++k) {
      memcpy(saved[k], adapter.Plane(k), 2 * PLANE_WORDS);
      SubstituteMarks(saved[k]);
    }
    uint8_t palette[17];
    for (int i = 0; i < 16; ++i) palette[i] = adapter.PaletteRegister(i);
    palette[16] = adapter.Overscan();

    screen.Clear();
    const int16_t blank = 1;
    kra::KRALOAD(c, kra::Text{sizeof base - 1, base}, blank);
    for (int k = 0; k < 4; ++k)
      if (memcmp(adapter.Plane(k), saved[k], 2 * PLANE_WORDS) != 0) abort();
    for (int i = 0; i < 16; ++i)
      if (adapter.PaletteRegister(i) != palette[i]) abort();
    if (adapter.Overscan() != palette[16]) abort();
  } catch (const kra::ProgramExit&) {
    // A readable picture gives the run time nothing to fail on.
    abort();
  }
  // Nothing left open or allocated for the next run.
  if (m->FreeParagraphs() != m->free_paragraphs || m->OpenHandles() != m->open_handles) abort();
  return 0;
}
