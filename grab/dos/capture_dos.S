// SPDX-License-Identifier: MIT
// The DOS calls of the resident capture (CaptureDos, capture_platform.h), written by hand:
// they stay in memory for as long as the grabber does, and compiled they are three times the
// size. Each is the member function under the link name that capture_platform.h gives it, as
// the compiled code calls it: a 32-bit near call, the address for the DosResult first (popped
// by the callee, returned in EAX), then `this` and the arguments in 32-bit slots; EBX, ESI,
// EDI, EBP, DS and ES kept.

        .code16

        .section .text.CaptureDos, "ax"

// DosResult CaptureDos::Create(const char* name, uint16_t attribute): 3Ch, CX = attribute.
        .globl kra_capture_dos_create
kra_capture_dos_create:
        movw    $0x3C00, %ax
        jmp     nameCall

// DosResult CaptureDos::FindFirst(const char* name, uint16_t attributes): 4Eh, CX = attributes.
        .globl kra_capture_dos_find_first
kra_capture_dos_find_first:
        movw    $0x4E00, %ax
        jmp     nameCall

// DosResult CaptureDos::Open(const char* name, uint8_t access): 3Dh, AL = access.
        .globl kra_capture_dos_open
kra_capture_dos_open:
        movb    $0x3D, %ah
        movb    16(%esp), %al
nameCall:
        pushl   %ebx
        movw    20(%esp), %cx                   // attributes (Open: not looked at)
        movw    16(%esp), %dx                   // the name, in the program's segment
        int     $0x21
        jmp     result

// DosResult CaptureDos::Close(uint16_t handle): 3Eh, BX = handle.
        .globl kra_capture_dos_close
kra_capture_dos_close:
        pushl   %ebx
        movw    16(%esp), %bx
        movb    $0x3E, %ah
        int     $0x21
        jmp     result

// DosResult CaptureDos::Write(uint16_t handle, FarAddress buffer, uint16_t count): 40h with
// the buffer at DS:DX.
        .globl kra_capture_dos_write
kra_capture_dos_write:
        pushl   %ebx
        push    %ds
        movw    18(%esp), %bx                   // handle
        movw    26(%esp), %cx                   // count
        movw    24(%esp), %dx                   // buffer offset
        movw    22(%esp), %ds                   // buffer segment
        movb    $0x40, %ah
        int     $0x21
        pop     %ds
// The carry flag and AX into the caller's DosResult {bool carry; uint16_t ax}.
result:
        movl    8(%esp), %ebx                   // where the DosResult goes
        setc    (%bx)
        movw    %ax, 2(%bx)
        movl    %ebx, %eax
        popl    %ebx
        retl    $4

// The functions that a capture never calls. Those with a DosResult report DOS's "invalid
// function" (carry set, AX = 1); those with a FarAddress give 0000h:0000h; the others do
// nothing and give 0.
        .globl kra_capture_dos_read
        .globl kra_capture_dos_seek
        .globl kra_capture_dos_delete
        .globl kra_capture_dos_rename
        .globl kra_capture_dos_create_unique
        .globl kra_capture_dos_allocate
        .globl kra_capture_dos_free
        .globl kra_capture_dos_resize
kra_capture_dos_read:
kra_capture_dos_seek:
kra_capture_dos_delete:
kra_capture_dos_rename:
kra_capture_dos_create_unique:
kra_capture_dos_allocate:
kra_capture_dos_free:
kra_capture_dos_resize:
        movl    $0x00010001, %ecx               // carry 1, AX = 1
        jmp     1f
        .globl kra_capture_dos_get_dta
        .globl kra_capture_dos_get_vector
        .globl kra_capture_dos_in_dos_address
        .globl kra_capture_dos_list_of_lists
kra_capture_dos_get_dta:
kra_capture_dos_get_vector:
kra_capture_dos_in_dos_address:
kra_capture_dos_list_of_lists:
        xorl    %ecx, %ecx
1:      pushl   %ebx
        movl    8(%esp), %ebx
        movl    %ecx, (%bx)
        movl    %ebx, %eax
        popl    %ebx
        retl    $4

        .globl kra_capture_dos_set_vector
        .globl kra_capture_dos_set_psp
        .globl kra_capture_dos_get_psp
        .globl kra_capture_dos_keep
        .globl kra_capture_dos_exit
kra_capture_dos_set_vector:
kra_capture_dos_set_psp:
kra_capture_dos_get_psp:
kra_capture_dos_keep:
kra_capture_dos_exit:
        xorl    %eax, %eax
        retl

        .section .note.GNU-stack, "", @progbits
