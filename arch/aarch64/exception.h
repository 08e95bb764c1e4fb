// Exception entry: the vector table saves the interrupted general registers
// in an exception_frame on the current stack and calls exception_dispatch,
// which serves IRQs and supervisor calls and turns everything else into a
// report and a panic. Nothing here unmasks interrupts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "arch/aarch64/frame_layout.h"

// The saved state, in the order the entry code stores it. The spare slot
// keeps the frame a multiple of 16 bytes.
struct exception_frame {
    uint64_t x[31];  // x0 ... x30
    uint64_t elr;    // ELR_EL1: where the exception returns to
    uint64_t spsr;   // SPSR_EL1: the interrupted processor state
    uint64_t spare;
};
static_assert(sizeof(exception_frame) == EXCEPTION_FRAME_SIZE);
static_assert(offsetof(exception_frame, elr) == EXCEPTION_FRAME_ELR);
static_assert(offsetof(exception_frame, spsr) == EXCEPTION_FRAME_SPSR);

// Kinds of entry, the table entry number & 3.
enum class exception_kind : unsigned { sync = 0, irq = 1, fiq = 2, serror = 3 };

// Points VBAR_EL1 at the kernel's vector table. Boot processor, once.
void vectors_init();

// Called only by the entry code, with the table entry number (0-15); returns
// the frame to resume from (always `frame`).
extern "C" exception_frame* exception_dispatch(unsigned vector, exception_frame* frame);

// The vector table (2 KiB aligned), for processors that set VBAR themselves.
extern "C" char vectors[];
