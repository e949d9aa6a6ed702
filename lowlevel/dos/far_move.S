// SPDX-License-Identifier: MIT
// void MoveFarBytes(FarAddress source, FarAddress destination, uint16_t count)
//
// Copies `count` bytes with the result of a copy one byte at a time in ascending order. Four
// bytes a step give that same result unless the destination starts inside the source above
// its first byte (a copy that spreads a pattern), and as long as neither offset passes FFFFh
// (a doubleword across it faults in real mode); otherwise the copy goes byte by byte.
// Called from compiled code: 32-bit return address and argument slots; ESI, EDI, DS and ES
// kept, the direction flag clear.

        .code16

        .section .text.MoveFarBytes, "ax"
        .globl MoveFarBytes
MoveFarBytes:
        pushl   %esi
        pushl   %edi
        push    %ds
        push    %es
        movzwl  16(%esp), %eax                  // source, as a linear address
        shll    $4, %eax
        movzwl  18(%esp), %esi
        addl    %esi, %eax
        movzwl  20(%esp), %edx                  // destination
        shll    $4, %edx
        movzwl  22(%esp), %edi
        addl    %edi, %edx
        movzwl  24(%esp), %ecx
        // Byte by byte when 0 < destination - source < count ...
        subl    %eax, %edx
        decl    %edx
        leal    -1(%ecx), %eax
        cmpl    %eax, %edx
        jb      1f
        // ... or when an offset would pass FFFFh.
        leal    (%esi,%ecx), %eax
        cmpl    $0x10000, %eax
        ja      1f
        leal    (%edi,%ecx), %eax
        cmpl    $0x10000, %eax
        ja      1f
        movw    %cx, %dx
        shrw    $2, %cx
        andw    $3, %dx
        jmp     2f
1:      xorw    %dx, %dx                        // no doublewords: CX bytes
        xchgw   %cx, %dx
2:      movw    20(%esp), %es
        movw    16(%esp), %ds
        rep movsl
        movw    %dx, %cx
        rep movsb
        pop     %es
        pop     %ds
        popl    %edi
        popl    %esi
        retl

        .section .note.GNU-stack, "", @progbits
