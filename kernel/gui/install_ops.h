// The installer core's operations table filled from the kernel's own block
// registry, partition scan and filesystem switch, for the installer core run
// inside the kernel (the setup wizard). The caller says where the core's
// messages go. Used from the shell's task only.
#pragma once

#include "apps/install/install_core.h"

install_ops install_kernel_ops(void (*print)(const char* s), void (*printf)(const char* fmt, ...));
