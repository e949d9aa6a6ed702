/* A resident .COM program: the resident image (kernel, capture, data) first, the start-up code
   and its stack above it, in memory that becomes the plane buffer. The pop-up stack is a
   memory block of its own, allocated by the start-up with the buffers. */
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
  }
  __resident_end = .;
  .transient : {
    /* The header of the free block that the start-up runs in once the program's block is
       shrunk to the resident image (startup.S), and later of the plane buffer carved there. */
    . = ALIGN(16);
    . += 16;
    *(.transient.text)
    *(.transient.rodata .transient.rodata.*)
    *(.transient.data)
  }
  /* In the file, so that DOS, which loads a .COM program only into a block that holds its
     file, has given the program this memory too. */
  .transient.stack : {
    . = ALIGN(16);
    . += 1023;
    BYTE(0)
    __stack_top = .;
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
ASSERT(__image_end - __resident_paragraphs * 16 <= 28000,
       "the start-up must fit in the plane buffer that is carved over it")
