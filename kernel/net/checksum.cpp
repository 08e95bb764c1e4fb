// The Internet checksum shared by IPv4, ICMP, UDP and TCP, and the IPv4
// pseudo-header sum. Pure functions over the caller's bytes.
#include "kernel/net/byteorder.h"
#include "kernel/string.h"
#include "kernel/net/stack.h"

uint32_t net_checksum_add(uint32_t sum, const void* data, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 1 < len; i += 2) {
        sum += (uint32_t(p[i]) << 8) | p[i + 1];
        sum = (sum & 0xffff) + (sum >> 16);
    }
    if (i < len) {
        sum += uint32_t(p[i]) << 8;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum;
}

uint16_t net_checksum_finish(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum & 0xffff);
}

uint16_t net_checksum(const void* data, size_t len)
{
    return net_checksum_finish(net_checksum_add(0, data, len));
}

uint32_t net_pseudo_header_sum(uint32_t src, uint32_t dst, uint8_t proto, uint16_t len)
{
    uint8_t pseudo[12];
    memcpy(pseudo, &src, 4);
    memcpy(pseudo + 4, &dst, 4);
    pseudo[8] = 0;
    pseudo[9] = proto;
    pseudo[10] = uint8_t(len >> 8);
    pseudo[11] = uint8_t(len);
    return net_checksum_add(0, pseudo, sizeof pseudo);
}
