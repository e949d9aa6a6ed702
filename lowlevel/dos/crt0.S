// SPDX-License-Identifier: MIT
// Start-up code of every .COM program. DOS enters at offset 100h with CS = DS = ES = SS = the
// PSP segment and the whole largest free memory block given to the program.
//
// 1. Make sure the processor is a 386 or later: the compiled code uses 32-bit operand and
//    address prefixes, which an 8086 or a 286 would execute as other instructions. This check
//    therefore uses 8086 instructions only.
// 2. Give back to DOS all memory above the program's own segment, so that the program can
//    have memory blocks of its own (int 21h AH=48h), and move the stack below __stack_top.
// 3. Clear the BSS, run any global constructors, call DosMain(command tail, length) and end
//    through int 21h AH=4Ch with the status that DosMain returns.

#include "lowlevel/dos/cpu_check.inc"

        .section .text.start, "ax"
        .code16
        .globl _start
_start:
        REQUIRE_386 .Lold_processor

        cld
        // ES = the PSP: keep the program's segment, up to the top of its stack.
        movw    $__program_paragraphs, %bx
        movb    $0x4A, %ah
        int     $0x21
        jc      .Lno_memory
        // The compiled code addresses the stack through ESP: its high word must be zero.
        cli
        movl    $__stack_top, %esp
        sti
        xorl    %ebp, %ebp

        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        .code16gcc
        movl    $__init_array_start, %esi
.Lconstructors:
        cmpl    $__init_array_end, %esi
        jae     .Lmain
        calll   *(%esi)
        addl    $4, %esi
        jmp     .Lconstructors
.Lmain:
        movzbl  0x80, %eax
        pushl   %eax
        pushl   $0x81
        calll   DosMain
        movb    $0x4C, %ah
        int     $0x21

        .code16
.Lno_memory:
        movw    $.Lno_memory_message, %dx
        jmp     .Lrefuse
.Lold_processor:
        movw    $.Lold_processor_message, %dx
.Lrefuse:
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4CFF, %ax
        int     $0x21

.Lold_processor_message:
        .ascii  "This program needs a 386 processor or later.\r\n$"
.Lno_memory_message:
        .ascii  "Not enough memory to run this program.\r\n$"
