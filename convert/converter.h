// SPDX-License-Identifier: MIT
#pragma once
// KRACONV, the converter, and its three routines. All of them are portable: they reach files,
// memory and the BIOS only through the low-level library, the screen statements and the run
// time they are handed.
#include <stdint.h>

#include "convert/runtime.h"
#include "convert/screen.h"
#include "lowlevel/platform.h"

namespace kra {

struct Converter {
  Platform& platform;
  Screen& screen;
  Runtime& runtime;
};

// The longest command tail that DOS hands a program.
inline constexpr uint16_t COMMAND_TAIL_CHARS = 127;

// How the main flow ends, besides the fatal error report. The programs turn these into the
// exit status of their system.
enum KraconvEnd : int {
  KRACONV_DONE = 0,
  KRACONV_USAGE = 1,    // no base name, or one with a dot: the usage lines, nothing touched
  KRACONV_REFUSED = 2,  // a picture the reader cannot draw as it is: nothing drawn or written
};

// The main flow: `command_tail` as DOS hands it (the characters after the program name).
// A fatal error ends the program inside the run time instead of returning.
int KRACONV(Converter& c, const Text& command_tail);
// The main flow from the picture on, for a base name taken as it stands (no change of case).
int ConvertPicture(Converter& c, const Text& base_name);

// Draws the 16-colour PCX picture `picture_name` into the planes and sets the palette from it.
void PCXLOAD(Converter& c, const Text& picture_name);
// The same for the picture that the run time holds open as `picture_file`, from whatever
// position it is at; every file the run time holds is closed at the end.
void PCXLOAD(Converter& c, uint16_t picture_file);
// Saves the screen as `base_name` ".kra".
void KRASAVE(Converter& c, const Text& base_name);
// Shows `base_name` ".Kra"; blank flag 1 keeps the display black until the whole picture is in.
void KRALOAD(Converter& c, const Text& base_name, const int16_t& blank_flag);

}  // namespace kra
