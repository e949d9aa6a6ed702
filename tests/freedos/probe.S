// SPDX-License-Identifier: MIT
// PROBE.COM: the foreground program of the FreeDOS tests. It puts a known state on the machine,
// says READY over the serial port, waits in the way the command line asks while the test
// presses the hot key, and then reports whether everything it owns came back unchanged:
//
//   PROBE <screen> <wait> [ticks]
//     screen  E  mode 10h, 640x350, with palette registers of its own (AX = 1002h)
//             V  mode 12h, 640x480, the BIOS's default colours
//             C  only clear the text screen (mode 3) and report
//             M  only list DOS's memory blocks and open files, and report:
//                  MCB <block> <owner> <paragraphs> <name>   for each memory control block
//                  SFT <name> <references>                   for each open file
//     wait    8  DOS function 08h (input without echo): DOS issues int 28h while it waits
//             1  DOS function 01h (input with echo)
//             L  a loop that calls nothing (InDOS 0: only the timer tick can start a pop-up)
//             F  back-to-back file calls: BUSY.DAT written and read back, 4 KB a round
//             B n  DOS busy until n timer ticks after Ctrl goes down (see waitBusy), then a
//                loop that calls nothing
//     Each wait ends with the key x (the loops when a key is in the BIOS buffer).
//
//   RESULT <failed checks as " nn=value"> ok|bad key=kk rounds=rrrr
//
// Checks: 1-6 EBX ECX EDX ESI EDI EBP (not for F and B), 7 ESP, 8-12 DS ES FS GS SS, 13 direction
// flag, 14 a canary above the stack, 15 the current PSP, 16 the DTA, 17-18 the graphics
// controller's index and Read Map Select (all but 1, whose echo goes through the BIOS),
// 19 the picture in all four planes (from line 16 on for 1, whose echo draws a character at
// the top left), 20 the key, 21 a file call of F failed or read back wrong.
//
// The picture, one colour per 8-pixel byte column b (0-79) of line y:
//   y < 200:  (b + y / 8) mod 16     - byte-sized stripes, so every plane has literals
//   y >= 200: 15 for b < 40, else 0  - long runs of FFFFh and of 0000h words

        .code16
        .text
        .globl _start
_start:
        cld
        movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cli
        movw    %ax, %ss
        movl    $0xFFF0, %esp
        sti
        movl    $0xC0FFEE42, 0xFFF0
        movb    $0, failList

        movw    $0x81, %si
        call    nextArgument
        movb    %al, screen
        call    nextArgument
        movb    %al, waitKind
        call    nextNumber
        movw    %ax, busyTicks

        cmpb    $'C', screen
        jne     1f
        movw    $0x0003, %ax
        int     $0x10
        jmp     report
1:      cmpb    $'M', screen
        jne     1f
        call    listMemory
        jmp     report
1:      cmpb    $'E', screen
        jne     2f
        movw    $350, lines
        movw    $0x0010, %ax
        int     $0x10
        movw    $0x1002, %ax
        movw    $egaPalette, %dx
        int     $0x10
        call    draw
        jmp     3f
2:      cmpb    $'V', screen
        jne     4f
        movw    $480, lines
        movw    $0x0012, %ax
        int     $0x10
        call    draw
3:      movw    $0x3CE, %dx                     // Read Map Select 2, index left at 8
        movb    $4, %al
        outb    %al, %dx
        incw    %dx
        movb    $2, %al
        outb    %al, %dx
        jmp     5f
4:      movw    $0x4C01, %ax                    // no such screen
        int     $0x21
5:      movw    $0x3CE, %dx
        movb    $4, %al
        outb    %al, %dx
        incw    %dx
        inb     %dx, %al
        movb    %al, rmsSet
        decw    %dx
        movb    $8, %al
        outb    %al, %dx

        movb    $0x1A, %ah
        movw    $dta, %dx
        int     $0x21
        movb    $0x51, %ah
        int     $0x21
        movw    %bx, pspBefore
        cmpb    $'B', waitKind                  // says READY itself, once DOS is "busy"
        je      waitBusy
        movw    $readyText, %si
        call    serialText

        movb    waitKind, %al
        cmpb    $'L', %al
        je      waitLoop
        cmpb    $'F', %al
        je      waitFiles

// DOS character input: every register but AX holds a pattern across the call.
        movb    $0x08, %ah
        cmpb    $'1', %al
        jne     1f
        movb    $0x01, %ah
1:      pushw   $0x2345
        popw    %es
        call    loadPatterns
        int     $0x21
        call    storeRegisters
        movb    %cs:gotEax, %al                 // the key
        jmp     afterWait

// No call at all, with the direction flag set: only the timer tick can interrupt it.
waitLoop:
        pushw   $0x0040
        popw    %es
        call    loadPatterns
        std
1:      push    %ax
        movw    %es:0x1A, %ax                   // BIOS keyboard buffer head and tail
        cmpw    %es:0x1C, %ax
        pop     %ax
        je      1b
        call    storeRegisters
        cld
        xorb    %ah, %ah
        int     $0x16
        jmp     afterWait

// DOS busy outside its character functions, for the kernel's purposes: the InDOS byte raised
// while nothing calls DOS or the BIOS. The probe raises it before READY and keeps it raised
// until `busyTicks` timer ticks after the Ctrl key goes down (the BIOS's shift flags show the
// hot key's Ctrl, which the kernel passes on), lowers it, says LOWERED, and runs on with no
// call at all until a key.
waitBusy:
        movb    $0x34, %ah
        int     $0x21
        movw    %bx, inDosAt
        movw    %es, inDosAt+2
        incb    %es:(%bx)
        movw    %cs, %ax
        movw    %ax, %es
        movw    $readyText, %si
        call    serialText
        pushw   %es
        pushw   $0x0040
        popw    %es
1:      testb   $0x04, %es:0x17                 // Ctrl held
        jz      1b
        movw    %es:0x6C, %dx                   // BIOS tick count
1:      movw    %es:0x6C, %ax
        subw    %dx, %ax
        cmpw    busyTicks, %ax
        jb      1b
        popw    %es
        pushw   %es
        lesw    inDosAt, %bx
        decb    %es:(%bx)
        popw    %es
        movw    $loweredText, %si
        call    serialText
        call    takeBufferedKey
        movb    %al, gotEax
        call    storeRegisters
        movb    gotEax, %al
        jmp     afterWait

// Waits, without a call, for a key in the BIOS keyboard buffer and takes it from there
// (AL: its character), as the keyboard BIOS would but without its idle calls.
takeBufferedKey:
        pushw   %es
        pushw   %bx
        pushw   $0x0040
        popw    %es
1:      movw    %es:0x1A, %bx                   // head
        cmpw    %es:0x1C, %bx                   // tail
        je      1b
        movb    %es:(%bx), %al
        addw    $2, %bx
        cmpw    %es:0x82, %bx                   // end of the buffer
        jb      2f
        movw    %es:0x80, %bx                   // start of the buffer
2:      movw    %bx, %es:0x1A
        popw    %bx
        popw    %es
        ret

// Back-to-back file calls until a key is in the BIOS buffer.
waitFiles:
1:      movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $busyName, %dx
        int     $0x21
        jc      fileFailed
        movw    %ax, handle
        xorw    %bp, %bp                        // file offset
2:      call    fillBlock
        movb    $0x40, %ah
        movw    handle, %bx
        movw    $64, %cx
        movw    $block, %dx
        int     $0x21
        jc      fileFailed
        cmpw    $64, %ax
        jne     fileFailed
        addw    $64, %bp
        cmpw    $4096, %bp
        jb      2b
        movb    $0x3E, %ah
        movw    handle, %bx
        int     $0x21
        jc      fileFailed
        movw    $0x3D00, %ax
        movw    $busyName, %dx
        int     $0x21
        jc      fileFailed
        movw    %ax, handle
        xorw    %bp, %bp
3:      movb    $0x3F, %ah
        movw    handle, %bx
        movw    $64, %cx
        movw    $readBack, %dx
        int     $0x21
        jc      fileFailed
        cmpw    $64, %ax
        jne     fileFailed
        call    fillBlock
        movw    $block, %si
        movw    $readBack, %di
        movw    $32, %cx
        repe cmpsw
        jne     fileFailed
        addw    $64, %bp
        cmpw    $4096, %bp
        jb      3b
        movb    $0x3E, %ah
        movw    handle, %bx
        int     $0x21
        jc      fileFailed
        incw    rounds
        pushw   %es
        pushw   $0x0040
        popw    %es
        movw    %es:0x1A, %ax
        cmpw    %es:0x1C, %ax
        popw    %es
        je      1b
        jmp     4f
fileFailed:
        movb    $1, fileError
4:      call    storeRegisters
        xorb    %ah, %ah
        int     $0x16
        jmp     afterWait

// The 64 bytes of BUSY.DAT from offset BP in round `rounds`: byte o = o*13 + o/256 + round*7.
fillBlock:
        push    %ax
        push    %cx
        push    %di
        movw    $block, %di
        movw    %bp, %cx
1:      movw    %cx, %ax
        imulw   $13, %ax
        addb    %ch, %al
        push    %ax
        movw    rounds, %ax
        imulw   $7, %ax
        movb    %al, %ah
        pop     %dx
        addb    %ah, %dl
        movb    %dl, (%di)
        incw    %di
        incw    %cx
        movw    %cx, %ax
        subw    %bp, %ax
        cmpw    $64, %ax
        jb      1b
        pop     %di
        pop     %cx
        pop     %ax
        ret

loadPatterns:
        popw    patternReturn
        movb    $1, loaded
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
        jmpw    *%cs:patternReturn

// Everything as the wait left it, through CS: DS may be what is being checked.
storeRegisters:
        popw    %cs:patternReturn
        pushfw
        popw    %cs:gotFlags
        movl    %eax, %cs:gotEax
        movl    %ebx, %cs:gotRegs
        movl    %ecx, %cs:gotRegs+4
        movl    %edx, %cs:gotRegs+8
        movl    %esi, %cs:gotRegs+12
        movl    %edi, %cs:gotRegs+16
        movl    %ebp, %cs:gotRegs+20
        movl    %esp, %cs:gotEsp
        movw    %ds, %cs:gotSegs
        movw    %es, %cs:gotSegs+2
        movw    %fs, %cs:gotSegs+4
        movw    %gs, %cs:gotSegs+6
        movw    %ss, %cs:gotSegs+8
        movw    $0x3CE, %dx
        inb     %dx, %al
        movb    %al, %cs:gotGcIndex
        movb    $4, %al
        outb    %al, %dx
        incw    %dx
        inb     %dx, %al
        movb    %al, %cs:gotRms
        movw    %cs, %ax
        movw    %ax, %ds
        cli
        movw    %ax, %ss
        movl    $0xFFF0, %esp
        sti
        cld
        jmpw    *%cs:patternReturn

afterWait:
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        movb    %al, gotKey

        cmpb    $0, loaded
        je      1f
        movw    $1, %cx                         // 1-6: the general registers
        movw    $gotRegs, %si
        movw    $patterns, %di
2:      movl    (%si), %eax
        cmpl    (%di), %eax
        je      3f
        call    failed
3:      addw    $4, %si
        addw    $4, %di
        incw    %cx
        cmpw    $7, %cx
        jb      2b
        movl    gotEsp, %eax                    // 7: ESP, upper half included
        movw    $7, %cx
        cmpl    $0x5A5AFFF0, %eax
        je      1f
        call    failed
1:      cmpb    $0, loaded
        jne     1f
        movl    gotEsp, %eax
        movw    $7, %cx
        cmpl    $0xFFF0, %eax
        je      1f
        call    failed
1:      movw    %cs, wantSegs                   // 8-12: the segment registers
        movw    %cs, wantSegs+2
        movw    %cs, wantSegs+8
        cmpb    $0, loaded
        je      2f
        movw    $0x1234, wantSegs+4
        movw    $0x5678, wantSegs+6
        movw    $0x2345, wantSegs+2
        cmpb    $'L', waitKind
        jne     2f
        movw    $0x0040, wantSegs+2
2:      movw    $8, %cx
        movw    $gotSegs, %si
        movw    $wantSegs, %di
3:      movzwl  (%si), %eax
        cmpw    (%di), %ax
        je      4f
        cmpb    $0, loaded                      // F and B leave FS and GS as they came
        jne     5f
        cmpw    $10, %cx
        je      4f
        cmpw    $11, %cx
        je      4f
5:      call    failed
4:      addw    $2, %si
        addw    $2, %di
        incw    %cx
        cmpw    $13, %cx
        jb      3b
        movzwl  gotFlags, %eax                  // 13: the direction flag
        movw    $13, %cx
        movw    %ax, %dx
        andw    $0x0400, %dx
        cmpb    $'L', waitKind
        jne     1f
        xorw    $0x0400, %dx
1:      testw   %dx, %dx
        jz      1f
        call    failed
1:      movl    0xFFF0, %eax                    // 14: the canary above the stack
        movw    $14, %cx
        cmpl    $0xC0FFEE42, %eax
        je      1f
        call    failed
1:      movb    $0x51, %ah                      // 15: the current PSP
        int     $0x21
        movzwl  %bx, %eax
        movw    $15, %cx
        cmpw    pspBefore, %bx
        jne     2f
        movw    %cs, %dx
        cmpw    %dx, %bx
        je      1f
2:      call    failed
1:      pushw   %es                             // 16: the DTA
        movb    $0x2F, %ah
        int     $0x21
        movw    %es, %dx
        popw    %es
        movw    %dx, %ax
        shll    $16, %eax
        movw    %bx, %ax
        movw    $16, %cx
        cmpw    $dta, %bx
        jne     2f
        movw    %cs, %bx
        cmpw    %bx, %dx
        je      1f
2:      call    failed
1:      cmpb    $'1', waitKind                  // 17-18: the graphics controller
        je      1f
        movzbl  gotGcIndex, %eax
        movw    $17, %cx
        cmpb    $8, %al
        je      2f
        call    failed
2:      movzbl  gotRms, %eax
        movw    $18, %cx
        cmpb    rmsSet, %al
        je      1f
        call    failed
1:      call    checkScreen                     // 19
        movzbl  gotKey, %eax                    // 20: the key
        movw    $20, %cx
        cmpb    $'x', %al
        je      1f
        call    failed
1:      movzbl  fileError, %eax                 // 21
        movw    $21, %cx
        testb   %al, %al
        jz      1f
        call    failed
1:      movw    $0x0003, %ax
        int     $0x10

report:
        movw    $resultText, %si
        call    serialText
        movw    $failList, %si
        call    serialText
        movw    $okText, %si
        cmpb    $0, anyFailed
        je      1f
        movw    $badText, %si
1:      call    serialText
        movw    $keyText, %si
        call    serialText
        movb    gotKey, %al
        xorb    %ah, %ah
        call    serialHex
        movw    $roundsText, %si
        call    serialText
        movw    rounds, %ax
        call    serialHex
        movb    $'\n', %al
        call    serialByte
        movw    $0x4C00, %ax
        int     $0x21

// CX: the check's number, EAX: what was found; appended to the report as " nn=hhhhhhhh".
failed:
        push    %cx
        push    %di
        push    %eax
        movb    $1, anyFailed
        movw    failEnd, %di
        movb    $' ', (%di)
        movw    %cx, %ax
        aam                                     // AH tens, AL units
        addw    $0x3030, %ax
        movb    %ah, 1(%di)
        movb    %al, 2(%di)
        movb    $'=', 3(%di)
        addw    $4, %di
        pop     %eax
        push    %eax
        movw    $8, %cx
1:      roll    $4, %eax
        push    %eax
        andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $7, %al
2:      movb    %al, (%di)
        incw    %di
        pop     %eax
        loop    1b
        movb    $0, (%di)
        movw    %di, failEnd
        pop     %eax
        pop     %di
        pop     %cx
        ret

// 19: the four planes hold the picture.
checkScreen:
1:      pushw   $0xA000
        popw    %fs
        xorw    %bp, %bp                        // plane
2:      movw    $0x3CE, %dx
        movb    $4, %al
        outb    %al, %dx
        incw    %dx
        movw    %bp, %ax
        outb    %al, %dx
        xorw    %si, %si                        // line
        xorw    %di, %di
        cmpb    $'1', waitKind
        jne     3f
        movw    $16, %si
        movw    $16*80, %di
3:      xorw    %bx, %bx
4:      call    pictureByte
        cmpb    %fs:(%di), %al
        jne     8f
        incw    %di
        incw    %bx
        cmpw    $80, %bx
        jb      4b
        incw    %si
        cmpw    lines, %si
        jb      3b
        incw    %bp
        cmpw    $4, %bp
        jb      2b
        jmp     9f
8:      movw    %bp, %ax                        // plane, then offset
        shll    $16, %eax
        movw    %di, %ax
        movw    $19, %cx
        call    failed
9:      ret

// AL: the byte of plane BP at byte column BX of line SI.
pictureByte:
        push    %cx
        cmpw    $200, %si
        jae     1f
        movw    %si, %ax
        shrw    $3, %ax
        addw    %bx, %ax
        andw    $15, %ax
        jmp     2f
1:      movw    $15, %ax
        cmpw    $40, %bx
        jb      2f
        xorw    %ax, %ax
2:      movw    %bp, %cx
        shrb    %cl, %al
        andb    $1, %al
        negb    %al                             // bit set: FFh, clear: 00h
        pop     %cx
        ret

draw:
        pushw   %es
        pushw   $0xA000
        popw    %es
        xorw    %bp, %bp
1:      movw    $0x3C4, %dx                     // map mask: plane BP alone
        movb    $2, %al
        outb    %al, %dx
        incw    %dx
        movb    $1, %al
        movw    %bp, %cx
        shlb    %cl, %al
        outb    %al, %dx
        xorw    %di, %di
        xorw    %si, %si
2:      xorw    %bx, %bx
3:      call    pictureByte
        stosb
        incw    %bx
        cmpw    $80, %bx
        jb      3b
        incw    %si
        cmpw    lines, %si
        jb      2b
        incw    %bp
        cmpw    $4, %bp
        jb      1b
        movw    $0x3C5, %dx
        movb    $0x0F, %al
        outb    %al, %dx
        popw    %es
        ret

// The memory control blocks from the first (the word before the list of lists) to the one
// marked Z, and the system file table's entries in use (DOS 4 layout: blocks of a far link,
// a count and entries of 3Bh bytes, reference count at 00h, name at 20h).
listMemory:
        movb    $0x52, %ah
        int     $0x21
        pushw   %es
        pushw   %bx
        movw    %es:-2(%bx), %dx
1:      movw    %dx, %es
        movw    $mcbText, %si
        call    serialText
        movw    %dx, %ax
        call    serialHex
        movb    $' ', %al
        call    serialByte
        movw    %es:1, %ax
        call    serialHex
        movb    $' ', %al
        call    serialByte
        movw    %es:3, %ax
        call    serialHex
        movb    $' ', %al
        call    serialByte
        movw    $8, %di
        movw    $8, %cx
        call    serialPrintable
        movb    $'\n', %al
        call    serialByte
        cmpb    $'Z', %es:0
        je      2f
        addw    %es:3, %dx
        incw    %dx
        jmp     1b
2:      popw    %bx
        popw    %es
        lesw    %es:4(%bx), %bx                 // the first block of the file table
3:      cmpw    $0xFFFF, %bx
        je      6f
        movw    %es:4(%bx), %cx                 // entries in this block
        leaw    6(%bx), %di
4:      jcxz    5f
        cmpw    $0, %es:(%di)
        je      7f
        push    %cx
        push    %di
        movw    $sftText, %si
        call    serialText
        addw    $0x20, %di
        movw    $11, %cx
        call    serialPrintable
        movb    $' ', %al
        call    serialByte
        pop     %di
        movw    %es:(%di), %ax
        call    serialHex
        movb    $'\n', %al
        call    serialByte
        pop     %cx
7:      addw    $0x3B, %di
        decw    %cx
        jmp     4b
5:      lesw    %es:(%bx), %bx
        jmp     3b
6:      movw    %cs, %ax
        movw    %ax, %es
        ret

// CX bytes from ES:DI, each unprintable one as '.'.
serialPrintable:
1:      movb    %es:(%di), %al
        cmpb    $' ', %al
        jb      2f
        cmpb    $'~', %al
        jbe     3f
2:      movb    $'.', %al
3:      call    serialByte
        incw    %di
        loop    1b
        ret

// AX: the next argument as a decimal number (0 when there is none); SI moves past it.
nextNumber:
        push    %bx
        push    %dx
        xorw    %bx, %bx
1:      lodsb
        cmpb    $' ', %al
        je      1b
2:      subb    $'0', %al
        cmpb    $9, %al
        ja      3f
        movzbw  %al, %dx
        imulw   $10, %bx
        addw    %dx, %bx
        lodsb
        jmp     2b
3:      movw    %bx, %ax
        pop     %dx
        pop     %bx
        ret

// AL: the next argument's first character, upper case; SI moves past it.
nextArgument:
1:      lodsb
        cmpb    $' ', %al
        je      1b
        cmpb    $'\t', %al
        je      1b
        cmpb    $'a', %al
        jb      2f
        cmpb    $'z', %al
        ja      2f
        subb    $0x20, %al
2:      ret

#include "serial.inc"

readyText:      .asciz "READY\n"
loweredText:    .asciz "LOWERED\n"
mcbText:        .asciz "MCB "
sftText:        .asciz "SFT "
resultText:     .asciz "RESULT"
okText:         .asciz " ok"
badText:        .asciz " bad"
keyText:        .asciz " key="
roundsText:     .asciz " rounds="
busyName:       .asciz "BUSY.DAT"
// Palette registers 0-15 and the overscan register for mode 10h: every one moved from its
// default, so that a block read from anywhere else shows.
egaPalette:     .byte 0x00, 0x09, 0x12, 0x1B, 0x24, 0x2D, 0x36, 0x3F
                .byte 0x01, 0x0A, 0x13, 0x1C, 0x25, 0x2E, 0x37, 0x38, 0x05
        .balign 4
patterns:       .long 0x55667788, 0x99AABBCC, 0xDDEEFF01, 0x2468ACE0, 0x13579BDF, 0x0F1E2D3C
lines:          .word 0
rounds:         .word 0
busyTicks:      .word 0
inDosAt:        .long 0
loaded:         .byte 0
failEnd:        .word failList
screen:         .byte 0
waitKind:       .byte 0
fileError:      .byte 0
anyFailed:      .byte 0
gotKey:         .byte 0
rmsSet:         .byte 0
gotGcIndex:     .byte 0
gotRms:         .byte 0

        .bss
        .balign 4
gotEax:         .long 0
gotRegs:        .space 24
gotEsp:         .long 0
gotSegs:        .space 10
wantSegs:       .space 10
gotFlags:       .word 0
pspBefore:      .word 0
handle:         .word 0
patternReturn:  .word 0
dta:            .space 128
block:          .space 64
readBack:       .space 64
failList:       .space 400

        .section .note.GNU-stack, "", @progbits
