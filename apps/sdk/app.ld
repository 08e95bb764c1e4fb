/* Application image layout: one loadable segment from address 0 holding
 * code, read-only data, the dynamic tables and data, with the zero-filled
 * data last, so the same link serves the ELF form (loaded by its segments)
 * and the raw form (the segment's bytes after a tsapp_header). Global
 * constructors never run in an application: there must be none. */
OUTPUT_FORMAT("elf64-littleaarch64")

PHDRS
{
    image   PT_LOAD FLAGS(7);   /* R W X: the window is all three */
    dynamic PT_DYNAMIC FLAGS(6);
}

SECTIONS
{
    . = 0;
    .text : {
        *(.text.tsapp_main)
        *(.text .text.*)
    } :image
    .rodata : { *(.rodata .rodata.*) } :image
    .eh_frame : { *(.eh_frame) } :image
    .init_array : { *(.init_array .init_array.*) } :image
    .fini_array : { *(.fini_array .fini_array.*) } :image

    /* The relocation pass reads these from the loaded image. */
    .dynsym : { *(.dynsym) } :image
    .gnu.hash : { *(.gnu.hash) } :image
    .hash : { *(.hash) } :image
    .dynstr : { *(.dynstr) } :image
    .rela.dyn : { *(.rela.dyn) *(.rela.*) } :image

    . = ALIGN(16);
    .dynamic : { *(.dynamic) } :image :dynamic
    .got : { *(.got) *(.got.plt) } :image
    .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) } :image
    .data : { *(.data .data.*) } :image
    .bss : {
        *(.bss .bss.*)
        *(COMMON)
    } :image

    /DISCARD/ : { *(.comment) *(.note*) *(.interp) }
}

ASSERT(SIZEOF(.init_array) == 0, "application has global constructors")
ASSERT(SIZEOF(.fini_array) == 0, "application has global destructors")
