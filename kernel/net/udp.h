// UDP on the wire: the 8-byte header and the two local ports the stack
// listens on. Multi-byte fields hold network byte order.
#pragma once

#include <stdint.h>

constexpr uint16_t udp_port_dhcp_client = 68;
constexpr uint16_t udp_port_dhcp_server = 67;
constexpr uint16_t udp_port_dns = 53;
constexpr uint16_t udp_port_resolver = 53000;

struct [[gnu::packed]] udp_hdr {
    uint16_t src;
    uint16_t dst;
    uint16_t len;
    uint16_t csum;
};
static_assert(sizeof(udp_hdr) == 8);
static_assert(__builtin_offsetof(udp_hdr, csum) == 6);
