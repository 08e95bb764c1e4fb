// TCP on the wire: the 20-byte header and its flag bits, and the one option
// ever sent (the maximum segment size, on SYNs). Multi-byte fields hold
// network byte order.
#pragma once

#include <stdint.h>

constexpr uint8_t tcp_fin = 0x01;
constexpr uint8_t tcp_syn = 0x02;
constexpr uint8_t tcp_rst = 0x04;
constexpr uint8_t tcp_psh = 0x08;
constexpr uint8_t tcp_ack = 0x10;
constexpr uint8_t tcp_data_offset_plain = 0x50;  // five 32-bit words
constexpr uint8_t tcp_data_offset_mss = 0x60;    // and the MSS option
constexpr uint8_t tcp_opt_mss = 2;
constexpr uint8_t tcp_opt_mss_len = 4;

struct [[gnu::packed]] tcp_hdr {
    uint16_t src;
    uint16_t dst;
    uint32_t seq;
    uint32_t ack;
    uint8_t off;
    uint8_t flags;
    uint16_t win;
    uint16_t csum;
    uint16_t urp;
};
static_assert(sizeof(tcp_hdr) == 20);
static_assert(__builtin_offsetof(tcp_hdr, seq) == 4);
static_assert(__builtin_offsetof(tcp_hdr, off) == 12);
static_assert(__builtin_offsetof(tcp_hdr, win) == 14);
static_assert(__builtin_offsetof(tcp_hdr, csum) == 16);

constexpr uint16_t tcp_max_payload = 1460;
