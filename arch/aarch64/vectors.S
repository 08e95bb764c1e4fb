// The exception vector table and the common entry. Every entry reserves an
// exception_frame (EXCEPTION_FRAME_SIZE bytes) on the stack in use, saves x0/x1, passes its
// entry number and continues in exception_entry, which saves the rest,
// calls exception_dispatch and returns from the exception with the frame
// it got back. Only general registers are saved: the kernel uses no FP/SIMD.

#include "arch/aarch64/frame_layout.h"

    .equ FRAME_SIZE, EXCEPTION_FRAME_SIZE
    .equ FRAME_ELR, EXCEPTION_FRAME_ELR
    .equ FRAME_SPSR, EXCEPTION_FRAME_SPSR

// One 128-byte table entry. Corrupts nothing before the frame holds x0/x1.
.macro vector_entry number
    .balign 128
    sub     sp, sp, #FRAME_SIZE
    stp     x0, x1, [sp, #0]
    mov     x0, #\number
    b       exception_entry
.endm

    .section .text.vectors, "ax"
    .balign 2048
    .global vectors
vectors:
    // Current EL with SP_EL0
    vector_entry 0      // synchronous
    vector_entry 1      // IRQ
    vector_entry 2      // FIQ
    vector_entry 3      // SError
    // Current EL with SP_ELx: where the kernel's own exceptions arrive
    vector_entry 4      // synchronous
    vector_entry 5      // IRQ
    vector_entry 6      // FIQ
    vector_entry 7      // SError
    // Lower EL in AArch64
    vector_entry 8
    vector_entry 9
    vector_entry 10
    vector_entry 11
    // Lower EL in AArch32
    vector_entry 12
    vector_entry 13
    vector_entry 14
    vector_entry 15

// Takes: x0 = entry number, sp = frame with x0/x1 saved, the interrupted
// x2-x30 still live. Returns to the interrupted code through the frame that
// exception_dispatch returns; every general register comes from that frame.
    .type exception_entry, %function
exception_entry:
    stp     x2, x3, [sp, #2 * 8]
    stp     x4, x5, [sp, #4 * 8]
    stp     x6, x7, [sp, #6 * 8]
    stp     x8, x9, [sp, #8 * 8]
    stp     x10, x11, [sp, #10 * 8]
    stp     x12, x13, [sp, #12 * 8]
    stp     x14, x15, [sp, #14 * 8]
    stp     x16, x17, [sp, #16 * 8]
    stp     x18, x19, [sp, #18 * 8]
    stp     x20, x21, [sp, #20 * 8]
    stp     x22, x23, [sp, #22 * 8]
    stp     x24, x25, [sp, #24 * 8]
    stp     x26, x27, [sp, #26 * 8]
    stp     x28, x29, [sp, #28 * 8]
    mrs     x21, elr_el1
    mrs     x22, spsr_el1
    stp     x30, x21, [sp, #30 * 8]
    str     x22, [sp, #FRAME_SPSR]

    mov     x1, sp
    bl      exception_dispatch
    mov     sp, x0

    ldr     x21, [sp, #FRAME_ELR]
    ldr     x22, [sp, #FRAME_SPSR]
    msr     elr_el1, x21
    msr     spsr_el1, x22
    ldp     x0, x1, [sp, #0]
    ldp     x2, x3, [sp, #2 * 8]
    ldp     x4, x5, [sp, #4 * 8]
    ldp     x6, x7, [sp, #6 * 8]
    ldp     x8, x9, [sp, #8 * 8]
    ldp     x10, x11, [sp, #10 * 8]
    ldp     x12, x13, [sp, #12 * 8]
    ldp     x14, x15, [sp, #14 * 8]
    ldp     x16, x17, [sp, #16 * 8]
    ldp     x18, x19, [sp, #18 * 8]
    ldp     x20, x21, [sp, #20 * 8]
    ldp     x22, x23, [sp, #22 * 8]
    ldp     x24, x25, [sp, #24 * 8]
    ldp     x26, x27, [sp, #26 * 8]
    ldp     x28, x29, [sp, #28 * 8]
    ldr     x30, [sp, #30 * 8]
    add     sp, sp, #FRAME_SIZE
    eret
    .size exception_entry, . - exception_entry
