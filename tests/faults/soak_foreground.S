// SPDX-License-Identifier: MIT
// SOAK.COM: a foreground program that watches itself while a resident grabber captures it.
//
// It sets video mode MODE (10h or 12h), draws a known picture of LINES lines, writes READY.TXT
// (READY2.TXT when started with any command tail) and then spins in a loop that checks, on
// every pass, that its registers hold what it put in them: EBX, ECX, ESI, EDI, EBP in full,
// the high halves of EAX and EDX (their low halves are its scratch), DS, ES, FS, GS, SS, SP,
// the direction flag clear and the interrupt flag set.
// Each pass also reads the time, in 1/256 timer ticks: the BIOS tick count and the timer's
// own counter, which the program runs in mode 2 (counting down once per tick) while it spins.
// A pass that finds the time a thirty-second of a tick or more on from the last one has been frozen,
// so a capture ran (an interrupt handler takes a small fraction of that): the gap is recorded,
// in 1/256 ticks, and the program checks the 64 words of its stack above SP and the four
// planes of its screen (setting the read map select itself: an EGA capture leaves it at
// plane 3, as it may).
//
// A key in the BIOS keyboard buffer ends the loop: the program goes back to text mode, takes the
// key and appends one line to SOAK.TXT, every number four hexadecimal digits:
//   CAPTURES n REGS r STACK s SCREEN c GAPS g1 g2 ... (at most 64 gaps)
//
// The picture, plane k (0-3), byte o of line y (o = 80 y + x): when bit k + 2 of y is clear the
// byte is 00h for even k and FFh for odd k (long runs); otherwise it is
// (o * (2k + 3) + y) mod 256 (literals).

        .code16
        .text
        .globl _start

#define C_EBX 0x1B2B3B4B
#define C_ECX 0x1C2C3C4C
#define C_ESI 0x15253545
#define C_EDI 0x1D2D3D4D
#define C_EBP 0x1E2E3E4E
#define C_HIGH 0xA5A5
#define C_FS 0x1234
#define C_GS 0x5678
#define BIOS_DATA 0x0040
#define TICKS 0x6C
#define KEY_HEAD 0x1A
#define KEY_TAIL 0x1C
#define CANARY_WORDS 64
// A thirty-second of a tick (about 1.7 ms), in 1/256 ticks.
#define FROZEN 8

_start:
        movw    $MODE, %ax
        int     $0x10
        call    draw
        movw    $expected, %di
        call    checksum_screen

        movb    $0x34, %al                  // timer 0: mode 2, the same 18.2 Hz
        outb    %al, $0x43
        xorb    %al, %al
        outb    %al, $0x40
        outb    %al, $0x40
        pushw   $BIOS_DATA                  // the tick that was due in the old mode comes
        popw    %es                         // in unevenly: time from two ticks later on
        movb    %es:TICKS, %al
2:      cmpb    %es:TICKS, %al
        je      2b
        movb    %es:TICKS, %al
3:      cmpb    %es:TICKS, %al
        je      3b
        pushw   %ds
        popw    %es

        movw    $ready_name, %dx            // READY.TXT: the test may start pressing keys;
        cmpb    $0, 0x80                    // READY2.TXT for a run with a command tail
        je      0f
        movw    $ready2_name, %dx
0:
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      1f
        movw    %ax, %bx
        movb    $0x3E, %ah
        int     $0x21
1:
        // The stack words above the loop's SP: a known pattern that nothing may change.
        movw    $CANARY_WORDS, %cx
        movw    $0xC0DE, %ax
2:      pushw   %ax
        addw    $0x0101, %ax
        loop    2b
        movw    %sp, saved_sp

        call    load_constants
        call    now
        movw    %ax, last_tick

pass:
        cmpl    $C_EBX, %ebx
        jne     bad_regs
        cmpl    $C_ECX, %ecx
        jne     bad_regs
        cmpl    $C_ESI, %esi
        jne     bad_regs
        cmpl    $C_EDI, %edi
        jne     bad_regs
        cmpl    $C_EBP, %ebp
        jne     bad_regs
        rorl    $16, %eax
        cmpw    $C_HIGH, %ax
        jne     bad_regs_rol_eax
        rorl    $16, %eax
        rorl    $16, %edx
        cmpw    $C_HIGH, %dx
        jne     bad_regs_rol_edx
        rorl    $16, %edx
        movw    %ds, %ax
        movw    %cs, %dx
        cmpw    %ax, %dx
        jne     bad_regs
        movw    %ss, %ax
        cmpw    %ax, %dx
        jne     bad_regs
        movw    %es, %ax
        cmpw    $BIOS_DATA, %ax
        jne     bad_regs
        movw    %fs, %ax
        cmpw    $C_FS, %ax
        jne     bad_regs
        movw    %gs, %ax
        cmpw    $C_GS, %ax
        jne     bad_regs
        cmpw    saved_sp, %sp
        jne     bad_regs
        pushfw
        popw    %ax
        testw   $0x0400, %ax                // direction flag
        jnz     bad_regs
        testw   $0x0200, %ax                // interrupt flag
        jz      bad_regs

ticks:  call    now
        movw    %ax, %dx
        subw    last_tick, %dx
        js      1f                          // a tick due while the counter was read: the
        movw    %ax, last_tick              // time looks a step back, and is not taken
        cmpw    $FROZEN, %dx
        jge     frozen
1:
        movw    %es:KEY_HEAD, %ax
        cmpw    %es:KEY_TAIL, %ax
        jne     finish
        jmp     pass

bad_regs_rol_eax:
        rorl    $16, %eax
        jmp     bad_regs
bad_regs_rol_edx:
        rorl    $16, %edx
bad_regs:
        incw    reg_errors
        movw    saved_sp, %sp
        sti
        cld
        call    load_constants
        jmp     ticks

frozen:
        incw    captures
        movw    gap_count, %bx
        cmpw    $64, %bx
        jae     1f
        shlw    $1, %bx
        movw    %dx, gaps(%bx)
        incw    gap_count
1:
        // The stack pattern above SP.
        movw    saved_sp, %si
        movw    $CANARY_WORDS, %cx
        movw    $((0xC0DE + (CANARY_WORDS - 1) * 0x0101) & 0xFFFF), %ax
2:      cmpw    %ss:(%si), %ax
        je      3f
        incw    stack_errors
        jmp     4f
3:      addw    $2, %si
        subw    $0x0101, %ax
        loop    2b
4:
        movw    $seen, %di
        call    checksum_screen
        movw    $seen, %si
        movw    $expected, %di
        movw    $8, %cx
        pushw   %ds
        popw    %es
        repe cmpsw
        je      5f
        incw    screen_errors
5:
        call    load_constants
        call    now                         // the checks' own time is no capture
        movw    %ax, last_tick
        jmp     pass

// AX := the time in 1/256 ticks (modulo 256 ticks): the tick count's low byte, then how far
// the timer has counted down from its reload value. Changes nothing else.
now:    cli
        movb    $0x00, %al                  // latch timer 0
        outb    %al, $0x43
        inb     $0x40, %al
        inb     $0x40, %al
        notb    %al
        movb    %es:TICKS, %ah
        sti
        ret

finish:
        movb    $0x36, %al                  // timer 0 back to the BIOS's mode 3
        outb    %al, $0x43
        xorb    %al, %al
        outb    %al, $0x40
        outb    %al, $0x40
        movw    $0x0003, %ax
        int     $0x10
        xorb    %ah, %ah
        int     $0x16
        pushw   %cs
        popw    %es
        call    append_report
        movw    $0x4C00, %ax
        int     $0x21

// The registers that the loop checks, with their values; ES is the BIOS data segment.
load_constants:
        movl    $C_EBX, %ebx
        movl    $C_ECX, %ecx
        movl    $C_ESI, %esi
        movl    $C_EDI, %edi
        movl    $C_EBP, %ebp
        movl    $(C_HIGH << 16), %eax
        movl    $(C_HIGH << 16), %edx
        movw    $BIOS_DATA, %ax
        movw    %ax, %es
        movw    $C_FS, %ax
        movw    %ax, %fs
        movw    $C_GS, %ax
        movw    %ax, %gs
        xorw    %ax, %ax
        xorw    %dx, %dx
        ret

// Draws the picture through the map mask, one plane at a time.
draw:
        pushw   $0xA000
        popw    %es
        xorw    %bp, %bp                    // plane k
1:      movw    $0x3C4, %dx
        movb    $2, %al
        outb    %al, %dx
        incw    %dx
        movb    $1, %al
        movw    %bp, %cx
        shlb    %cl, %al
        outb    %al, %dx
        xorw    %di, %di                    // offset o
        xorw    %si, %si                    // line y
2:      movw    $80, %bx
3:      movw    %bp, %cx
        addb    $2, %cl
        movw    %si, %ax
        shrw    %cl, %ax
        testw   $1, %ax
        jnz     4f
        movw    %bp, %ax                    // runs: 00h for even planes, FFh for odd ones
        andb    $1, %al
        negb    %al
        jmp     5f
4:      movw    %bp, %ax                    // literals: o * (2k + 3) + y
        shlw    $1, %ax
        addw    $3, %ax
        mulw    %di
        addw    %si, %ax
5:      stosb
        decw    %bx
        jnz     3b
        incw    %si
        cmpw    $LINES, %si
        jb      2b
        incw    %bp
        cmpw    $4, %bp
        jb      1b
        pushw   %ds
        popw    %es
        ret

// Two 16-bit sums (of the bytes, and of the running sums) of each plane, read with the read
// map select set here, into the 8 words at DI.
checksum_screen:
        pushw   %ds
        xorw    %bp, %bp
1:      movw    $0x3CE, %dx
        movb    $4, %al
        outb    %al, %dx
        incw    %dx
        movw    %bp, %ax
        outb    %al, %dx
        pushw   $0xA000
        popw    %ds
        xorw    %si, %si
        xorw    %bx, %bx                    // sum of bytes
        xorw    %dx, %dx                    // sum of sums
        movw    $LINES * 80, %cx
        xorb    %ah, %ah
2:      lodsb
        addw    %ax, %bx
        addw    %bx, %dx
        loop    2b
        popw    %ds
        pushw   %ds
        movw    %bx, (%di)
        movw    %dx, 2(%di)
        addw    $4, %di
        incw    %bp
        cmpw    $4, %bp
        jb      1b
        popw    %ds
        ret

// Appends the report line to SOAK.TXT (made if missing).
append_report:
        movw    $line, %di
        movw    $t_captures, %si
        call    copy_text
        movw    captures, %ax
        call    hex_word
        movw    $t_regs, %si
        call    copy_text
        movw    reg_errors, %ax
        call    hex_word
        movw    $t_stack, %si
        call    copy_text
        movw    stack_errors, %ax
        call    hex_word
        movw    $t_screen, %si
        call    copy_text
        movw    screen_errors, %ax
        call    hex_word
        movw    $t_gaps, %si
        call    copy_text
        xorw    %bx, %bx
1:      cmpw    gap_count, %bx
        jae     2f
        movb    $' ', %al
        stosb
        pushw   %bx
        shlw    $1, %bx
        movw    gaps(%bx), %ax
        popw    %bx
        call    hex_word
        incw    %bx
        jmp     1b
2:      movw    $0x0A0D, %ax
        stosw
        movw    %di, %cx
        subw    $line, %cx
        pushw   %cx

        movw    $0x3D02, %ax
        movw    $report_name, %dx
        int     $0x21
        jnc     3f
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      4f
3:      movw    %ax, %bx
        movw    $0x4202, %ax
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        popw    %cx
        movb    $0x40, %ah
        movw    $line, %dx
        int     $0x21
        movb    $0x3E, %ah
        int     $0x21
        ret
4:      popw    %cx
        ret

// Copies the zero-terminated text at SI to DI.
copy_text:
        lodsb
        testb   %al, %al
        jz      1f
        stosb
        jmp     copy_text
1:      ret

// Writes AX at DI as four hexadecimal digits.
hex_word:
        movw    $4, %cx
        movw    %ax, %dx
1:      rolw    $4, %dx
        movb    %dl, %al
        andb    $0x0F, %al
        addb    $'0', %al
        cmpb    $'9', %al
        jbe     2f
        addb    $7, %al
2:      stosb
        loop    1b
        ret

// The program's variables, in its one segment.
ready_name:     .asciz "READY.TXT"
ready2_name:    .asciz "READY2.TXT"
report_name:    .asciz "SOAK.TXT"
t_captures:     .asciz "CAPTURES "
t_regs:         .asciz " REGS "
t_stack:        .asciz " STACK "
t_screen:       .asciz " SCREEN "
t_gaps:         .asciz " GAPS"
        .balign 2
saved_sp:       .word 0
last_tick:      .word 0
captures:       .word 0
reg_errors:     .word 0
stack_errors:   .word 0
screen_errors:  .word 0
gap_count:      .word 0
gaps:           .fill 64, 2, 0
expected:       .fill 8, 2, 0
seen:           .fill 8, 2, 0
line:           .fill 400, 1, 0
