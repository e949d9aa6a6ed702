// SPDX-License-Identifier: MIT
#pragma once
// File names that the routines form from the base name: the base name and a four-character
// extension, in a buffer of the routine's own.
#include <stdint.h>

#include "convert/converter.h"

namespace kra {

// Room for the longest base name and its extension.
inline constexpr uint16_t NAME_BUFFER_CHARS = COMMAND_TAIL_CHARS + 4;

// Writes `base` followed by the four characters of `extension` into `buffer` and returns it as
// text. A base name too long for the buffer is cut; it is longer than DOS takes anyway.
inline Text WithExtension(const Text& base, const char* extension, char* buffer) {
  uint16_t n = base.length <= COMMAND_TAIL_CHARS ? base.length : COMMAND_TAIL_CHARS;
  for (uint16_t i = 0; i < n; ++i) buffer[i] = base.chars[i];
  for (uint16_t i = 0; i < 4; ++i) buffer[n + i] = extension[i];
  return Text{static_cast<uint16_t>(n + 4), buffer};
}

}  // namespace kra
