// SPDX-License-Identifier: MIT
// The plane encoder of the DOS build: the one-pass algorithm of EncodePlaneReference with its
// state held in registers and the previous word's kind held in which loop is running.
//
//   uint16_t EncodePlaneInRegisters(uint16_t plane_segment, uint16_t coded_segment, uint16_t n)
//
// The plane buffer is read through DS:SI, the stream written through ES:DI, CX counts the
// words left. Three loops stand for the three kinds of previous word:
//
//   literal   the previous word was neither 0000h nor FFFFh; both counters are 0
//   zeros     the previous word was 0000h; DX = zero words counted and not yet written
//   ones      the previous word was FFFFh; DX = FFFFh words counted and not yet written
//
// The literal loop looks at a word's high byte in place and moves the word on with movsw
// unless that byte is one that 0000h, FFFFh or a mark value has (00h, 27h, 3Eh, FFh), found
// with one bit test in a 256-bit table; only those words take the slower path. A run loop
// keeps where its scan began in BP and counts the run from SI when it ends; past its second
// word a run is scanned with repe scasw, one instruction a word. Mark values are replaced by
// their substitutes in the plane buffer too, so the buffer holds what a reader will see.
//
// Called from compiled code: 32-bit return address and argument slots, EBX, ESI, EDI, EBP,
// DS and ES kept, the direction flag clear.

        .code16

        .set ZERO_RUN_MARK, 16009
        .set ONES_RUN_MARK, 16008
        .set PLANE_END_MARK, 9999
        .set RUN_MARK_SUBSTITUTE, 16007
        .set PLANE_END_SUBSTITUTE, 9998

        .section .text.EncodePlaneInRegisters, "ax"
        .globl EncodePlaneInRegisters
EncodePlaneInRegisters:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        push    %ds
        push    %es
        movw    24(%esp), %ax                   // plane segment
        movw    28(%esp), %dx                   // coded segment
        movw    32(%esp), %cx                   // n
        movw    %ax, %ds
        movw    %dx, %es
        xorw    %si, %si
        xorw    %di, %di
        xorw    %bx, %bx                        // BH stays 0: BX indexes the high-byte table
        cld
        // Word 1 is compared with itself, so a plane starts as if after a literal: a first
        // 0000h or FFFFh opens its run with a count of 1, any other first word is sent.
        testw   %cx, %cx
        jz      endOfPlane

// --- previous word a literal ----------------------------------------------------------------
literalLoop:
        movb    1(%si), %bl                     // the high byte decides, before the word moves
        btw     %bx, %cs:specialHighBytes
        jc      literalSpecial
        movsw
        loop    literalLoop
        jmp     endOfPlane

literalSpecial:
        lodsw
        testw   %ax, %ax
        jz      literalThenZero
        cmpw    $0xFFFF, %ax
        je      literalThenOnes
        call    substitute
literalSend:
        stosw
        loop    literalLoop
        jmp     endOfPlane

literalThenZero:                                // counted, not written
        movw    $1, %dx
        decw    %cx
        jnz     zeroScan
        jmp     endOfPlane                      // an open zero run at the end is implied

literalThenOnes:
        movw    $1, %dx
        decw    %cx
        jnz     onesScan
        jmp     onesAtEnd

// --- previous word 0000h --------------------------------------------------------------------
// DX = zeros counted so far, CX > 0.
zeroScan:
        movw    %si, %bp
        lodsw
        testw   %ax, %ax
        loope   1f
        je      endOfPlane                      // zeros to the end: the end mark implies them
        jmp     zeroRunEnds
1:      xorw    %ax, %ax                        // a longer run: scanned with repe scasw
        call    scanRun
        je      endOfPlane
zeroRunEnds:
        // AX ends the run: DX + the words scanned but AX.
        subw    %si, %bp
        negw    %bp
        shrw    %bp
        decw    %bp
        addw    %bp, %dx
        movw    %ax, %bp
        xorw    %ax, %ax
        call    closeRun
        movw    %bp, %ax
        // The word that ends a run is sent even when it opens an FFFFh run; that run's
        // counter then starts at 0.
        xorw    %dx, %dx
        cmpw    $0xFFFF, %ax
        jne     closingLiteral
        stosw
        jcxz    endOfPlane
        jmp     onesScan

// --- previous word FFFFh --------------------------------------------------------------------
// DX = FFFFh words counted so far, CX > 0.
onesScan:
        movw    %si, %bp
        lodsw
        cmpw    $0xFFFF, %ax
        loope   1f
        je      onesToEnd
        jmp     onesRunEnds
1:      movw    $0xFFFF, %ax
        call    scanRun
        je      onesToEnd
onesRunEnds:
        subw    %si, %bp
        negw    %bp
        shrw    %bp
        decw    %bp
        addw    %bp, %dx
        movw    %ax, %bp
        movw    $0xFFFF, %ax
        call    closeRun
        movw    %bp, %ax
        xorw    %dx, %dx
        testw   %ax, %ax
        jnz     closingLiteral
        stosw                                   // a 0000h that opens a zero run
        jcxz    endOfPlane
        jmp     zeroScan

onesToEnd:                                      // every word scanned was FFFFh
        subw    %si, %bp
        negw    %bp
        shrw    %bp
        addw    %bp, %dx
onesAtEnd:
        // An open FFFFh run is written: the end mark would make it zeros.
        cmpw    $1, %dx
        jb      endOfPlane
        ja      1f
        movw    $0xFFFF, %ax
        stosw
        jmp     endOfPlane
1:      movw    $ONES_RUN_MARK, %ax
        stosw
        movw    %dx, %ax
        stosw
        jmp     endOfPlane

// A run's closing word that is neither 0000h nor FFFFh: sent, substituted when it is a mark
// value, and the literal loop goes on.
closingLiteral:
        movb    %ah, %bl
        btw     %bx, %cs:specialHighBytes
        jnc     1f
        call    substitute
1:      stosw
        jcxz    endOfPlane
        jmp     literalLoop

// --- the end --------------------------------------------------------------------------------
endOfPlane:
        movw    $PLANE_END_MARK, %ax
        movw    %ax, %es:(%di)
        movw    %di, %ax
        shrw    %ax
        incw    %ax                             // K: the stream's words, end mark included
        pop     %es
        pop     %ds
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        retl

// AX = a word read just before SI, neither 0000h nor FFFFh. A mark value becomes its
// substitute, in AX and in the plane buffer.
substitute:
        cmpw    $ZERO_RUN_MARK, %ax
        je      1f
        cmpw    $ONES_RUN_MARK, %ax
        je      1f
        cmpw    $PLANE_END_MARK, %ax
        jne     2f
        movw    $PLANE_END_SUBSTITUTE, %ax
        movw    %ax, -2(%si)
        ret
1:      movw    $RUN_MARK_SUBSTITUTE, %ax
        movw    %ax, -2(%si)
2:      ret

// Scans on over the words equal to AX, CX > 0 of them left: repe scasw, which needs the plane
// at ES:DI, so the two blocks change places for the scan. Returns with ZF set when every word
// to the plane's end was AX; otherwise AX = the word that ended the run, and SI and CX are
// past it, as after a lodsw.
scanRun:
        xchgw   %si, %di
        push    %ds
        push    %es
        pop     %ds
        pop     %es
        repe scasw
        xchgw   %si, %di
        push    %ds
        push    %es
        pop     %ds
        pop     %es
        movw    -2(%si), %ax
        ret

// Writes a run of DX words AX (0000h or FFFFh) that a word other than AX ends: its mark
// (AX + 16009 is 16009 for 0000h and 16008 for FFFFh) and count when it is longer than 2, or
// else its words as literals.
closeRun:
        cmpw    $2, %dx
        jbe     storeShortRun
        addw    $ZERO_RUN_MARK, %ax
        stosw
        movw    %dx, %ax
        stosw
        ret

// Stores DX (0, 1 or 2) copies of AX.
storeShortRun:
        testw   %dx, %dx
        jz      1f
        stosw
        cmpw    $1, %dx
        je      1f
        stosw
1:      ret

// One bit per high byte: set for 00h (0000h), 27h (270Fh), 3Eh (3E88h, 3E89h) and FFh (FFFFh).
specialHighBytes:
        .byte   0x01, 0, 0, 0, 0x80, 0, 0, 0x40
        .byte   0, 0, 0, 0, 0, 0, 0, 0
        .byte   0, 0, 0, 0, 0, 0, 0, 0
        .byte   0, 0, 0, 0, 0, 0, 0, 0x80

        .section .note.GNU-stack, "", @progbits
