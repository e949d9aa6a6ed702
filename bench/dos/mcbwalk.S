# SPDX-License-Identifier: MIT
# MCBWALK.COM: lists the chain of memory control blocks, one line per block: its segment, its
# owner (0 = free), its size in paragraphs and the word at offset 2Ch of the block's data (a
# PSP's environment segment, when the block is a program's), four hexadecimal digits each,
# and its type letter (M, or Z for the last). Shows what a resident program keeps.
        .code16
        .text
        .globl _start
_start:
        movb    $0x52, %ah          # list of lists: the first MCB's segment is at ES:BX-2
        int     $0x21
        movw    %es:-2(%bx), %si
block:
        movw    %si, %es
        movw    %si, %ax
        call    hex4
        movw    %es:1, %ax          # owner PSP
        call    hex4
        movw    %es:3, %ax          # size in paragraphs
        call    hex4
        pushw   %es
        movw    %si, %ax
        incw    %ax
        movw    %ax, %es
        movw    %es:0x2C, %ax       # environment segment, if this is a PSP
        popw    %es
        call    hex4
        movb    %es:0, %dl          # 'M' or 'Z'
        movb    $0x02, %ah
        int     $0x21
        movb    $13, %dl
        int     $0x21
        movb    $10, %dl
        int     $0x21
        cmpb    $'M', %es:0
        jne     done
        addw    %es:3, %si
        incw    %si
        jmp     block
done:
        movw    $0x4C00, %ax
        int     $0x21

# Prints AX as four hexadecimal digits and a blank.
hex4:
        movw    %ax, %bx
        movw    $4, %cx
1:
        rolw    $4, %bx
        movb    %bl, %dl
        andb    $0x0F, %dl
        addb    $'0', %dl
        cmpb    $'9', %dl
        jbe     2f
        addb    $7, %dl
2:
        movb    $0x02, %ah
        int     $0x21
        loop    1b
        movb    $' ', %dl
        int     $0x21
        ret
