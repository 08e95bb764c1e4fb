// input_get_key: the key sources in priority order, the serial line last.
// The serial line's bytes go through the decoder; a sequence still open when
// the receive FIFO runs dry stays in the decoder for the next poll.
#include "kernel/shell/input.h"

#include <stdint.h>

#include "arch/aarch64/uart.h"
#include "drivers/virtio_input.h"
#include "kernel/net/net.h"
#include "kernel/shell/serial_decoder.h"
#include "kernel/task.h"
#include "kernel/task_switch.h"

namespace {

// Bytes decoded per poll at most, so a flood of bytes that give no key
// (escape sequences, malformed UTF-8) cannot hold the caller for long.
constexpr unsigned serial_bytes_per_poll = 16;

serial_decoder s_serial;

int serial_source()
{
    for (unsigned i = 0; i < serial_bytes_per_poll; ++i) {
        const int b = uart_read();
        if (b < 0)
            return 0;
        if (const int key = serial_key(s_serial, uint8_t(b)))
            return key;
    }
    return 0;
}

using key_source = int (*)();

// The keyboard drivers' merged queue first, the serial line last.
constexpr key_source key_sources[] = {input_poll, serial_source};

} // namespace

int input_get_key()
{
    net_poll();  // every key poll lets the network card's frames through
    for (key_source source : key_sources)
        if (const int key = source())
            return key;
    return 0;
}

void input_idle()
{
    task_yield();
    task_wait_for_interrupt();
}
