// Start-up timestamps: kernel_main notes the generic timer's microsecond
// reading after each step, so the share of every step can be read back
// later (the hidden shell command `boottimes`) without printing anything
// during start-up. Boot processor only; the table is fixed and never grows.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct boot_time {
    const char* step;  // static text naming the step just finished
    uint64_t us;       // timer_us() when it finished
};

constexpr size_t boot_time_capacity = 32;

// Notes that `step` (a string that lives for good) has just finished.
// Marks beyond the capacity are dropped.
void boot_time_mark(const char* step);

// The marks in the order they were made.
size_t boot_time_count();
const boot_time& boot_time_at(size_t i);
