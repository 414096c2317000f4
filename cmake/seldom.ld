/* Added to the linker's own script (INSERT): what a session seldom runs or
   reads goes after the rest of its kind, from a 64 KB boundary on. The gap
   before it in the address space makes it a segment of its own, mapped
   apart, and the kernel maps the pages round a fault only within the one
   mapping: so these pages stay out of memory until they are used.
   Code: the runtime's demangler and its terminate handler (only when the
   program dies of an exception), the unwinder and the personality routine
   (only when one is thrown). Read-only data: the GBK tables and the width
   table, read only by the built-in charsets of a converting terminal. */
SECTIONS
{
  .text.seldom ALIGN(0x10000) :
  {
    *cp-demangle.o(.text .text.*)
    *vterminate.o(.text .text.*)
    *unwind-dw2*.o(.text .text.*)
    *eh_personality.o(.text .text.*)
  }
}
INSERT AFTER .fini;
SECTIONS
{
  .rodata.seldom ALIGN(0x10000) :
  {
    *builtin_charsets.cpp.o(.rodata)
    *columns.cpp.o(.rodata)
  }
}
INSERT AFTER .gcc_except_table;
