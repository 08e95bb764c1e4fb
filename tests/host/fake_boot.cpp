// The boot parameters, set by host tests as the loader would.
#include "kernel/boot.h"

uintptr_t hhdm;
const uint8_t* dtb;
region** regions;
size_t region_count;
uint64_t kernel_pa;
