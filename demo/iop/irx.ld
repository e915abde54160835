/* Lays out a demo IOP module from KORVO_IRX_BASE (0 for the module file, the fixed address
 * for the in-place link): code with its export and import tables, read-only data, data, bss. */
ENTRY(_start)
SECTIONS
{
  . = KORVO_IRX_BASE;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  _gp = ALIGN(16) + 0x7FF0;
  .bss : { *(.bss .bss.* COMMON) }
  /DISCARD/ : { *(.comment) *(.pdr) *(.MIPS.abiflags) *(.reginfo) *(.gnu.attributes) *(.note.*) *(.mdebug.*) }
}
