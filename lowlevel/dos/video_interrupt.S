// SPDX-License-Identifier: MIT
// KraVideoInterrupt(InterruptRegisters* regs): interrupt 10h with every register of the record
// (AX, BX, CX, DX, BP, SI, DI, FLAGS, DS, ES, in that order, DS and ES real segments), then
// the registers as the BIOS left them stored back into the record. The caller's DS, ES, BP,
// SI, DI, EBX and FLAGS are restored: the compiled code relies on DS = ES = SS and on the
// interrupt flag it had, whatever FLAGS word the record held.
#include "lowlevel/dos/register_record.inc"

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
        LOAD_RECORD_REGISTERS
        popw    %es
        popw    %ds
        popfw
        int     $0x10
        pushfw
        pushw   %ds
        pushw   %si
        movw    %ss, %si                        // the record, in the program's segment, at
        movw    %si, %ds                        // the address pushed before the load
        movw    %sp, %si
        movw    6(%si), %si
        STORE_RECORD_REGISTERS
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
