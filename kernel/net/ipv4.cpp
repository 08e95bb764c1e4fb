// IPv4 and ICMP: checks and dispatches received datagrams, wraps payloads
// for sending (every unicast to the gateway's hardware address), answers
// echo requests and runs the outgoing ping. Datagrams that are fragments
// or fail their checksum are dropped: nothing here reassembles.
#include "kernel/net/byteorder.h"
#include "kernel/net/ipv4.h"
#include "kernel/timer.h"
#include "kernel/net/stack.h"
#include "kernel/string.h"

namespace {

constexpr uint16_t first_ip_id = 1000;
constexpr size_t ping_data_len = 32;
constexpr size_t ping_msg_len = sizeof(icmp_hdr) + ping_data_len;  // 40
constexpr uint64_t ping_min_wait = 10;  // ticks
constexpr uint64_t us_per_ms = 1000;  // also ms per second

uint16_t s_next_ip_id = first_ip_id;
uint8_t s_tx_frame[eth_max_frame];
uint8_t s_echo_frame[eth_max_frame];

volatile bool s_ping_received;
volatile uint16_t s_ping_expect_id;
volatile uint16_t s_ping_expect_seq;
volatile uint32_t s_ping_expect_src;
volatile uint64_t s_ping_recv_us;  // the generic timer's microseconds at the reply

bool is_broadcast_or_multicast(uint32_t ip)
{
    return ip == ip_broadcast || (ip & 0xf0u) == 0xe0u;
}

// The IPv4 header of an outgoing datagram, checksum included.
ip_hdr make_ip_header(uint32_t src, uint32_t dst, uint8_t proto, size_t payload_len)
{
    ip_hdr h;
    h.ihl_ver = ip_version_ihl;
    h.tos = 0;
    h.len = net_htons(uint16_t(payload_len + sizeof(ip_hdr)));
    h.id = net_htons(s_next_ip_id);
    s_next_ip_id = uint16_t(s_next_ip_id + 1);
    h.frag = net_htons(ip_flag_dont_fragment);
    h.ttl = ip_default_ttl;
    h.proto = proto;
    h.csum = 0;
    h.src = src;
    h.dst = dst;
    h.csum = net_htons(net_checksum(&h, sizeof h));
    return h;
}

void handle_icmp(const eth_hdr& eth, const ip_hdr& ip, const uint8_t* p, size_t m)
{
    if (m < sizeof(icmp_hdr) || net_checksum(p, m) != 0)
        return;
    icmp_hdr icmp;
    memcpy(&icmp, p, sizeof icmp);

    if (icmp.type == icmp_echo_reply) {
        if (net_ntohs(icmp.id) == s_ping_expect_id && net_ntohs(icmp.seq) == s_ping_expect_seq &&
            ip.src == s_ping_expect_src) {
            s_ping_recv_us = timer_us();
            s_ping_received = true;
        }
        return;
    }
    if (icmp.type != icmp_echo_request)
        return;
    // The answer must fit one frame; echoes to broadcast or multicast
    // addresses are not answered.
    if (m + sizeof(ip_hdr) > eth_mtu || is_broadcast_or_multicast(ip.dst))
        return;

    eth_hdr e;
    memcpy(e.dst, eth.src, mac_len);
    memcpy(e.src, net_state.mac, mac_len);
    e.type = net_htons(ethertype_ipv4);
    ip_hdr h = make_ip_header(net_source_for(ip.src), ip.src, ip_proto_icmp, m);

    uint8_t* out = s_echo_frame;
    memcpy(out, &e, sizeof e);
    memcpy(out + sizeof e, &h, sizeof h);
    uint8_t* reply = out + sizeof e + sizeof h;
    memcpy(reply, p, m);
    reply[0] = icmp_echo_reply;
    reply[1] = 0;
    reply[2] = reply[3] = 0;
    uint16_t csum = net_checksum(reply, m);
    reply[2] = uint8_t(csum >> 8);
    reply[3] = uint8_t(csum);
    net_output(out, sizeof e + sizeof h + m, ip.src);
}

} // namespace

uint32_t net_source_for(uint32_t dst_ip)
{
    return ip_is_loopback(dst_ip) ? ip_localhost : net_state.ip;
}

void net_handle_ipv4(const uint8_t* frame, size_t len)
{
    const uint8_t* d = frame + sizeof(eth_hdr);
    size_t n = len - sizeof(eth_hdr);
    if (n < sizeof(ip_hdr))
        return;
    ip_hdr ip;
    memcpy(&ip, d, sizeof ip);
    size_t h = size_t(ip.ihl_ver & 0x0f) * 4;
    size_t t = net_ntohs(ip.len);
    if ((ip.ihl_ver >> 4) != 4 || h < sizeof(ip_hdr) || h > n || t < h || t > n)
        return;
    if (net_checksum(d, h) != 0)
        return;
    uint16_t frag = net_ntohs(ip.frag);
    if ((frag & ip_flag_more_fragments) || (frag & ip_fragment_offset_mask))
        return;

    const uint8_t* payload = d + h;
    size_t payload_len = t - h;  // Ethernet padding beyond t is cut off
    switch (ip.proto) {
    case ip_proto_icmp: {
        eth_hdr eth;
        memcpy(&eth, frame, sizeof eth);
        handle_icmp(eth, ip, payload, payload_len);
        break;
    }
    case ip_proto_tcp:
        net_handle_tcp(ip.src, ip.dst, payload, payload_len);
        break;
    case ip_proto_udp:
        net_handle_udp(ip.src, ip.dst, payload, payload_len);
        break;
    default:
        break;
    }
}

void net_send_ip(uint32_t dst_ip, uint8_t proto, const void* payload, size_t payload_len)
{
    size_t frame_len = payload_len + sizeof(eth_hdr) + sizeof(ip_hdr);
    if (frame_len > eth_max_frame)
        return;

    eth_hdr e;
    if (dst_ip == ip_broadcast)
        memcpy(e.dst, broadcast_mac, mac_len);
    else if (ip_is_loopback(dst_ip))
        memcpy(e.dst, net_state.mac, mac_len);
    else if (gw_mac_valid)
        memcpy(e.dst, gw_mac, mac_len);
    else
        memcpy(e.dst, default_gateway_mac, mac_len);
    memcpy(e.src, net_state.mac, mac_len);
    e.type = net_htons(ethertype_ipv4);
    ip_hdr h = make_ip_header(net_source_for(dst_ip), dst_ip, proto, payload_len);

    memcpy(s_tx_frame, &e, sizeof e);
    memcpy(s_tx_frame + sizeof e, &h, sizeof h);
    memcpy(s_tx_frame + sizeof e + sizeof h, payload, payload_len);
    net_output(s_tx_frame, frame_len, dst_ip);  // failures are silent
}

int net_ping(uint32_t target_ip, uint32_t timeout_ms, uint32_t* rtt_ms)
{
    if (!net_state.online)
        return -1;
    s_ping_received = false;
    uint16_t id = uint16_t(timer_ticks() & 0xffff);
    s_ping_expect_id = id;
    s_ping_expect_seq = 1;
    s_ping_expect_src = target_ip;

    uint8_t msg[ping_msg_len];
    icmp_hdr icmp;
    icmp.type = icmp_echo_request;
    icmp.code = 0;
    icmp.csum = 0;
    icmp.id = net_htons(id);
    icmp.seq = net_htons(1);
    memcpy(msg, &icmp, sizeof icmp);
    for (size_t i = 0; i < ping_data_len; ++i)
        msg[sizeof icmp + i] = uint8_t('A' + i % 26);
    uint16_t csum = net_checksum(msg, sizeof msg);
    msg[2] = uint8_t(csum >> 8);
    msg[3] = uint8_t(csum);

    uint64_t start = timer_ticks();
    uint64_t start_us = timer_us();
    net_send_ip(target_ip, ip_proto_icmp, msg, sizeof msg);

    uint64_t budget = (uint64_t(timeout_ms) * ticks_per_second + us_per_ms - 1) / us_per_ms;
    if (budget < ping_min_wait)
        budget = ping_min_wait;
    uint64_t spent = timer_ticks() - start;  // sending may have taken some
    if (!net_wait(budget > spent ? budget - spent : 0, [] { return bool(s_ping_received); }))
        return -1;
    // Measured with the counter, not the tick, and rounded to the nearest
    // millisecond: a round trip under half a millisecond shows as 0.
    if (rtt_ms != nullptr)
        *rtt_ms = uint32_t((s_ping_recv_us - start_us + us_per_ms / 2) / us_per_ms);
    return 0;
}
