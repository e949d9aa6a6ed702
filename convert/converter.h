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

// The main flow: `command_tail` as DOS hands it (the characters after the program name).
// Returns the exit status (0); a fatal error ends the program inside the run time instead.
int KRACONV(Converter& c, const Text& command_tail);

// Draws the 16-colour PCX picture `picture_name` into the planes and sets the palette from it.
void PCXLOAD(Converter& c, const Text& picture_name);
// Saves the screen as `base_name` ".kra".
void KRASAVE(Converter& c, const Text& base_name);
// Shows `base_name` ".Kra"; blank flag 1 keeps the display black until the whole picture is in.
void KRALOAD(Converter& c, const Text& base_name, const int16_t& blank_flag);

}  // namespace kra
