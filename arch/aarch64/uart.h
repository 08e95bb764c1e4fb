// The PL011 serial line. uart_put waits while the transmit FIFO is full;
// uart_read never waits. Once uart_receive_interrupts has run, received
// bytes are also collected by the receive interrupt, so an idle reader is
// woken at once; polling keeps working. Nothing here translates line endings.
#pragma once

#include <stddef.h>

void uart_init();
void uart_put(char c);
// Sends n bytes as uart_put would, asking the UART for room once per FIFO-full.
void uart_write(const char* bytes, size_t n);
int uart_read();

// Takes the line's receive interrupt from now on: its handler moves the
// received bytes into a ring that uart_read serves first, then calls
// `on_receive` (from the interrupt handler). Call once, after the interrupt
// controller is up; without an interrupt in the device tree nothing changes.
void uart_receive_interrupts(void (*on_receive)());
