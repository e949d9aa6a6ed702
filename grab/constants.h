// SPDX-License-Identifier: MIT
#pragma once
// The two builds of the grabber differ only in this table: the EGA grabber saves 640x350
// screens with the attribute palette, the VGA grabber 640x480 screens with DAC registers 0-15.
#include <stdint.h>

#include "codec/format.h"

namespace kra {

struct GrabberConstants {
  // Banner line and resident mark: 45 bytes, the arrows being code page 437 AFh AFh / AEh AEh.
  const char* id;
  uint16_t id_length;
  const char* usage;
  uint16_t usage_length;
  const char* prefix;  // "KRA" / "KRO"
  uint16_t prefix_length;
  const char* extension;  // ".KRA" / ".kro"
  uint16_t extension_length;
  uint16_t plane_words;
  // Video BIOS colour read: AX = 1009h (palette registers and overscan into ES:DX), or
  // AX = 1017h (DAC registers: for each colour number the one that it shows).
  uint16_t colour_function;
  uint8_t beep_ticks;
};

// Ctrl (BIOS shift bit 04h) held with Enter (scan code 1Ch).
// Length of the ID string of either build.
inline constexpr uint16_t GRABBER_ID_CHARS = 45;
inline constexpr uint16_t GRABBER_HOT_KEY = 0x041C;
inline constexpr uint16_t BEEP_HERTZ = 440;
// A capture that could not be written sounds this lower, longer tone instead of the beep, so a
// failure never passes for success.
inline constexpr uint16_t FAILURE_HERTZ = 110;
inline constexpr uint8_t FAILURE_TICKS = 6;
// The palette buffer: 25 words, zero-filled once; the file takes its first 48 bytes.
inline constexpr uint16_t PALETTE_BUFFER_BYTES = 50;

// Text that only the start-up prints lies, in the DOS build, with the start-up code above the
// resident image (the ID string is copied into the resident ID variable first).
#if defined(KRA_DOS)
#define KRA_START_UP_TEXT __attribute__((section(".transient.rodata.table")))
#else
#define KRA_START_UP_TEXT
#endif

#define KRA_GRAB_ID_TAIL "   --   HotKey is \xAF\xAF CTRL/ENTER \xAE\xAE"

KRA_START_UP_TEXT inline constexpr char EGA_GRABBER_ID[] = "KRAGRAB 1.0" KRA_GRAB_ID_TAIL;
KRA_START_UP_TEXT inline constexpr char VGA_GRABBER_ID[] = "KROGRAB 1.1" KRA_GRAB_ID_TAIL;
KRA_START_UP_TEXT inline constexpr char EGA_GRABBER_USAGE[] =
    "When viewing a EGA 640x350 image hit CTRL/ENTER to save as KRAxx.KRA";
KRA_START_UP_TEXT inline constexpr char VGA_GRABBER_USAGE[] =
    "When viewing a VGA 640x480 image hit CTRL/ENTER to save as KROxx.KRO";

#undef KRA_GRAB_ID_TAIL

inline constexpr GrabberConstants EGA_GRABBER = {EGA_GRABBER_ID,
                                                 sizeof EGA_GRABBER_ID - 1,
                                                 EGA_GRABBER_USAGE,
                                                 sizeof EGA_GRABBER_USAGE - 1,
                                                 "KRA",
                                                 3,
                                                 ".KRA",
                                                 4,
                                                 EGA_PLANE_WORDS,
                                                 0x1009,
                                                 2};

inline constexpr GrabberConstants VGA_GRABBER = {VGA_GRABBER_ID,
                                                 sizeof VGA_GRABBER_ID - 1,
                                                 VGA_GRABBER_USAGE,
                                                 sizeof VGA_GRABBER_USAGE - 1,
                                                 "KRO",
                                                 3,
                                                 ".kro",
                                                 4,
                                                 VGA_PLANE_WORDS,
                                                 0x1017,
                                                 1};

static_assert(sizeof EGA_GRABBER_ID - 1 == GRABBER_ID_CHARS &&
              sizeof VGA_GRABBER_ID - 1 == GRABBER_ID_CHARS);

}  // namespace kra
