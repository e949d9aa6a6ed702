# FREEMEM.COM: prints the largest free block of conventional memory, in paragraphs, as four
# hexadecimal digits. Run before and after a resident program loads, the difference is what
# that program keeps.
        .code16
        .text
        .globl _start
_start:
        movb    $0x4A, %ah          # a .COM program owns all memory at first: keep 512 bytes,
        movw    $0x20, %bx          # ES is our PSP already
        int     $0x21
        movb    $0x48, %ah          # allocate: asking for FFFFh paragraphs always fails
        movw    $0xFFFF, %bx        # and leaves the largest free block in BX
        int     $0x21
        movw    $4, %cx
digit:
        rolw    $4, %bx
        movb    %bl, %dl
        andb    $0x0F, %dl
        addb    $'0', %dl
        cmpb    $'9', %dl
        jbe     out
        addb    $7, %dl
out:
        movb    $0x02, %ah
        int     $0x21
        loop    digit
        movb    $0x02, %ah
        movb    $13, %dl
        int     $0x21
        movb    $10, %dl
        int     $0x21
        movw    $0x4C00, %ax
        int     $0x21
