// The two-way fake serial line of fake_uart_input.cpp.
#pragma once

#include <cstdint>
#include <deque>

#include "tests/host/fakes.h"

namespace fake {
extern std::deque<uint8_t> serial_in;  // bytes uart_read hands out, front first
} // namespace fake
