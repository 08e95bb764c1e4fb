// The kernel's lock word and the two ways to hold it: with the interrupt
// mask left as it is (the device tables, taken with IRQs masked or not) or
// with IRQs masked while it is held and the mask restored afterwards (the
// task table, which the tick interrupt also walks). A guard holds the lock
// for its scope; code that keeps a lock across a task switch calls the
// functions themselves.
#pragma once

#include <stdint.h>

// 0 = free. Taken by test-and-set on its first byte.
struct spinlock_t {
    volatile uint32_t lock;
};

void spin_lock(spinlock_t& l);
void spin_unlock(spinlock_t& l);

extern "C" {
// Masks IRQs on this processor and returns the previous mask (DAIF).
uint64_t task_irq_save();
// Puts back a mask task_irq_save returned.
void task_irq_restore(uint64_t flags);
}

// Holds the lock for its scope; interrupts are left as they are.
class lock_guard_irqs_untouched {
public:
    explicit lock_guard_irqs_untouched(spinlock_t& l) : m_lock(l) { spin_lock(m_lock); }
    ~lock_guard_irqs_untouched() { spin_unlock(m_lock); }
    lock_guard_irqs_untouched(const lock_guard_irqs_untouched&) = delete;
    lock_guard_irqs_untouched& operator=(const lock_guard_irqs_untouched&) = delete;

private:
    spinlock_t& m_lock;
};

// Masks IRQs, then takes the lock; releases it and restores the mask that
// was there before at the end of its scope.
class lock_guard_irqs_masked {
public:
    explicit lock_guard_irqs_masked(spinlock_t& l) : m_lock(l), m_flags(task_irq_save())
    {
        spin_lock(m_lock);
    }
    ~lock_guard_irqs_masked()
    {
        spin_unlock(m_lock);
        task_irq_restore(m_flags);
    }
    lock_guard_irqs_masked(const lock_guard_irqs_masked&) = delete;
    lock_guard_irqs_masked& operator=(const lock_guard_irqs_masked&) = delete;

private:
    spinlock_t& m_lock;
    uint64_t m_flags;
};
