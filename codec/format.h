// SPDX-License-Identifier: MIT
#pragma once
// The image file: one whole screen of a 16-colour planar display mode, 640 pixels wide.
//
// Two variants share one layout and differ only in screen height, palette block content and
// file-name extension (the variant is not recorded in the file; it follows from the name):
//   EGA variant, ".KRA": 640x350, planes of 14000 words, palette block = the 16 attribute
//     controller palette registers and the overscan register (what int 10h AX=1009h stores),
//     bytes 17 to 47 zero.
//   VGA variant, ".KRO": 640x480, planes of 19200 words, palette block = DAC colour registers 0
//     to 15, three bytes each (red, green, blue, 0 to 63; what int 10h AX=1017h stores).
//
// Layout, with nothing between the parts and nothing after them:
//   offset 0      48 bytes   palette block
//   offset 48     2*K0 bytes plane stream of plane 0 (K0 words, end mark included)
//   ...           2*K1, 2*K2, 2*K3 bytes: the streams of planes 1, 2 and 3
// There is no signature, version, size or count field. Every word is 16 bits, low byte first.
//
// A plane is bit plane k of display memory from offset 0, taken as N words: word j (counted
// from 1) holds plane byte 2j-2 as its low byte and 2j-1 as its high byte, so a literal's two
// file bytes stand in display-memory order. Each byte is eight pixels, the leftmost in bit 7.
//
// A plane stream gives the plane's words in order from word 1. Each stream word is one of:
//   ZERO_RUN_MARK, count n   the plane continues with n words 0000h
//   ONES_RUN_MARK, count n   the plane continues with n words FFFFh
//   PLANE_END_MARK           end of the plane; every word not yet given is 0000h
//   any other value          a literal: the plane continues with that word
// A count is only a number, whatever its value: a count equal to a mark neither ends the
// plane nor starts a run. The end mark is the only way to find where a stream ends.
//
// What every writer keeps:
//   - No literal equals a mark: the plane words 16009 and 16008 are written as
//     RUN_MARK_SUBSTITUTE, 9999 as PLANE_END_SUBSTITUTE, so those three values do not survive
//     a save and load.
//   - The words a stream gives never add up to more than N; trailing zeros are given only as
//     the one zero that may close an FFFFh run just before them.
//   - Runs are marked from a length of 3 inside the plane (2 for an FFFFh run that reaches the
//     plane's end); the word that closes a run is always a literal. A reader accepts any
//     count, 0 included.
//   - A stream has 1 to N + 1 words, so a file is 56 to 112056 bytes (EGA) or 153656 (VGA).
#include <stdint.h>

namespace kra {

// The palette block that opens every file; the plane streams follow it directly.
inline constexpr uint16_t PALETTE_BLOCK_BYTES = 48;
// Palette bytes that the EGA variant fills (16 palette registers and overscan); the rest is 0.
inline constexpr uint16_t EGA_PALETTE_BYTES = 17;

// Words in one plane: 80 bytes a line, 350 lines (EGA) or 480 lines (VGA).
inline constexpr uint16_t EGA_PLANE_WORDS = 14000;
inline constexpr uint16_t VGA_PLANE_WORDS = 19200;

// The next word is a count n; the plane continues with n words 0000h.
inline constexpr uint16_t ZERO_RUN_MARK = 16009;  // 3E89h
// The next word is a count n; the plane continues with n words FFFFh.
inline constexpr uint16_t ONES_RUN_MARK = 16008;  // 3E88h
// Ends a plane's stream; the plane words not yet given are 0000h.
inline constexpr uint16_t PLANE_END_MARK = 9999;  // 270Fh
// What a plane word equal to either run mark is written as, so that no literal reads as a
// mark. It is itself an ordinary literal, so the reader gives back 16007 for all three.
inline constexpr uint16_t RUN_MARK_SUBSTITUTE = 16007;  // 3E87h
// What a plane word equal to the end mark is written as; an ordinary literal too.
inline constexpr uint16_t PLANE_END_SUBSTITUTE = 9998;  // 270Eh

// The reader takes the streams in chunks of this size, so a run mark and its count may lie in
// different chunks.
inline constexpr uint16_t READ_CHUNK_BYTES = 16384;
inline constexpr uint16_t READ_CHUNK_WORDS = READ_CHUNK_BYTES / 2;

// The longest stream of a plane: every plane word gives at most one stream word, and the end
// mark is the one extra. A coded buffer has room for this many words.
inline constexpr uint16_t EGA_MAX_STREAM_WORDS = EGA_PLANE_WORDS + 1;
inline constexpr uint16_t VGA_MAX_STREAM_WORDS = VGA_PLANE_WORDS + 1;

// The palette block and four end marks: a screen whose planes are all zero.
inline constexpr uint32_t MIN_FILE_BYTES = PALETTE_BLOCK_BYTES + 4 * 2;
// The palette block and four streams of the longest kind.
inline constexpr uint32_t EGA_MAX_FILE_BYTES =
    PALETTE_BLOCK_BYTES + 4 * 2 * uint32_t{EGA_MAX_STREAM_WORDS};
inline constexpr uint32_t VGA_MAX_FILE_BYTES =
    PALETTE_BLOCK_BYTES + 4 * 2 * uint32_t{VGA_MAX_STREAM_WORDS};
static_assert(EGA_MAX_FILE_BYTES == 112056 && VGA_MAX_FILE_BYTES == 153656);

}  // namespace kra
