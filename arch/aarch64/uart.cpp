// PL011 driver: found through the device tree, mapped as a device, only ever
// polled. Before uart_init succeeds every call is a no-op (or -1 for reads).
#include "arch/aarch64/uart.h"

#include <stddef.h>
#include <stdint.h>

#include "arch/aarch64/cpu.h"
#include "arch/aarch64/dtb.h"
#include "arch/aarch64/mmio.h"

namespace {

// PL011 register block (Arm PL011 TRM, register summary).
struct pl011_regs {
    uint32_t dr;          // 0x00 data
    uint32_t rsr;         // 0x04 receive status
    uint32_t reserved0[4];
    uint32_t fr;          // 0x18 flags
    uint32_t reserved1[2];  // 0x1c, 0x20 (ILPR)
    uint32_t ibrd;        // 0x24
    uint32_t fbrd;        // 0x28
    uint32_t lcr_h;       // 0x2c
    uint32_t cr;          // 0x30 control
};
static_assert(offsetof(pl011_regs, fr) == 0x18);
static_assert(offsetof(pl011_regs, cr) == 0x30);

constexpr uint32_t uartfr_rxfe = 1u << 4;  // receive FIFO empty
constexpr uint32_t uartfr_txff = 1u << 5;  // transmit FIFO full
constexpr uint32_t uartcr_enable = (1u << 0) | (1u << 8) | (1u << 9);  // UARTEN, TXE, RXE

constexpr uint32_t tx_spin_limit = 1u << 22;

volatile pl011_regs* regs;

} // namespace

void uart_init()
{
    uint64_t phys = dt_reg("arm,pl011", 0, 0);
    regs = static_cast<volatile pl011_regs*>(io_map(phys));
    if (regs == nullptr)
        cpu_halt_forever();  // no serial line: nothing can report the failure
    regs->cr = uartcr_enable;
}

void uart_put(char c)
{
    if (regs == nullptr)
        return;
    // The line is polled long before the timer runs, so the wait is bounded
    // by a spin count: a wedged UART drops bytes instead of hanging the kernel.
    for (uint32_t spins = 0; regs->fr & uartfr_txff; ++spins) {
        if (spins >= tx_spin_limit)
            return;
        cpu_relax();
    }
    regs->dr = static_cast<uint8_t>(c);
}

int uart_read()
{
    if (regs == nullptr || (regs->fr & uartfr_rxfe))
        return -1;
    return static_cast<int>(regs->dr & 0xff);
}
