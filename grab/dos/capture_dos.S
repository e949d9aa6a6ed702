// SPDX-License-Identifier: MIT
// The DOS calls of the resident capture (CaptureDos, capture_platform.h), written by hand:
// they stay in memory for as long as the grabber does, and compiled they are three times the
// size. Each is the member function as the compiled code calls it: a 32-bit near call, the
// address for the DosResult first (popped by the callee, returned in EAX), then `this` and
// the arguments in 32-bit slots; EBX, ESI, EDI, EBP, DS and ES kept.

        .code16

        .section .text.CaptureDos, "ax"

// DosResult CaptureDos::Create(const char* name, uint16_t attribute): 3Ch, CX = attribute.
        .globl _ZN3kra10CaptureDos6CreateEPKct
_ZN3kra10CaptureDos6CreateEPKct:
        movw    $0x3C00, %ax
        jmp     nameCall

// DosResult CaptureDos::FindFirst(const char* name, uint16_t attributes): 4Eh, CX = attributes.
        .globl _ZN3kra10CaptureDos9FindFirstEPKct
_ZN3kra10CaptureDos9FindFirstEPKct:
        movw    $0x4E00, %ax
        jmp     nameCall

// DosResult CaptureDos::Open(const char* name, uint8_t access): 3Dh, AL = access.
        .globl _ZN3kra10CaptureDos4OpenEPKch
_ZN3kra10CaptureDos4OpenEPKch:
        movb    $0x3D, %ah
        movb    16(%esp), %al
nameCall:
        pushl   %ebx
        movw    20(%esp), %cx                   // attributes (Open: not looked at)
        movw    16(%esp), %dx                   // the name, in the program's segment
        int     $0x21
        jmp     result

// DosResult CaptureDos::Close(uint16_t handle): 3Eh, BX = handle.
        .globl _ZN3kra10CaptureDos5CloseEt
_ZN3kra10CaptureDos5CloseEt:
        pushl   %ebx
        movw    16(%esp), %bx
        movb    $0x3E, %ah
        int     $0x21
        jmp     result

// DosResult CaptureDos::Write(uint16_t handle, FarAddress buffer, uint16_t count): 40h with
// the buffer at DS:DX.
        .globl _ZN3kra10CaptureDos5WriteEtNS_10FarAddressEt
_ZN3kra10CaptureDos5WriteEtNS_10FarAddressEt:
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
        .globl _ZN3kra10CaptureDos4ReadEtNS_10FarAddressEt
        .globl _ZN3kra10CaptureDos4SeekEthiRj
        .globl _ZN3kra10CaptureDos6DeleteEPKc
        .globl _ZN3kra10CaptureDos6RenameEPKcS2_
        .globl _ZN3kra10CaptureDos12CreateUniqueEPct
        .globl _ZN3kra10CaptureDos8AllocateEtRt
        .globl _ZN3kra10CaptureDos4FreeEt
        .globl _ZN3kra10CaptureDos6ResizeEttRt
_ZN3kra10CaptureDos4ReadEtNS_10FarAddressEt:
_ZN3kra10CaptureDos4SeekEthiRj:
_ZN3kra10CaptureDos6DeleteEPKc:
_ZN3kra10CaptureDos6RenameEPKcS2_:
_ZN3kra10CaptureDos12CreateUniqueEPct:
_ZN3kra10CaptureDos8AllocateEtRt:
_ZN3kra10CaptureDos4FreeEt:
_ZN3kra10CaptureDos6ResizeEttRt:
        movl    $0x00010001, %ecx               // carry 1, AX = 1
        jmp     1f
        .globl _ZN3kra10CaptureDos6GetDtaEv
        .globl _ZN3kra10CaptureDos9GetVectorEh
        .globl _ZN3kra10CaptureDos12InDosAddressEv
        .globl _ZN3kra10CaptureDos11ListOfListsEv
_ZN3kra10CaptureDos6GetDtaEv:
_ZN3kra10CaptureDos9GetVectorEh:
_ZN3kra10CaptureDos12InDosAddressEv:
_ZN3kra10CaptureDos11ListOfListsEv:
        xorl    %ecx, %ecx
1:      pushl   %ebx
        movl    8(%esp), %ebx
        movl    %ecx, (%bx)
        movl    %ebx, %eax
        popl    %ebx
        retl    $4

        .globl _ZN3kra10CaptureDos9SetVectorEhNS_10FarAddressE
        .globl _ZN3kra10CaptureDos6SetPspEt
        .globl _ZN3kra10CaptureDos6GetPspEv
        .globl _ZN3kra10CaptureDos4KeepEht
        .globl _ZN3kra10CaptureDos4ExitEh
_ZN3kra10CaptureDos9SetVectorEhNS_10FarAddressE:
_ZN3kra10CaptureDos6SetPspEt:
_ZN3kra10CaptureDos6GetPspEv:
_ZN3kra10CaptureDos4KeepEht:
_ZN3kra10CaptureDos4ExitEh:
        xorl    %eax, %eax
        retl

        .section .note.GNU-stack, "", @progbits
