// A fixed ring of input events with one writer and one reader: a driver's
// drain (in its interrupt handler or its poll, never both at once) pushes,
// the poll that hands events on pops. When the ring is full the newest
// event is dropped and the waiting ones stay.
#pragma once

#include "kernel/input/event.h"

constexpr unsigned input_ring_slots = 64;  // holds input_ring_slots - 1 events

struct input_ring {
    input_event slots[input_ring_slots];
    volatile unsigned head;  // next slot to write; advanced by the writer only
    volatile unsigned tail;  // next slot to read; advanced by the reader only
};

// Queues one event; false (and nothing queued) when the ring is full.
bool input_ring_push(input_ring& r, const input_event& e);

// Takes the oldest event into `out`; false when the ring is empty.
bool input_ring_pop(input_ring& r, input_event& out);

bool input_ring_empty(const input_ring& r);
