// SPDX-License-Identifier: MIT
// The int 16h hook of LATEKEY.COM: counts keyboard polls (AH = 01h or 11h) and, at the poll
// that brings the count to zero, stores Enter in the BIOS keyboard buffer, so that a wait that
// first drops the keys typed before it still ends.
        .section .text.LateKeyHook, "ax"
        .code16
        .globl LateKeyHook
LateKeyHook:
        cmpb    $0x01, %ah
        je      .Lpoll
        cmpb    $0x11, %ah
        jne     .Lchain
.Lpoll:
        cmpw    $0, %cs:latekey_polls
        je      .Lchain
        decw    %cs:latekey_polls
        jnz     .Lchain
        pushw   %ds
        pushw   %bx
        pushw   %ax
        movw    $0x40, %ax
        movw    %ax, %ds
        movw    0x1C, %bx               // buffer tail
        movw    $0x1C0D, (%bx)          // Enter: scan code 1Ch, ASCII 0Dh
        addw    $2, %bx
        cmpw    0x82, %bx               // end of the ring
        jb      .Lstored
        movw    0x80, %bx               // start of the ring
.Lstored:
        movw    %bx, 0x1C
        popw    %ax
        popw    %bx
        popw    %ds
.Lchain:
        ljmp    *%cs:latekey_old_vector

        .section .data.LateKeyHook, "aw"
        .globl latekey_old_vector, latekey_polls
        .balign 2
latekey_old_vector:
        .word   0, 0                    // offset, segment
latekey_polls:
        .word   0
