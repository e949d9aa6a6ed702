// SPDX-License-Identifier: MIT
// WATCH.COM: a resident observer for the FreeDOS tests, loaded after the grabbers so that its
// hooks sit in front of theirs. It tells the test over the serial port, as it happens, each
// time a pop-up switches the current process (DOS function 50h issued from inside a timer tick
// or a DOS idle call) and each file that is created:
//
//   P <new PSP> <timer depth><idle depth> <InDOS at the tick>
//   C <file name>
//
// The depths say which trigger the pop-up runs in (1 0: the timer tick, 0 1: DOS idle); the
// InDOS byte is read when the outermost tick came in, before any handler behind this one ran,
// so it is what the grabber's timer handler saw. Every call is passed on untouched: the DOS
// hook jumps to the previous handler with the caller's frame.

        .code16
        .text
        .globl _start
_start: jmp     install

#include "serial.inc"

old08:          .long 0
old21:          .long 0
old28:          .long 0
inDos:          .long 0
depth08:        .byte 0                         // depth08 and depth28 are read as one word
depth28:        .byte 0
tickInDos:      .byte 0
pspText:        .asciz "P "
createText:     .asciz "C "

timer:
        cmpb    $0, %cs:depth08
        jne     1f
        push    %ds
        push    %bx
        ldsw    %cs:inDos, %bx
        movb    (%bx), %bl
        movb    %bl, %cs:tickInDos
        pop     %bx
        pop     %ds
1:      incb    %cs:depth08
        pushfw
        lcall   *%cs:old08
        decb    %cs:depth08
        iret

idle:
        incb    %cs:depth28
        pushfw
        lcall   *%cs:old28
        decb    %cs:depth28
        iret

dos:
        cmpb    $0x50, %ah
        je      setPsp
        cmpb    $0x3C, %ah
        je      create
chain:  ljmp    *%cs:old21

setPsp:
        cmpw    $0, %cs:depth08
        je      chain
        push    %ax
        push    %si
        movw    $pspText, %si
        call    serialText
        movw    %bx, %ax
        call    serialHex
        movb    $' ', %al
        call    serialByte
        movb    %cs:depth08, %al
        addb    $'0', %al
        call    serialByte
        movb    %cs:depth28, %al
        addb    $'0', %al
        call    serialByte
        movb    $' ', %al
        call    serialByte
        movb    %cs:tickInDos, %al
        xorb    %ah, %ah
        call    serialHex
        movb    $'\n', %al
        call    serialByte
        pop     %si
        pop     %ax
        jmp     chain

create:
        push    %ax
        push    %cx
        push    %si
        movw    $createText, %si
        call    serialText
        movw    %dx, %si
        movw    $80, %cx
1:      movb    (%si), %al
        testb   %al, %al
        jz      2f
        call    serialByte
        incw    %si
        loop    1b
2:      movb    $'\n', %al
        call    serialByte
        pop     %si
        pop     %cx
        pop     %ax
        jmp     chain

install:
        movw    $0x3508, %ax
        int     $0x21
        movw    %bx, old08
        movw    %es, old08+2
        movw    $0x3528, %ax
        int     $0x21
        movw    %bx, old28
        movw    %es, old28+2
        movw    $0x3521, %ax
        int     $0x21
        movw    %bx, old21
        movw    %es, old21+2
        movb    $0x34, %ah
        int     $0x21
        movw    %bx, inDos
        movw    %es, inDos+2
        movw    $0x2508, %ax
        movw    $timer, %dx
        int     $0x21
        movw    $0x2528, %ax
        movw    $idle, %dx
        int     $0x21
        movw    $0x2521, %ax
        movw    $dos, %dx
        int     $0x21
        movw    $readyText, %si
        call    serialText
        movw    $install, %dx                   // everything before install stays resident
        addw    $15, %dx
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

readyText:      .asciz "WATCH\n"

        .section .note.GNU-stack, "", @progbits
