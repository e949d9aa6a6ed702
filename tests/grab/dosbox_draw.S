// SPDX-License-Identifier: MIT
// A foreground graphics program for the grabbers' DOSBox tests: sets mode MODE (10h, 640x350,
// or 12h, 640x480), loads known colours, draws a known picture, writes D<mode>.TXT to say it
// is ready, waits for one key through the keyboard BIOS, records that key in K<mode>.BIN and
// goes back to text mode.
//
// The picture, one colour per 8-pixel byte column b (0-79) of line y:
//   y < 200:  (b + y / 8) mod 16     - byte-sized stripes, so every plane has literals
//   y >= 200: 15 for b < 40, else 0  - long runs of FFFFh and of 0000h words
// Colours: MODE 10h sets the 16 palette registers and the overscan register (AX = 1002h);
// MODE 12h sets DAC registers 0-15 (AX = 1012h). Built with ONE_REGISTER, it sets only palette
// register 1 to 3Fh (AX = 1000h); with DEFAULT_COLOURS it keeps the mode's own colours.

        .code16
        .text
        .globl _start
_start:
        movw    $MODE, %ax
        int     $0x10
#if defined(ONE_REGISTER)
        movw    $0x1000, %ax
        movw    $0x3F01, %bx
        int     $0x10
#elif defined(DEFAULT_COLOURS)
#elif MODE == 0x10
        movw    $0x1002, %ax
        movw    $palette, %dx
        int     $0x10
#else
        movw    $0x1012, %ax
        xorw    %bx, %bx
        movw    $16, %cx
        movw    $dac, %dx
        int     $0x10
#endif
        pushw   %ds
        pushw   $0xA000
        popw    %es
        xorw    %bp, %bp                        // plane
1:      movw    $0x3C4, %dx
        movb    $2, %al
        outb    %al, %dx
        incw    %dx
        movb    $1, %al
        movw    %bp, %cx
        shlb    %cl, %al
        outb    %al, %dx
        xorw    %di, %di
        xorw    %si, %si                        // line
2:      xorw    %bx, %bx                        // byte column
3:      cmpw    $200, %si
        jae     4f
        movw    %si, %ax
        shrw    $3, %ax
        addw    %bx, %ax
        andw    $15, %ax
        jmp     5f
4:      movw    $15, %ax
        cmpw    $40, %bx
        jb      5f
        xorw    %ax, %ax
5:      movw    %bp, %cx
        shrb    %cl, %al
        andb    $1, %al
        negb    %al                             // bit set: FFh, clear: 00h
        stosb
        incw    %bx
        cmpw    $80, %bx
        jb      3b
        incw    %si
        cmpw    $LINES, %si
        jb      2b
        incw    %bp
        cmpw    $4, %bp
        jb      1b
        movw    $0x3C5, %dx
        movb    $0x0F, %al
        outb    %al, %dx
        popw    %es

        movw    $ready_name, %dx                // ready: the picture stands
        call    create
        movb    $0x3E, %ah
        int     $0x21

        xorb    %ah, %ah                        // the key that ends the program
        int     $0x16
        movw    %ax, key
        movw    $key_name, %dx
        call    create
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $2, %cx
        movw    $key, %dx
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21

        movw    $0x0003, %ax
        int     $0x10
        movw    $0x4C00, %ax
        int     $0x21

create: movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        ret

#if MODE == 0x10
ready_name:     .asciz "D10.TXT"
key_name:       .asciz "K10.BIN"
palette:        .byte 0x00, 0x09, 0x12, 0x1B, 0x24, 0x2D, 0x36, 0x3F
                .byte 0x01, 0x0A, 0x13, 0x1C, 0x25, 0x2E, 0x37, 0x38, 0x05
#else
ready_name:     .asciz "D12.TXT"
key_name:       .asciz "K12.BIN"
dac:            .byte  0, 63,  5,   4, 59, 10,   8, 55, 15,  12, 51, 20
                .byte 16, 47, 25,  20, 43, 30,  24, 39, 35,  28, 35, 40
                .byte 32, 31, 45,  36, 27, 50,  40, 23, 55,  44, 19, 60
                .byte 48, 15,  1,  52, 11,  6,  56,  7, 11,  60,  3, 16
#endif
key:            .word 0

        .section .note.GNU-stack, "", @progbits
