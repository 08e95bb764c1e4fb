// The saved context that lets an application's exit unwind straight back
// into tsapp_run (arch/aarch64/tsapp_asm.S). Slots 0-11 hold x19-x30, slot
// 12 the stack pointer and slot 13 the interrupt mask (DAIF) at the save,
// which the jump puts back: an exit from a supervisor call would otherwise
// leave the exception's IRQ mask in force for good.
#pragma once

#include <stdint.h>

constexpr unsigned tsapp_jmp_slots = 14;
using tsapp_jmp_buf = uint64_t[tsapp_jmp_slots];

// Saves the context: 0 now, later the value given to tsapp_longjmp.
extern "C" [[gnu::returns_twice]] int tsapp_setjmp(tsapp_jmp_buf ctx);

// Restores the context: the matching tsapp_setjmp returns `value`, or 1
// when `value` is 0. The frame of the setjmp caller must still be live.
extern "C" [[noreturn]] void tsapp_longjmp(tsapp_jmp_buf ctx, int value);
