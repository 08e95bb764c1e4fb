// The boot parameters on the host: the kernel's own leaf definitions, which
// host tests set as the loader would.
#include "kernel/boot_params.cpp"
