// SPDX-License-Identifier: MIT
#pragma once
// The entry point that the start-up code (crt0.S) calls, and what it leaves for the program.
#include <stdint.h>

// `tail` is the command tail as DOS hands it over at PSP offset 81h (`length` characters,
// then a carriage return); the result is the program's exit status (int 21h AH=4Ch, AL).
extern "C" uint8_t DosMain(const char* tail, uint16_t length);

// Ends of the program's segment as laid out by the linker script: the stack top is the end
// of everything the program keeps (`__program_paragraphs` paragraphs from the PSP).
extern "C" char __stack_top[];
extern "C" char __stack_bottom[];
