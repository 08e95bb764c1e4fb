// The scheduler's processor-specific half: the context switch, the first run
// of a task, the IRQ mask and the wait for an interrupt. The cpu_context
// layout (x19..x28, fp, lr, sp; 8 bytes each) is fixed by kernel/task.h.

#include "arch/aarch64/frame_layout.h"

    .text

// cpu_switch_to(prev = x0, next = x1)
// Saves x19-x28, fp, lr and sp into *prev, loads them from *next and returns
// into next's lr on next's stack. Corrupts x9; the caller-saved registers are
// the caller's problem, as for any call.
    .global cpu_switch_to
    .type cpu_switch_to, %function
    .balign 16
cpu_switch_to:
    stp     x19, x20, [x0, #0]
    stp     x21, x22, [x0, #16]
    stp     x23, x24, [x0, #32]
    stp     x25, x26, [x0, #48]
    stp     x27, x28, [x0, #64]
    stp     x29, x30, [x0, #80]
    mov     x9, sp
    str     x9, [x0, #CPU_CONTEXT_SP]
    ldp     x19, x20, [x1, #0]
    ldp     x21, x22, [x1, #16]
    ldp     x23, x24, [x1, #32]
    ldp     x25, x26, [x1, #48]
    ldp     x27, x28, [x1, #64]
    ldp     x29, x30, [x1, #80]
    ldr     x9, [x1, #CPU_CONTEXT_SP]
    mov     sp, x9
    ret
    .size cpu_switch_to, . - cpu_switch_to

// task_trampoline: where a fresh context's lr points. Takes nothing, never
// returns: calls task_entry_c, and should that come back, waits for
// interrupts for good.
    .global task_trampoline
    .type task_trampoline, %function
    .balign 16
task_trampoline:
    mov     x29, #0
    mov     x30, #0
    bl      task_entry_c
1:  wfi
    b       1b
    .size task_trampoline, . - task_trampoline

// task_irq_save() -> x0: the DAIF value before; IRQs are masked afterwards.
    .global task_irq_save
    .type task_irq_save, %function
    .balign 16
task_irq_save:
    mrs     x0, daif
    msr     daifset, #2
    ret
    .size task_irq_save, . - task_irq_save

// task_irq_restore(flags = x0): writes DAIF back. Clobbers nothing else.
    .global task_irq_restore
    .type task_irq_restore, %function
    .balign 16
task_irq_restore:
    msr     daif, x0
    ret
    .size task_irq_restore, . - task_irq_restore

// task_wfi_masked(): sleeps until an interrupt is pending, then lets
// it be taken (even when the caller runs with IRQs masked) and puts the
// caller's mask back. Masking around WFI closes the window in which an
// interrupt could arrive between the check and the sleep. Corrupts x0.
    .global task_wfi_masked
    .type task_wfi_masked, %function
    .balign 16
task_wfi_masked:
    mrs     x0, daif
    msr     daifset, #2
    dsb     sy
    wfi
    msr     daifclr, #2
    isb
    msr     daif, x0
    ret
    .size task_wfi_masked, . - task_wfi_masked
