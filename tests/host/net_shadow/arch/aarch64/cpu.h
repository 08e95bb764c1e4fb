// Host stand-in for the processor helpers the network code uses, found
// before the real header by the network's unit tests: the yield hint counts
// itself and, under the card's driver, moves the fake clock so waits end by
// spinning (the stack's fake card moves the clock at each poll instead).
#pragma once

#include <cstdint>

namespace fake_cpu {
extern uint64_t relax_calls;
extern uint64_t ticks_per_relax;  // 0: the clock stands still
}

void cpu_relax();
