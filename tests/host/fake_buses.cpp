// Host fake of the bus listings the shell calls: one fixed line each, so the
// shell's tests see the commands reach them.
#include "drivers/pci.h"
#include "drivers/xhci.h"
#include "kernel/format.h"

void lspci() { kprintf("00:00.0 1b36:0008 [0600] Host bridge\n"); }

void lsusb() { kprintf("USB: No devices found.\n"); }
