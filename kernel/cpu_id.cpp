// AArch64 reads of MIDR_EL1 and CurrentEL for the cpu command and the desktop. Kernel build
// only; host tests link a fake instead.
#include "kernel/cpu_id.h"

uint64_t cpu_read_midr()
{
    uint64_t v;
    asm volatile("mrs %0, midr_el1" : "=r"(v));
    return v;
}

unsigned cpu_current_el()
{
    constexpr unsigned el_shift = 2;
    constexpr uint64_t el_mask = 0x3;
    uint64_t v;
    asm volatile("mrs %0, CurrentEL" : "=r"(v));
    return unsigned((v >> el_shift) & el_mask);
}
