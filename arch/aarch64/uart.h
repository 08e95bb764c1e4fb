// The PL011 serial line, polled. uart_put waits while the transmit FIFO is
// full; uart_read never waits. Nothing here translates line endings.
#pragma once

void uart_init();
void uart_put(char c);
int uart_read();
