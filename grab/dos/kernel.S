// SPDX-License-Identifier: MIT
// The grabber's resident kernel: the interrupt handlers that watch the keyboard, the timer,
// DOS's idle call and the BIOS and DOS services, the pop-up switch onto the grabber's own stack
// and DOS process, and the operations that the start-up and the capture call.
//
// Everything lives in the program's one segment, so the handlers, which run on a foreign stack
// with an unknown DS, reach their state through CS. The operations called from compiled code
// use its convention: 32-bit calls and returns, arguments on the stack as 32-bit words,
// EBX, ESI, EDI, EBP, DS and ES kept, the direction flag clear.

#include "lowlevel/dos/register_record.inc"

        .code16

// ---------------------------------------------------------------------------------------------
// Interrupt-time state. Every field is changed by one byte or word instruction.

        .section .text.kernel, "ax"

// Previous handlers, one far pointer (offset, segment) per hooked vector, in the order of
// hookedVectors; FFFFh:FFFFh marks a slot that is not hooked.
        .globl savedVectors
savedVectors:
        .globl old08, old09, old10, old13, old14, old16, old17, old21, old25, old26, old28
old08:  .word 0xFFFF, 0xFFFF
old10:  .word 0xFFFF, 0xFFFF
old13:  .word 0xFFFF, 0xFFFF
old14:  .word 0xFFFF, 0xFFFF
old16:  .word 0xFFFF, 0xFFFF
old17:  .word 0xFFFF, 0xFFFF
old21:  .word 0xFFFF, 0xFFFF
old25:  .word 0xFFFF, 0xFFFF
old26:  .word 0xFFFF, 0xFFFF
old28:  .word 0xFFFF, 0xFFFF
old09:  .word 0xFFFF, 0xFFFF

        .globl inDosFlag, popUpEntry, interruptedStack, absReadFlags, absWriteFlags
        .globl busyCount, inPopUp, inCharIo, hotKeyScan, hotKeyShift, pendingTicks
inDosFlag:        .word 0, 0
popUpEntry:       .word 0, 0
// The interrupted program's stack after the dispatcher's pushes: SS, then the full ESP (whose
// low word is SP), so that a program that keeps a value in ESP's upper half gets it back.
interruptedStack: .word 0
                  .long 0
absReadFlags:     .word 0
absWriteFlags:    .word 0
busyCount:        .byte 0
inPopUp:          .byte 0
inCharIo:         .byte 0
hotKeyScan:       .byte 0
hotKeyShift:      .byte 0
pendingTicks:     .byte 0
        .globl toneTicks
toneTicks:        .byte 0

#if !defined(KRA_GRAB_VGA)
// The palette registers 0-15 and the overscan register as the programs set them through the
// video BIOS; before the first mode set, and after each one, the mode's default palette. The
// VGA build reads its colours back from the adapter and keeps no shadow.
        .globl paletteShadow
paletteShadow:
        .byte   0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07
        .byte   0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00
defaultPalette:
        .byte   0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07
        .byte   0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00
#endif

// State shared with the start-up and the capture.
        .globl residentFlag, ownPsp, popUpStackTop, exitCode, errorCode, savedPsp, savedDta
        .balign 2
residentFlag:     .word 0
ownPsp:           .word 0
popUpStackTop:    .word 0
errorCode:        .word 0
savedPsp:         .word 0
savedDta:         .word 0, 0
exitCode:         .byte 0

// A request lives for this many ticks in which DOS is busy outside its character functions.
        .set REQUEST_TICKS, 18
        .set FLAG_SET, 0xFF

// ---------------------------------------------------------------------------------------------
// Handlers.
        .globl int08, int09, int10, int13, int14, int16, int17, int21, int25, int26, int28
        .globl PopUpDispatch, SaveDosContext, RestoreDosContext

// Timer tick: the trigger for a pending request when no BIOS call is in progress and DOS is
// free or only waiting in a character function.
int08:
        sti
        cmpb    $0, %cs:toneTicks
        je      4f
        push    %ax                             // a capture's tone: on at this tick, off
        inb     $0x61, %al                      // when its last tick has passed
        orb     $0x03, %al
        decb    %cs:toneTicks
        jnz     5f
        andb    $0xFC, %al
5:      outb    %al, $0x61
        pop     %ax
4:      cmpb    $0, %cs:pendingTicks
        je      1f
        cmpb    $FLAG_SET, %cs:inPopUp
        jne     2f
        movb    $0, %cs:pendingTicks            // a hot key met a running capture: dropped
        jmp     1f
2:      cmpb    $0, %cs:busyCount
        jne     1f                              // ticks inside a BIOS call do not count
        cmpb    $FLAG_SET, %cs:inCharIo
        je      3f
        push    %ds
        push    %bx
        ldsw    %cs:inDosFlag, %bx
        cmpb    $0, (%bx)
        jne     6f
        // InDOS 0 on DOS's own stack (its segment is the InDOS byte's): a kernel that lowers
        // the byte before it switches back to the caller's stack is still leaving a call,
        // and the capture's file calls would run over the frames it is about to pop.
        movw    %ds, %bx
        push    %ax
        movw    %ss, %ax
        cmpw    %ax, %bx
        pop     %ax
        je      6f
        pop     %bx
        pop     %ds
        jmp     3f
6:      pop     %bx
        pop     %ds
        decb    %cs:pendingTicks
1:      cli
        ljmp    *%cs:old08
3:      movb    $0, %cs:pendingTicks
        pushf
        lcall   *%cs:old08                      // the tick is counted and acknowledged first
        call    PopUpDispatch
        iret

// Keyboard interrupt: takes Ctrl+Enter away from the BIOS and arms the request.
int09:
        sti
        push    %ax
        inb     $0x60, %al
        cmpb    %cs:hotKeyScan, %al
        jne     1f
        movb    $0x02, %ah                      // shift flags, through our own 16h handler
        int     $0x16
        andb    $0x0F, %al                      // Right Shift, Left Shift, Ctrl, Alt only
        cmpb    %cs:hotKeyShift, %al
        jne     1f
        inb     $0x61, %al                      // acknowledge the keyboard: pulse bit 7
        movb    %al, %ah
        orb     $0x80, %al
        outb    %al, $0x61
        jmp     .+2
        jmp     .+2
        movb    %ah, %al
        outb    %al, $0x61
        cli
        movb    $0x20, %al                      // non-specific end of interrupt
        outb    %al, $0x20
        movb    $REQUEST_TICKS, %cs:pendingTicks
        pop     %ax
        iret
1:      pop     %ax
        ljmp    *%cs:old09

// Busy-counting pass-throughs: the BIOS gets the caller's flags in its frame, as the handler
// was entered, and the flags that it returns reach the caller. Nothing that changes the flags
// may run before the frame's flags are pushed.
        .macro  COUNTING_HANDLER name, old
\name:
        pushf
        incb    %cs:busyCount
        lcall   *%cs:\old
        pushf
        decb    %cs:busyCount
        popf
        sti
        lret    $2
        .endm

#if defined(KRA_GRAB_VGA)
        COUNTING_HANDLER int10, old10
#else
// Video BIOS: counted like the others, and what the programs set in the palette through it
// is kept in paletteShadow, for adapters whose palette registers cannot be read back: a mode
// set loads the default palette, AX = 1000h sets one register (BL 0-0Fh, or 11h for the
// overscan), 1001h the overscan, 1002h all 17 from ES:DX. Writes through the ports directly
// cannot be seen here.
int10:
        pushf
        incb    %cs:busyCount
        testb   %ah, %ah
        jz      1f                              // mode set
        cmpb    $0x10, %ah
        jne     9f
        cmpb    $0x01, %al
        jb      5f
        je      6f
        cmpb    $0x02, %al
        jne     9f
        push    %ds                             // 1002h: from ES:DX
        push    %si
        push    %es
        pop     %ds
        movw    %dx, %si
        jmp     2f
1:      push    %ds
        push    %si
        push    %cs
        pop     %ds
        movw    $defaultPalette, %si
2:      push    %es
        push    %di
        push    %cx
        push    %cs
        pop     %es
        movw    $paletteShadow, %di
        movw    $17, %cx
        pushf
        cld
        rep movsb
        popf
        pop     %cx
        pop     %di
        pop     %es
        pop     %si
        pop     %ds
        jmp     9f
5:      cmpb    $0x10, %bl                      // 1000h: BL register, BH value
        jb      7f
        cmpb    $0x11, %bl
        jne     9f
6:      movb    %bh, %cs:paletteShadow+16       // 1001h, or 1000h with BL 11h: overscan
        jmp     9f
7:      push    %bx
        push    %ax
        movb    %bh, %al
        movb    $0, %bh
        movb    %al, %cs:paletteShadow(%bx)
        pop     %ax
        pop     %bx
9:      lcall   *%cs:old10
        pushf
        decb    %cs:busyCount
        popf
        sti
        lret    $2
#endif
        COUNTING_HANDLER int13, old13
        COUNTING_HANDLER int14, old14
        COUNTING_HANDLER int17, old17

// Keyboard BIOS: a wait for a key becomes a loop of idle calls and status polls, so that a
// program waiting in the BIOS gives the kernel its idle points.
// The frame of the caller's own call holds the flags as the handler was entered, pushed
// before the function tests change them.
int16:
        pushf
        cmpb    $0x00, %ah
        je      1f
        cmpb    $0x10, %ah
        jne     3f
1:      push    %ax
2:      sti
        int     $0x28
        pop     %ax
        push    %ax
        incb    %ah                             // 01h or 11h: is a key there?
        incb    %cs:busyCount
        pushf
        lcall   *%cs:old16
        pushf
        decb    %cs:busyCount
        popf
        jz      2b
        pop     %ax
3:      incb    %cs:busyCount
        cli
        lcall   *%cs:old16                      // its frame: the flags pushed on entry
        pushf
        decb    %cs:busyCount
        popf
        sti
        lret    $2

// DOS services: tracks whether DOS is inside a character function (01h-0Ch), the one kind of
// DOS call during which a capture may still run.
// The flags as the handler was entered are kept first: a character function gets them in its
// frame, and a call passed on is passed on with them.
int21:
        pushf
        cmpb    $0x00, %ah
        jne     1f
        movb    $0x4C, %ah                      // function 00h ends like 4Ch, code in AL
1:      cmpb    $0x0C, %ah
        ja      2f
        cmpb    $0x01, %ah
        jb      2f
        movb    $FLAG_SET, %cs:inCharIo
        sti
        lcall   *%cs:old21
        movb    $0, %cs:inCharIo
        sti
        lret    $2
2:      movb    $0, %cs:inCharIo
        popf
        ljmp    *%cs:old21

// Absolute disk read and write return with their flags word left on the stack; the caller
// finds the result flags in FLAGS and that one word, as with DOS's own handlers.
int25:
        pushf
        incb    %cs:busyCount
        popf                                    // DOS may look at the flags as they came in
        pushf
        lcall   *%cs:old25
        pushf
        popw    %cs:absReadFlags
        addw    $2, %sp
        decb    %cs:busyCount
        pushw   %cs:absReadFlags
        popf
        sti
        lret

int26:
        pushf
        incb    %cs:busyCount
        popf                                    // DOS may look at the flags as they came in
        pushf
        lcall   *%cs:old26
        pushf
        popw    %cs:absWriteFlags
        addw    $2, %sp
        decb    %cs:busyCount
        pushw   %cs:absWriteFlags
        popf
        sti
        lret

// DOS idle: the other trigger. Test and clear of the request are one step with interrupts
// off, so the timer cannot start a pop-up in between.
int28:
        cli
        cmpb    $0, %cs:pendingTicks
        je      1f
        cmpb    $FLAG_SET, %cs:inPopUp
        je      1f
        movb    $0, %cs:pendingTicks
        sti
        pushf
        lcall   *%cs:old28
        call    PopUpDispatch
        iret
1:      ljmp    *%cs:old28

// ---------------------------------------------------------------------------------------------
// The pop-up switch.

// Called near by the two triggers. Keeps the interrupted program's full register set on its
// own stack (32-bit registers, FS and GS included: the compiled capture uses them all), moves
// to the grabber's stack and DOS process and enters the pop-up routine. Comes back, through
// EndPopUp, when the pop-up has ended.
PopUpDispatch:
        movb    $FLAG_SET, %cs:inPopUp
        sti
        pushfl
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        movw    %ss, %cs:interruptedStack
        movl    %esp, %cs:interruptedStack+2
        movw    %cs, %ax
        movw    %ax, %ds
        cmpw    $0, residentFlag
        je      resumeInterrupted                // registered but not yet resident
        cli
        movw    %ax, %ss
        movzwl  popUpStackTop, %esp
        sti
        movl    %esp, %ebp
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        cld
        call    SaveDosContext
        ljmp    *popUpEntry

// The interrupted program's PSP and DTA are saved and the grabber's PSP made current, so the
// capture's files belong to the grabber. The PSP is switched first: DOS stores the caller's
// stack pointer in the current PSP on every other call, and the interrupted program's PSP must
// not receive the grabber's.
SaveDosContext:
        cmpw    $0, savedPsp
        jne     1f
        movb    $0x51, %ah
        int     $0x21
        movw    %bx, savedPsp
        movw    ownPsp, %bx
        movb    $0x50, %ah
        int     $0x21
        push    %es
        movb    $0x2F, %ah
        int     $0x21
        movw    %bx, savedDta
        movw    %es, savedDta+2
        pop     %es
1:      ret

// The reverse, DTA first while the grabber's PSP is still current.
RestoreDosContext:
        xorw    %bx, %bx
        xchgw   %bx, savedPsp
        testw   %bx, %bx
        jz      1f
        push    %bx
        push    %ds
        ldsw    savedDta, %dx
        movb    $0x1A, %ah
        int     $0x21
        pop     %ds
        pop     %bx
        movb    $0x50, %ah
        int     $0x21
1:      ret

// EndPopUp: the pop-up routine's last call (from compiled code). Gives the interrupted program
// back its PSP, DTA, stack, registers and flags, and returns to the trigger that started the
// pop-up. Nothing accumulates on the grabber's stack: the next pop-up starts at the same top.
        .globl EndPopUp
EndPopUp:
        movw    %cs, %ax
        movw    %ax, %ds
        call    RestoreDosContext
        cli
        movw    %cs:interruptedStack, %ss
        movl    %cs:interruptedStack+2, %esp
        sti
resumeInterrupted:
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        popfl
        movb    $0, %cs:inPopUp
        ret

// ---------------------------------------------------------------------------------------------
// CallInterrupt(const uint16_t& number, InterruptRegisters& regs): the capture's video BIOS
// call. The number is patched into the one interrupt instruction, so the call is not
// re-entrant; only the pop-up uses it.
        .globl CallInterrupt
CallInterrupt:
        pushl   %ebp
        pushl   %esi
        pushl   %edi
        pushl   %ebx
        push    %es
        movl    22(%esp), %ebx                  // &number
        movb    (%bx), %al
        movb    %al, callInterruptInstruction+1
        movl    26(%esp), %esi                  // &regs
        movw    %si, callRecord
        movw    %ds, callerDs
        movw    18(%si), %ax                    // ES: FFFFh means the caller's own
        cmpw    $0xFFFF, %ax
        jne     1f
        movw    %ds, %ax
1:      movw    %ax, %es
        movw    16(%si), %ax                    // DS likewise
        cmpw    $0xFFFF, %ax
        jne     2f
        movw    %ds, %ax
2:      movw    %ax, callDs
        LOAD_RECORD_REGISTERS
        movw    %cs:callDs, %ds
        jmp     callInterruptInstruction        // the patched byte is fetched anew
callInterruptInstruction:
        int     $0x10
        pushf
        push    %ds
        push    %si
        movw    %cs:callerDs, %ds
        movw    callRecord, %si
        STORE_RECORD_REGISTERS
        pop     %es
        popl    %ebx
        popl    %edi
        popl    %esi
        popl    %ebp
        cld
        retl

callRecord: .word 0
callerDs:   .word 0
callDs:     .word 0

        .section .note.GNU-stack, "", @progbits
