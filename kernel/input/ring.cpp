// The input event ring: head and tail each move in one context only, so a
// push from an interrupt handler and a pop from the poll never race on the
// same index.
#include "kernel/input/ring.h"

namespace {

constexpr unsigned next_slot(unsigned i) { return (i + 1) % input_ring_slots; }

} // namespace

bool input_ring_push(input_ring& r, const input_event& e)
{
    const unsigned head = r.head;
    const unsigned next = next_slot(head);
    if (next == r.tail)
        return false;
    r.slots[head] = e;
    r.head = next;
    return true;
}

bool input_ring_pop(input_ring& r, input_event& out)
{
    const unsigned tail = r.tail;
    if (tail == r.head)
        return false;
    out = r.slots[tail];
    r.tail = next_slot(tail);
    return true;
}

bool input_ring_empty(const input_ring& r) { return r.head == r.tail; }
