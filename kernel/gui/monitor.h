// The system monitor's figures, apart from painting: memory arithmetic and
// the per-core load measured from the processors' idle counters.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct monitor_memory {
    int total_mb;  // usable RAM of the memory map, at least 1
    int free_mb;   // free pages / 256
    int used_mb;   // total - free, or 0
    int bar;       // pixels of the 320-pixel bar, at least 8
};

// The usable RAM of the boot memory map, in bytes.
uint64_t monitor_usable_bytes();

// From the usable bytes of the memory map and the free page count.
monitor_memory monitor_memory_figures(uint64_t usable_bytes, size_t free_pages);

// Load of processor `cpu` in percent over the last measured second (0 until
// a second has been measured), taken from its idle time.
int monitor_cpu_load(unsigned cpu);

// Takes a new measurement when more than a second has passed since the last
// one: each core's share of the interval it did not spend idle.
void monitor_sample();
