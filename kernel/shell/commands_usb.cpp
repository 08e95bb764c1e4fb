// The bus listings: lspci (the PCI Express functions) and lsusb (the
// devices on the USB controller's root ports).
#include "drivers/pci.h"
#include "drivers/xhci.h"
#include "kernel/shell/commands.h"

void cmd_lspci(int, char**) { lspci(); }

void cmd_lsusb(int, char**) { lsusb(); }
