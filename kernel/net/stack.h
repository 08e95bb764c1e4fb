// Inside the network stack: the interface record, the gateway's hardware
// address and the calls the protocol files make of each other. Not for use
// outside kernel/net/ (the shell and applications use net.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/net/ethernet.h"
#include "kernel/net/net.h"
#include "kernel/netif.h"

extern net_info net_state;
extern uint8_t gw_mac[mac_len];
extern bool gw_mac_valid;

// The interface the stack serves (a stand-in without link, sends or polls
// until a card is attached). net_attach installs the stack's receive
// callback on nif and takes its MAC address; nullptr detaches.
netif* net_interface();
void net_attach(netif* nif);
bool net_link_up();

// One poll of everything that can deliver frames: the loopback queue, then
// the interface.
void net_wait_poll();

// The one waiting loop of every request: tests done(ctx), then polls, tests
// again, and gives the processor's yield hint, until done is true (returns
// true) or `ticks` ticks have passed since the call (returns false).
bool net_wait_until(uint64_t ticks, bool (*done)(void*), void* ctx);
template <typename F> bool net_wait(uint64_t ticks, F done)
{
    return net_wait_until(ticks, [](void* c) { return (*static_cast<F*>(c))(); }, &done);
}

// The interface's send, counted on success: 0 or -1.
int net_transmit(const uint8_t* frame, size_t len);
// Counts one received frame of len bytes on the interface.
void net_count_rx(size_t len);

// Internet checksum: the ones'-complement sum of big-endian 16-bit words
// (an odd last byte is the high half of a word), folded and complemented.
// The result is in host order; store it with net_htons. A buffer that
// carries its own correct checksum sums to 0.
uint16_t net_checksum(const void* data, size_t len);
uint32_t net_checksum_add(uint32_t sum, const void* data, size_t len);
uint16_t net_checksum_finish(uint32_t sum);
// The IPv4 pseudo-header's contribution (addresses in wire order).
uint32_t net_pseudo_header_sum(uint32_t src, uint32_t dst, uint8_t proto, uint16_t len);

// Hands one finished Ethernet frame to the card, or to the loopback queue
// when dst_ip is 127.x.x.x; counts it on success. 0 or -1.
int net_output(const uint8_t* frame, size_t len, uint32_t dst_ip);
// Delivers queued loopback frames; true if any was delivered.
bool net_loopback_drain();
// The receive path after the counters (loopback frames enter here).
void net_rx_frame(const uint8_t* frame, size_t len);

// One ARP request for `ip` (who has it?), broadcast; the reply is taken by
// the receive path.
void net_arp_request(uint32_t ip);

// IPv4 and ICMP.
void net_handle_ipv4(const uint8_t* frame, size_t len);
void net_send_ip(uint32_t dst_ip, uint8_t proto, const void* payload, size_t payload_len);
// The source address used towards dst_ip: 127.0.0.1 on loopback, else ours.
uint32_t net_source_for(uint32_t dst_ip);

// UDP and its two clients.
void net_send_udp(uint32_t dst_ip, uint16_t src_port, uint16_t dst_port, const void* data, size_t len);
void net_handle_udp(uint32_t src_ip, uint32_t dst_ip, const uint8_t* data, size_t len);
void net_handle_dhcp(const uint8_t* data, size_t len);
void net_handle_dns(uint32_t src_ip, uint16_t src_port, const uint8_t* data, size_t len);

// TCP.
void net_handle_tcp(uint32_t src_ip, uint32_t dst_ip, const uint8_t* data, size_t len);
