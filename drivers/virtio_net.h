// The virtio network card: its MAC address, an online flag, a synchronous
// send of one Ethernet frame and a poll that hands received frames to the
// receive callback of the interface it registers (kernel/netif.h). Started
// by the network's set-up. Call only from the kernel thread: the interrupt
// handler acknowledges and processes nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

void virtio_net_init();
const uint8_t* virtio_net_mac();
bool virtio_net_is_online();
// Delivers every received frame to the interface's receive callback and
// re-posts its buffer.
void virtio_net_poll();
// Sends one frame (at most 1514 bytes) and waits for the card: 0 or -1.
int virtio_net_send(const void* frame, size_t len);
