/* Kernel image layout: text (RX), read-only data (R), data (RW), each on a
 * 4 KiB boundary. The secondary trampoline opens the text segment and the
 * boot-protocol requests open the data segment. */
OUTPUT_FORMAT("elf64-littleaarch64")
ENTRY(_start)

PHDRS
{
    text   PT_LOAD FLAGS(5);   /* R X */
    rodata PT_LOAD FLAGS(4);   /* R   */
    data   PT_LOAD FLAGS(6);   /* R W */
}

SECTIONS
{
    . = 0xffffffff80000000;
    __kernel_start = .;
    .text : {
        KEEP(*(.text.trampoline))
        KEEP(*(.text.start))
        *(.text .text.*)
    } :text

    . = ALIGN(4096);
    __ro_start = .;
    .rodata : {
        *(.rodata .rodata.*)
        *(.srodata .srodata.*)
    } :rodata
    .eh_frame : { *(.eh_frame) } :rodata
    .init_array : { *(.init_array .init_array.*) } :rodata

    . = ALIGN(4096);
    __data_start = .;
    .requests : { KEEP(*(.requests)) } :data
    .data : { *(.data .data.*) } :data
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    } :data
    . = ALIGN(4096);
    __kernel_end = .;

    /DISCARD/ : { *(.comment) *(.note*) }
}

/* Global constructors never run in this kernel: there must be none. */
ASSERT(SIZEOF(.init_array) == 0, "kernel has global constructors")
