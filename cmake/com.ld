/* Flat .COM image: DOS loads the file at offset 100h of the program segment, right after the
   PSP, and starts it at its first byte. Code, constants and data share that one 64 KB segment
   with the BSS and the stack, which are not in the file. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* Stack size in bytes; a program may set its own with --defsym=__stack_bytes=N. */
PROVIDE(__stack_bytes = 0x2000);

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  /* Global constructors: the start-up code calls each entry (a 32-bit near pointer). */
  .init_array : ALIGN(4) {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;
  .bss (NOLOAD) : ALIGN(2) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  . = ALIGN(16);
  __stack_bottom = .;
  . = . + __stack_bytes;
  __stack_top = .;
  /* What the program keeps of its DOS memory block, PSP included. */
  __program_paragraphs = __stack_top / 16;

  /* Destructors never run: the program ends through DOS. */
  /DISCARD/ : {
    *(.eh_frame .eh_frame_hdr .comment .note .note.* .fini_array .fini_array.* .dtors .dtors.*)
    *(.gnu.lto_* .debug_* .group)
  }
}

/* The stack top must stay below 10000h: the compiled code addresses the stack through ESP. */
ASSERT(__stack_top <= 0xFFF0, "code, data, BSS and stack exceed the 64 KB segment of a .COM program")
ASSERT(__image_end - 0x100 <= 0xFF00, ".COM image too large")
