// The switch from the firmware's translation regime to the kernel's. Runs
// from identity-mapped loader code, which the new lower-half tables map at the
// same address, so fetching continues across the table change.

    .text
    .globl  tavrel_handoff
    .p2align 2

// Takes:    x0 MAIR_EL1, x1 TCR_EL1, x2 TTBR0_EL1, x3 TTBR1_EL1,
//           x4 stack top (direct-map address), x5 kernel entry.
// Returns:  never. Clobbers every general register it names; the kernel
//           starts with x0-x3, x29 and x30 zero.
tavrel_handoff:
    msr     daifset, #0xf           // debug, SError, IRQ, FIQ masked
    dsb     ish                     // table writes complete before any walk
    msr     mair_el1, x0
    msr     tcr_el1, x1
    msr     ttbr0_el1, x2
    msr     ttbr1_el1, x3
    tlbi    vmalle1
    dsb     ish
    isb

    mrs     x6, sctlr_el1
    orr     x6, x6, #(1 << 0)       // M: MMU on
    orr     x6, x6, #(1 << 2)       // C: data caches on
    orr     x6, x6, #(1 << 12)      // I: instruction caches on
    bic     x6, x6, #(1 << 1)       // A: unaligned normal-memory accesses allowed
    bic     x6, x6, #(1 << 19)      // WXN off: the descriptors alone decide execution
    msr     sctlr_el1, x6
    isb
    ic      iallu
    dsb     ish
    isb

    mov     sp, x4
    mov     x0, #0
    mov     x1, #0
    mov     x2, #0
    mov     x3, #0
    mov     x29, #0
    mov     x30, #0
    br      x5
