// SPDX-License-Identifier: MIT
// The int 16h hook of SNAPSHOT.COM. On the first keyboard poll (AH = 01h or 11h) after
// start-up or after a key was taken (AH = 00h or 10h), and only while the graphics mode 10h
// is on, it calls SnapshotScreen on the helper's own stack and segment; every call then goes
// on to the BIOS.
        .section .text.SnapshotHook, "ax"
        .code16
        .globl SnapshotHook
SnapshotHook:
        cmpb    $0x01, %ah
        je      .Lpoll
        cmpb    $0x11, %ah
        je      .Lpoll
        cmpb    $0x00, %ah
        je      .Ltake
        cmpb    $0x10, %ah
        jne     .Lchain
.Ltake:
        movb    $1, %cs:snapshot_armed
        jmp     .Lchain
.Lpoll:
        cmpb    $0, %cs:snapshot_armed
        je      .Lchain
        pushw   %ds
        pushw   %ax
        movw    $0x40, %ax
        movw    %ax, %ds
        cmpb    $0x10, 0x49             // BIOS video mode
        popw    %ax
        popw    %ds
        jne     .Lchain
        movb    $0, %cs:snapshot_armed

        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %ss, %cs:saved_ss
        movl    %esp, %cs:saved_esp
        movw    %cs, %ax
        movw    %ax, %ss
        movl    $__stack_top, %esp
        movw    %ax, %ds
        movw    %ax, %es
        cld
        sti
        calll   SnapshotScreen
        cli
        movw    %cs:saved_ss, %ss
        movl    %cs:saved_esp, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
.Lchain:
        ljmp    *%cs:snapshot_old_vector

        .section .data.SnapshotHook, "aw"
        .globl snapshot_old_vector
        .balign 2
snapshot_old_vector:
        .word   0, 0                    // offset, segment
saved_esp:
        .long   0
saved_ss:
        .word   0
snapshot_armed:
        .byte   1
