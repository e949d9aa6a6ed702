// SPDX-License-Identifier: MIT
#pragma once
// The resident kernel's operations, written in assembly (kernel.S, startup.S), as the
// grabber's compiled code calls them.
#include <stdint.h>

#include "lowlevel/types.h"

extern "C" {

// The data-group segment of a resident copy that carries the same ID, or 0.
uint16_t FindResidentCopy(const kra::Text& id);
// Hooks the kernel's handlers and records the hot key and the pop-up routine; the outcome is
// left in errorCode (0, 111 or 112).
void RegisterPopUp(const uint16_t& hot_key, const kra::Text& id, void (*entry)());
[[noreturn]] void StayResident(const kra::Text& id);
// The pop-up routine's last call: resumes the interrupted program.
[[noreturn]] void EndPopUp();
// Issues interrupt `number` (low byte) with the record's registers; the record gets them back
// as the interrupt left them.
void CallInterrupt(const uint16_t& number, kra::InterruptRegisters& regs);

extern uint16_t errorCode;
// Timer ticks that the speaker has yet to sound, plus one: the timer handler gates it on at
// the next tick and off when this reaches 0.
extern volatile uint8_t toneTicks;
// The palette registers and overscan as the programs last set them through the video BIOS.
extern uint8_t paletteShadow[17];
// The stack pointer with which every pop-up starts (in the program's segment).
extern uint16_t popUpStackTop;
}
