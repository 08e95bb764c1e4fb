// The fatal stop. Other processors keep running; nothing is written to disk.
#include "arch/aarch64/cpu.h"
#include "kernel/console.h"
#include "kernel/format.h"
#include "kernel/halt.h"

void panic(const char* reason)
{
    cpu_mask_all();
    kprintf("PANIC: %s\n", reason);
    console_flush();  // even when the panic cut a batch of output short
    cpu_halt_forever();
}

void halt_forever() { cpu_halt_forever(); }
