// Host fake of the 100 Hz tick counter: a plain number the fakes advance.
#include <cstdint>

#include "tests/host/fake_timer.h"

namespace fake_timer {
uint64_t now;
uint64_t extra_us;
}

uint64_t timer_ticks() { return fake_timer::now; }
uint64_t timer_us() { return fake_timer::now * 10000 + fake_timer::extra_us; }
