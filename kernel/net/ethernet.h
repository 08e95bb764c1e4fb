// Ethernet and ARP on the wire: the frame header and the IPv4-over-Ethernet
// ARP packet, with their fixed values. Multi-byte fields hold network byte
// order; copy a header out of a frame before reading it.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t mac_len = 6;
constexpr uint16_t ethertype_ipv4 = 0x0800;
constexpr uint16_t ethertype_arp = 0x0806;
constexpr size_t eth_max_frame = 1514;  // header and 1500 bytes, no FCS
constexpr size_t eth_mtu = 1500;

struct [[gnu::packed]] eth_hdr {
    uint8_t dst[mac_len];
    uint8_t src[mac_len];
    uint16_t type;
};
static_assert(sizeof(eth_hdr) == 14);
static_assert(__builtin_offsetof(eth_hdr, type) == 12);

constexpr uint16_t arp_htype_ethernet = 1;
constexpr uint16_t arp_oper_request = 1;
constexpr uint16_t arp_oper_reply = 2;

struct [[gnu::packed]] arp_hdr {
    uint16_t htype;
    uint16_t ptype;
    uint8_t hlen;
    uint8_t plen;
    uint16_t oper;
    uint8_t sha[mac_len];
    uint32_t spa;
    uint8_t tha[mac_len];
    uint32_t tpa;
};
static_assert(sizeof(arp_hdr) == 28);
static_assert(__builtin_offsetof(arp_hdr, sha) == 8);
static_assert(__builtin_offsetof(arp_hdr, spa) == 14);
static_assert(__builtin_offsetof(arp_hdr, tha) == 18);
static_assert(__builtin_offsetof(arp_hdr, tpa) == 24);

constexpr size_t arp_frame_len = sizeof(eth_hdr) + sizeof(arp_hdr);  // 42

// QEMU's user-network router, the gateway until ARP tells otherwise.
constexpr uint8_t default_gateway_mac[mac_len] = {0x52, 0x55, 0x0a, 0x00, 0x02, 0x02};
constexpr uint8_t broadcast_mac[mac_len] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
