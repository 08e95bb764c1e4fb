// The GICv3 interrupt controller, the table of installable IRQ handlers and
// the 100 Hz virtual-timer tick. Shared interrupts are routed to the
// processor that installs them (the boot processor); handlers run with IRQs
// masked and must not wait. Free of inline assembly.
#pragma once

#include <stdint.h>

#include "kernel/timer.h"

constexpr unsigned irq_count = 1024;
constexpr unsigned timer_irq = 27;  // the virtual timer's private interrupt

using irq_fn = void (*)(void*);

// Once, on the boot processor: distributor, tick period, then this
// processor's own set-up. Ends with IRQs unmasked.
void interrupts_init();

// Once per processor: its redistributor, its timer, IRQs unmasked.
void interrupts_cpu_init();

// Installs `fn(arg)` for interrupt `intid` (ignored above 1023). A shared
// peripheral interrupt (32-1019) is also enabled and routed to the calling
// processor; lower numbers are stored only. Install before the device can
// interrupt.
void irq_install(unsigned intid, irq_fn fn, void* arg);

// Acknowledges and serves one interrupt. Called by the exception dispatcher.
void handle_irq();
