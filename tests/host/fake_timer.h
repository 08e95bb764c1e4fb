// Host fake of the tick counter: time stands still unless a test or the
// fake network card moves it, so every deadline is reached by polling.
#pragma once

#include <cstdint>

namespace fake_timer {
extern uint64_t now;
extern uint64_t extra_us;  // microseconds past the tick, for timer_us (0 unless a test sets it)
}
