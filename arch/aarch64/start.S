// Kernel entry. The loader enters _start at EL1 with the MMU on, the image
// mapped at its link address and the direct map in place. The secondary
// trampoline must stay the very first bytes of the text segment, so that its
// physical address equals the kernel's physical base.

    .section .text.trampoline, "ax"
    .global secondary_trampoline
    .type secondary_trampoline, %function
// Placeholder until secondary processors are started: park the processor.
secondary_trampoline:
1:  wfe
    b       1b
    .size secondary_trampoline, . - secondary_trampoline

    .section .text.start, "ax"
    .global _start
    .type _start, %function
// Takes: nothing. Never returns.
_start:
    msr     daifset, #0xf           // mask debug, SError, IRQ, FIQ
    msr     spsel, #1               // run on SP_EL1
    adrp    x0, stack_end
    add     x0, x0, :lo12:stack_end
    mov     sp, x0
    mov     x29, #0
    mov     x30, #0
    bl      kernel_main
2:  wfe
    b       2b
    .size _start, . - _start

// Stacks: four 16 KiB secondary stacks, then the boot processor's 64 KiB
// stack directly above them.
    .section .bss.stacks, "aw", %nobits
    .balign 16
    .global secondary_stacks
secondary_stacks:
    .space  4 * 16384
    .global boot_stack
boot_stack:
    .space  65536
    .global stack_end
stack_end:
