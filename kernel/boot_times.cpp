// The start-up timestamp table: written by kernel_main while it runs,
// read by the shell afterwards. No locking: only the boot processor uses it.
#include "kernel/boot_times.h"

#include "kernel/timer.h"

namespace {

boot_time s_marks[boot_time_capacity];
size_t s_count;

} // namespace

void boot_time_mark(const char* step)
{
    if (s_count < boot_time_capacity)
        s_marks[s_count++] = {step, timer_us()};
}

size_t boot_time_count() { return s_count; }

const boot_time& boot_time_at(size_t i) { return s_marks[i]; }
