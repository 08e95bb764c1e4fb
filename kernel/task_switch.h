// The processor-specific half of the scheduler, in arch/aarch64/task_switch.S:
// the context switch, the first-run trampoline, the interrupt mask and the
// wait for an interrupt. Only the scheduler and the idle loops call these.
#pragma once

#include <stdint.h>

#include "arch/aarch64/spinlock.h"
#include "kernel/task.h"

extern "C" {
// Saves the callee-saved registers, fp, lr and sp into `prev`, loads them
// from `next` and returns into next's saved lr on next's stack.
void cpu_switch_to(cpu_context* prev, cpu_context* next);
// Where a fresh context's lr points: calls task_entry_c.
void task_trampoline();
// Sleeps the processor until an interrupt is pending; the time asleep counts
// as the processor's idle time (smp_idle_us). Defined in smp.cpp around
// task_wfi_masked, the bare wait.
void task_wait_for_interrupt();
void task_wfi_masked();
}
