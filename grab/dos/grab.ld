/* A resident .COM program: the resident image (kernel, capture, data, the stack that every
   pop-up reuses) first, the start-up code above it, so that going resident drops it. */
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .resident : {
    *(.text.start)
    *(.text.kernel)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __stack_bottom = .;
    . += 1024;
    __stack_top = .;
  }
  __resident_end = .;
  .transient : {
    *(.transient.text)
    *(.transient.rodata .transient.rodata.*)
    *(.transient.data)
  }
  __image_end = .;
  /DISCARD/ : {
    *(.eh_frame*) *(.comment) *(.note*) *(.rel.*) *(.got) *(.got.plt) *(.iplt) *(.igot.plt)
    *(.debug_*) *(.group)
  }
  /* Nothing runs global constructors here: there must be none. */
  .constructors : { *(.init_array*) *(.ctors*) }
  __resident_paragraphs = (__resident_end + 15) >> 4;
  __image_paragraphs = (__image_end + 15) >> 4;
}
ASSERT(SIZEOF(.constructors) == 0, "the grabber must have no global constructors")
ASSERT(__image_end <= 0xF000, "grabber image too large")
