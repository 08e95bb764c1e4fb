// Device mapping: the lower half (TTBR0) holds only device memory,
// identity-mapped in 2 MiB blocks from a small pool of tables inside the
// kernel image, plus the secondary trampoline's block. Needs no allocator.
#pragma once

#include <stdint.h>

#include "arch/aarch64/spinlock.h"

// Maps the 2 MiB block holding `phys` as Device-nGnRnE at the same virtual
// address and returns `phys` as a pointer (0 gives null, mapping nothing).
void* io_map(uint64_t phys);

// Identity-maps the 2 MiB block holding `phys` as normal executable memory.
uint64_t mmio_map_trampoline(uint64_t phys);

// Physical address of the lower-half root table.
uint64_t mmio_get_ttbr0();
