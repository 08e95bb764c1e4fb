// Test-side packet craft for the network stack's unit tests: builds frames
// as peers on QEMU's user network would send them, and takes apart the
// frames the stack sent. Written independently of the stack (its own
// checksum), so the two check each other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pkt {

using bytes = std::vector<uint8_t>;

constexpr uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return uint32_t(a) | (uint32_t(b) << 8) | (uint32_t(c) << 16) | (uint32_t(d) << 24);
}

constexpr uint32_t guest_ip = ip(10, 0, 2, 15);
constexpr uint32_t gateway_ip = ip(10, 0, 2, 2);
constexpr uint32_t dns_ip = ip(10, 0, 2, 3);
extern const uint8_t gateway_mac[6];  // 52:55:0a:00:02:02
extern const uint8_t other_mac[6];

uint16_t checksum(const uint8_t* p, size_t n, uint32_t sum = 0);
uint32_t pseudo_sum(uint32_t src, uint32_t dst, uint8_t proto, uint16_t len);

void put16(bytes& b, size_t at, uint16_t v);
void put32(bytes& b, size_t at, uint32_t v);
uint16_t get16(const bytes& b, size_t at);
uint32_t get32(const bytes& b, size_t at);
void append(bytes& b, const bytes& more);
bytes text(const std::string& s);

bytes eth(const uint8_t* dst, const uint8_t* src, uint16_t type, const bytes& payload);

struct ip_opts {
    uint8_t ttl = 64;
    uint16_t frag = 0x4000;
    uint16_t id = 1;
    bool bad_checksum = false;
    size_t options = 0;      // bytes of header options (multiple of 4)
    int total_delta = 0;     // added to the total-length field
    size_t padding = 0;      // Ethernet padding bytes after the datagram
};
// A whole frame: Ethernet (gateway -> our MAC) + IPv4 + payload.
bytes ipv4(const uint8_t* our_mac, uint32_t src, uint32_t dst, uint8_t proto, const bytes& payload,
           const ip_opts& o = {});

bytes udp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, const bytes& data,
          bool with_checksum = true);
bytes tcp(uint32_t src, uint32_t dst, uint16_t sport, uint16_t dport, uint32_t seq, uint32_t ack,
          uint8_t flags, uint16_t win, const bytes& data, bool bad_checksum = false);
bytes icmp_echo(uint8_t type, uint16_t id, uint16_t seq, const bytes& data);
bytes arp(const uint8_t* dst_mac, uint16_t oper, const uint8_t* sha, uint32_t spa, const uint8_t* tha,
          uint32_t tpa);

// A frame the stack sent, taken apart. Fields stay 0 where they do not
// apply.
struct decoded {
    bytes dst_mac, src_mac;
    uint16_t type = 0;
    // ARP
    uint16_t arp_oper = 0;
    bytes arp_sha, arp_tha;
    uint32_t arp_spa = 0, arp_tpa = 0;
    // IPv4
    bool ip_ok = false;  // header valid and checksum right
    uint32_t src = 0, dst = 0;
    uint8_t proto = 0, ttl = 0;
    uint16_t ip_id = 0, frag = 0;
    // UDP / TCP / ICMP
    uint16_t sport = 0, dport = 0;
    bool l4_ok = false;  // checksum right (UDP: 0 counts as right)
    uint32_t seq = 0, ack = 0;
    uint8_t flags = 0;
    uint16_t win = 0;
    uint8_t icmp_type = 0;
    uint16_t icmp_id = 0, icmp_seq = 0;
    bytes tcp_options;
    bytes payload;  // above the transport header
};
decoded decode(const bytes& frame);

} // namespace pkt
