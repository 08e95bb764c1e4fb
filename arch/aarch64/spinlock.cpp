// The lock word's two operations: an exclusive byte test-and-set with
// acquire order, and a release store. Waiters spin on plain loads with the
// yield hint until the byte reads free.
#include "arch/aarch64/spinlock.h"

#include "arch/aarch64/cpu.h"

void spin_lock(spinlock_t& l)
{
    volatile uint8_t* byte = reinterpret_cast<volatile uint8_t*>(&l.lock);
    uint32_t old, fail;
    for (;;) {
        asm volatile("ldaxrb %w0, [%2]\n\t"
                     "cbnz %w0, 1f\n\t"
                     "stxrb %w1, %w3, [%2]\n\t"
                     "b 2f\n"
                     "1: clrex\n\t"
                     "mov %w1, #1\n"
                     "2:"
                     : "=&r"(old), "=&r"(fail)
                     : "r"(byte), "r"(1u)
                     : "memory");
        if (old == 0 && fail == 0)
            return;
        while (*byte != 0)
            cpu_relax();
    }
}

void spin_unlock(spinlock_t& l)
{
    volatile uint8_t* byte = reinterpret_cast<volatile uint8_t*>(&l.lock);
    asm volatile("stlrb wzr, [%0]" ::"r"(byte) : "memory");
}
