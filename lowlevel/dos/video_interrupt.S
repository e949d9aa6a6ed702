// KraVideoInterrupt(InterruptRegisters* regs): interrupt 10h with every register of the record
// (AX, BX, CX, DX, BP, SI, DI, FLAGS, DS, ES, in that order, DS and ES real segments), then
// the registers as the BIOS left them stored back into the record. The caller's DS, ES, BP,
// SI, DI, EBX and FLAGS are restored: the compiled code relies on DS = ES = SS and on the
// interrupt flag it had, whatever FLAGS word the record held.
        .section .text.KraVideoInterrupt, "ax"
        .code16gcc
        .globl KraVideoInterrupt
KraVideoInterrupt:
        pushfl
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        // 2 + 2 + 4 x 5 bytes saved, then the 4-byte return address: the argument is at 28.
        movl    28(%esp), %esi
        pushw   %si
        pushw   14(%si)
        pushw   16(%si)
        pushw   18(%si)
        movw    0(%si), %ax
        movw    2(%si), %bx
        movw    4(%si), %cx
        movw    6(%si), %dx
        movw    8(%si), %bp
        movw    12(%si), %di
        movw    10(%si), %si
        popw    %es
        popw    %ds
        popfw
        int     $0x10
        pushw   %es
        pushw   %ds
        pushfw
        pushw   %di
        pushw   %si
        pushw   %bp
        pushw   %dx
        pushw   %cx
        pushw   %bx
        pushw   %ax
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %sp, %bp
        movw    20(%bp), %di
        popw    0(%di)
        popw    2(%di)
        popw    4(%di)
        popw    6(%di)
        popw    8(%di)
        popw    10(%di)
        popw    12(%di)
        popw    14(%di)
        popw    16(%di)
        popw    18(%di)
        popw    %ax
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        popfl
        cld
        retl
