// A serial line with both directions for host tests: what the kernel sends
// is recorded in fake::serial (as fake_uart.cpp does), what it reads comes
// from fake::serial_in. Link this instead of fake_uart.cpp.
#include "tests/host/fake_uart_input.h"

#include "arch/aarch64/uart.h"
#include "kernel/halt.h"

namespace fake {
std::string serial;
std::vector<std::string> prints;
std::deque<uint8_t> serial_in;
void reset()
{
    serial.clear();
    prints.clear();
    serial_in.clear();
}
} // namespace fake

void uart_init() {}
void uart_put(char c) { fake::serial.push_back(c); }
void uart_write(const char* bytes, size_t n) { fake::serial.append(bytes, n); }
int uart_read()
{
    if (fake::serial_in.empty())
        return -1;
    const uint8_t b = fake::serial_in.front();
    fake::serial_in.pop_front();
    return b;
}
void halt_forever() { throw halted{}; }
