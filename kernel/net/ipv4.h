// IPv4 and ICMP on the wire: the 20-byte IPv4 header (options are accepted
// on receive, never sent) and the ICMP echo header. Multi-byte fields hold
// network byte order.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/net/byteorder.h"

constexpr uint8_t ip_proto_icmp = 1;
constexpr uint8_t ip_proto_tcp = 6;
constexpr uint8_t ip_proto_udp = 17;

constexpr uint8_t ip_version_ihl = 0x45;      // version 4, five 32-bit words
constexpr uint16_t ip_flag_dont_fragment = 0x4000;
constexpr uint16_t ip_flag_more_fragments = 0x2000;
constexpr uint16_t ip_fragment_offset_mask = 0x1fff;
constexpr uint8_t ip_default_ttl = 64;

constexpr uint32_t ip_broadcast = 0xffffffffu;
constexpr uint32_t ip_localhost = net_ipv4(127, 0, 0, 1);

// 127.0.0.0/8 never leaves the machine.
constexpr bool ip_is_loopback(uint32_t ip) { return (ip & 0xffu) == 127; }

struct [[gnu::packed]] ip_hdr {
    uint8_t ihl_ver;
    uint8_t tos;
    uint16_t len;
    uint16_t id;
    uint16_t frag;
    uint8_t ttl;
    uint8_t proto;
    uint16_t csum;
    uint32_t src;
    uint32_t dst;
};
static_assert(sizeof(ip_hdr) == 20);
static_assert(__builtin_offsetof(ip_hdr, ttl) == 8);
static_assert(__builtin_offsetof(ip_hdr, csum) == 10);
static_assert(__builtin_offsetof(ip_hdr, src) == 12);
static_assert(__builtin_offsetof(ip_hdr, dst) == 16);

constexpr uint8_t icmp_echo_reply = 0;
constexpr uint8_t icmp_echo_request = 8;

struct [[gnu::packed]] icmp_hdr {
    uint8_t type;
    uint8_t code;
    uint16_t csum;
    uint16_t id;
    uint16_t seq;
};
static_assert(sizeof(icmp_hdr) == 8);
static_assert(__builtin_offsetof(icmp_hdr, id) == 4);
