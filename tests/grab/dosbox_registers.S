// SPDX-License-Identifier: MIT
// A foreground program for the grabbers' DOSBox tests that keeps values in every register a
// program of the 386 era may use (all eight 32-bit registers, ESP's upper half included, ES, FS,
// GS) and runs with the direction flag set. It writes REGREADY.TXT, then checks all of them,
// and a canary above its stack, again and again without any call, until Scroll Lock goes on;
// then it writes REGS.TXT: one byte, 0 when every check held, else the number of the first
// check that failed. It shows a blank mode 12h screen meanwhile: text screens are not captured.

        .code16
        .text
        .globl _start
_start:
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cli
        movw    %ax, %ss
        movl    $0xFFF0, %esp
        sti
        movl    $0xC0FFEE42, 0xFFF0
        movw    $0x0012, %ax
        int     $0x10
        pushw   $0x40
        popw    %es
        andb    $0xEF, %es:0x17                 // Scroll Lock off

        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $ready_name, %dx
        int     $0x21
        movw    %ax, %bx
        movb    $0x3E, %ah
        int     $0x21

        movl    $0x11223344, %eax
        movl    $0x55667788, %ebx
        movl    $0x99AABBCC, %ecx
        movl    $0xDDEEFF01, %edx
        movl    $0x2468ACE0, %esi
        movl    $0x13579BDF, %edi
        movl    $0x0F1E2D3C, %ebp
        orl     $0x5A5A0000, %esp
        pushw   $0x1234
        popw    %fs
        pushw   $0x5678
        popw    %gs
        std

1:      cmpl    $0x11223344, %eax
        jne     bad1
        cmpl    $0x55667788, %ebx
        jne     bad2
        cmpl    $0x99AABBCC, %ecx
        jne     bad3
        cmpl    $0xDDEEFF01, %edx
        jne     bad4
        cmpl    $0x2468ACE0, %esi
        jne     bad5
        cmpl    $0x13579BDF, %edi
        jne     bad6
        cmpl    $0x0F1E2D3C, %ebp
        jne     bad7
        cmpl    $0x5A5AFFF0, %esp
        jne     bad8
        movw    %fs, scratch
        cmpw    $0x1234, scratch
        jne     bad9
        movw    %gs, scratch
        cmpw    $0x5678, scratch
        jne     bad10
        movw    %es, scratch
        cmpw    $0x0040, scratch
        jne     bad11
        pushfw
        popw    scratch
        testw   $0x0400, scratch
        jz      bad12
        cmpl    $0xC0FFEE42, 0xFFF0
        jne     bad13
        testb   $0x10, %es:0x17
        jz      1b
        jmp     done

        .irp    n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13
bad\n:  movb    $\n, result
        jmp     done
        .endr

done:   cld
        movl    $0xFFF0, %esp
        movw    $0x0003, %ax
        int     $0x10
        movw    %cs, %ax
        movw    %ax, %es
        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $result_name, %dx
        int     $0x21
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $1, %cx
        movw    $result, %dx
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21

ready_name:     .asciz "REGREADY.TXT"
result_name:    .asciz "REGS.TXT"
result:         .byte 0
scratch:        .word 0

        .section .note.GNU-stack, "", @progbits
