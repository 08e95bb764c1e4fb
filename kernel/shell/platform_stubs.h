// FIXME: temporary. Declarations of the platform pieces (timer, page
// allocator, PSCI, processor count, fault trigger) the shell and the
// scheduler use, until their own headers land; then this file goes.
#pragma once

#include <stddef.h>
#include <stdint.h>

uint64_t timer_ticks();
uint64_t page_alloc(size_t count);
size_t pages_available();
unsigned int smp_online_cpus();
int64_t psci_call(uint64_t function, uint64_t arg0, uint64_t arg1, uint64_t arg2);
int fault_trigger(const char* kind);
