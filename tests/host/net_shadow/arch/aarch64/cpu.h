// Host stand-in for the processor helpers the network card's driver uses,
// found before the real header by the driver's unit test alone: the yield
// hint counts itself and moves the fake clock, so waits end by spinning.
#pragma once

#include <cstdint>

namespace fake_cpu {
extern uint64_t relax_calls;
extern uint64_t ticks_per_relax;  // 0: the clock stands still
}

void cpu_relax();
