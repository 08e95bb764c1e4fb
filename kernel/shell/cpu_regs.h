// The two identification registers the cpu command reports, behind plain
// functions so the command itself stays portable (host tests fake them).
#pragma once

#include <stdint.h>

uint64_t cpu_read_midr();    // MIDR_EL1
unsigned cpu_current_el();   // CurrentEL bits 3:2: the exception level, 0..3
