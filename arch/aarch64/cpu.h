// Small wrappers over AArch64 instructions that C++ cannot express: hints,
// barriers, interrupt masking and the system registers the kernel touches.
// Everything here is inline and free of state; callers own the ordering.
#pragma once

#include <stdint.h>

inline void cpu_relax() { asm volatile("yield" ::: "memory"); }
inline void cpu_wfe() { asm volatile("wfe" ::: "memory"); }
inline void cpu_wfi() { asm volatile("wfi" ::: "memory"); }
inline void cpu_dsb_ish() { asm volatile("dsb ish" ::: "memory"); }
inline void cpu_dsb_sy() { asm volatile("dsb sy" ::: "memory"); }
inline void cpu_isb() { asm volatile("isb" ::: "memory"); }

// Masks debug, SError, IRQ and FIQ on this processor.
inline void cpu_mask_all() { asm volatile("msr daifset, #0xf" ::: "memory"); }
inline void cpu_irq_enable() { asm volatile("msr daifclr, #2" ::: "memory"); }
inline void cpu_irq_disable() { asm volatile("msr daifset, #2" ::: "memory"); }

inline uint64_t cpu_read_daif()
{
    uint64_t v;
    asm volatile("mrs %0, daif" : "=r"(v));
    return v;
}
inline void cpu_write_daif(uint64_t v) { asm volatile("msr daif, %0" ::"r"(v) : "memory"); }

// Stops this processor for good: nothing but a reset brings it back.
[[noreturn]] inline void cpu_halt_forever()
{
    for (;;)
        cpu_wfe();
}

inline uint64_t read_mair_el1()
{
    uint64_t v;
    asm volatile("mrs %0, mair_el1" : "=r"(v));
    return v;
}
inline uint64_t read_tcr_el1()
{
    uint64_t v;
    asm volatile("mrs %0, tcr_el1" : "=r"(v));
    return v;
}
inline void write_tcr_el1(uint64_t v) { asm volatile("msr tcr_el1, %0" ::"r"(v) : "memory"); }
inline void write_ttbr0_el1(uint64_t v) { asm volatile("msr ttbr0_el1, %0" ::"r"(v) : "memory"); }
inline void tlbi_vmalle1is() { asm volatile("tlbi vmalle1is" ::: "memory"); }

// Stage-1 EL1 read translation of a virtual address. Returns the physical
// address, or 0 when the translation faults.
inline uint64_t cpu_translate(const void* va)
{
    uint64_t par;
    asm volatile("at s1e1r, %1\n\tisb\n\tmrs %0, par_el1" : "=r"(par) : "r"(va) : "memory");
    if (par & 1)
        return 0;
    constexpr uint64_t par_pa_mask = 0x0000fffffffff000ull;  // PAR_EL1.PA, bits 47:12
    return (par & par_pa_mask) | (reinterpret_cast<uint64_t>(va) & 0xfff);
}

inline uint64_t cpu_mpidr()
{
    uint64_t v;
    asm volatile("mrs %0, mpidr_el1" : "=r"(v));
    return v;
}

// The calling processor's affinity number (MPIDR_EL1 Aff0): 0 is the boot
// processor.
inline unsigned smp_current_cpu() { return static_cast<unsigned>(cpu_mpidr() & 0xff); }
