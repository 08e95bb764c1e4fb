// Device mapping: the lower half (TTBR0) holds only device memory,
// identity-mapped in 2 MiB blocks from a small pool of tables inside the
// kernel image, plus the secondary trampoline's block. Needs no allocator.
#pragma once

#include <stdint.h>

// The kernel's lock word: 0 = free. Taken by test-and-set on its first byte.
struct spinlock_t {
    volatile uint32_t lock;
};

void spin_lock(spinlock_t& l);
void spin_unlock(spinlock_t& l);

// Holds a spinlock for the lifetime of the guard. Interrupts are untouched.
class spinlock_guard {
public:
    explicit spinlock_guard(spinlock_t& l) : m_lock(l) { spin_lock(m_lock); }
    ~spinlock_guard() { spin_unlock(m_lock); }
    spinlock_guard(const spinlock_guard&) = delete;
    spinlock_guard& operator=(const spinlock_guard&) = delete;

private:
    spinlock_t& m_lock;
};

// Maps the 2 MiB block holding `phys` as Device-nGnRnE at the same virtual
// address and returns `phys` as a pointer (0 gives null, mapping nothing).
void* io_map(uint64_t phys);

// Identity-maps the 2 MiB block holding `phys` as normal executable memory.
uint64_t mmio_map_trampoline(uint64_t phys);

// Physical address of the lower-half root table.
uint64_t mmio_get_ttbr0();
