// Byte order of the wire: network (big-endian) values in and out of the
// little-endian machine. IPv4 addresses are never swapped: the stack keeps
// them in wire order throughout.
#pragma once

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stack assumes a little-endian machine");

constexpr uint16_t net_swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
constexpr uint32_t net_swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

// Prefixed so they never meet the host C library's macros in unit tests.
constexpr uint16_t net_htons(uint16_t v) { return net_swap16(v); }
constexpr uint16_t net_ntohs(uint16_t v) { return net_swap16(v); }
constexpr uint32_t net_htonl(uint32_t v) { return net_swap32(v); }
constexpr uint32_t net_ntohl(uint32_t v) { return net_swap32(v); }

// An IPv4 address in the stack's form from its four octets.
constexpr uint32_t net_ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) | (uint32_t(b) << 8) | (uint32_t(c) << 16) | (uint32_t(d) << 24);
}

static_assert(net_ipv4(10, 0, 2, 15) == 0x0F02000Au);
static_assert(net_htons(0x0800) == 0x0008);
