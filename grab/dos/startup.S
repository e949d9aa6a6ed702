// SPDX-License-Identifier: MIT
// The grabber's start-up and the kernel operations that only the start-up calls. All of it is
// transient: it lies above the resident image, and going resident gives its memory back.

#include "lowlevel/dos/cpu_check.inc"

        .code16

        .section .text.start, "ax"
        .globl _start
_start:
        jmp     startUp                         // at 100h, where DOS enters a .COM program

        .section .transient.text, "ax"

startUp:
        REQUIRE_386 notA386

        // The main program runs on a stack of the start-up's own; the pop-up stack is a block
        // that the main program allocates with the buffers.
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movl    $__stack_top, %esp
        sti
        cld
        movw    %ax, ownPsp

        // Keep only the resident image. The start-up runs on in the free memory above it,
        // which the main program carves off at once as its plane buffer (main.cpp); nothing
        // writes there before that but DOS's block header, which falls in the 16 bytes that
        // the link leaves free at the start of the start-up's part.
        movb    $0x4A, %ah
        movw    $__resident_paragraphs, %bx
        int     $0x21

        xorl    %eax, %eax
        movl    %eax, %ebx
        movl    %eax, %ecx
        movl    %eax, %edx
        movl    %eax, %esi
        movl    %eax, %edi
        movl    %eax, %ebp
        calll   GrabberMain
        movb    $0x4C, %ah
        int     $0x21

notA386:
        movw    %cs, %ax
        movw    %ax, %ds
        movb    $0x40, %ah
        movw    $1, %bx
        movw    $notA386MessageEnd - notA386Message, %cx
        movw    $notA386Message, %dx
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21

notA386Message:
        .ascii  "This program needs a 386 or later processor.\r\n"
notA386MessageEnd:

// uint16_t FindResidentCopy(const Text& id): the data-group segment of a resident copy that
// carries this ID, or 0. A resident copy is marked by its ID with the first word inverted, so
// the search pattern is the marked form, and the scan stops below this copy's own segment.
        .globl FindResidentCopy
FindResidentCopy:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        push    %es
        movl    22(%esp), %ebx
        call    findResidentCore
        pop     %es
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        retl

// DS:BX = the ID's length-counted text. Returns AX; changes BX, CX, DX, SI, DI, ES.
findResidentCore:
        movw    0(%bx), %cx
        xorw    %ax, %ax
        jcxz    3f
        movw    4(%bx), %si
        cmpw    $0, residentFlag
        jne     1f
        notw    (%si)
1:      movb    $0x52, %ah
        int     $0x21
        movw    %es:-2(%bx), %dx                // the first memory control block
2:      incw    %dx
        movw    %ds, %ax
        cmpw    %ax, %dx
        jae     4f
        movw    %dx, %es
        push    %si
        push    %cx
        movw    %si, %di
        repe cmpsb
        pop     %cx
        pop     %si
        jne     2b
        movw    %dx, %ax
        jmp     5f
4:      xorw    %ax, %ax
5:      cmpw    $0, residentFlag
        jne     3f
        notw    (%si)
3:      ret

// void RegisterPopUp(const uint16_t& hotKey, const Text& id, void (*entry)()): hooks the
// eleven vectors and records the hot key and the pop-up routine. Outcome in errorCode:
// 0 hooked, 111 a resident copy with this ID exists, 112 this copy has registered before.
        .globl RegisterPopUp
RegisterPopUp:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        push    %es
        cmpw    $0xFFFF, old21+2
        je      1f
        movw    $112, errorCode
        jmp     3f
1:      movl    26(%esp), %ebx
        call    findResidentCore
        movw    $111, errorCode
        testw   %ax, %ax
        jnz     3f
        movl    22(%esp), %ebx
        movw    (%bx), %ax
        movb    %al, hotKeyScan
        movb    %ah, hotKeyShift
        movl    30(%esp), %eax
        movw    %ax, popUpEntry
        movw    %cs, popUpEntry+2
        movb    $0x34, %ah
        int     $0x21
        movw    %bx, inDosFlag
        movw    %es, inDosFlag+2
        movw    $hookTable, %si
2:      lodsb
        cmpb    $0xFF, %al
        je      4f
        movb    %al, %cl
        movb    $0x35, %ah
        int     $0x21
        lodsw
        movw    %ax, %di
        movw    %bx, 0(%di)
        movw    %es, 2(%di)
        lodsw
        movw    %ax, %dx
        movb    %cl, %al
        movb    $0x25, %ah
        int     $0x21
        jmp     2b
4:      movw    $0, errorCode
3:      pop     %es
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        retl

// The keyboard interrupt comes last, so that no hot key is taken before everything that
// serves it is in place.
hookTable:
        .byte   0x08
        .word   old08, int08
        .byte   0x10
        .word   old10, int10
        .byte   0x13
        .word   old13, int13
        .byte   0x14
        .word   old14, int14
        .byte   0x16
        .word   old16, int16
        .byte   0x17
        .word   old17, int17
        .byte   0x21
        .word   old21, int21
        .byte   0x25
        .word   old25, int25
        .byte   0x26
        .word   old26, int26
        .byte   0x28
        .word   old28, int28
        .byte   0x09
        .word   old09, int09
        .byte   0xFF

// [[noreturn]] void StayResident(const Text& id): marks this copy's ID, so that later starts
// find it, and ends the program keeping the resident image and every block it allocated.
        .globl StayResident
StayResident:
        movl    4(%esp), %ebx
        movw    4(%bx), %si
        notw    (%si)
        movw    $0xFFFF, residentFlag
        movb    exitCode, %al
        movb    $0x31, %ah
        movw    $__resident_paragraphs, %dx
        int     $0x21

        .section .note.GNU-stack, "", @progbits
