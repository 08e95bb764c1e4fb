// UDP: wraps datagrams for sending (no checksum, as IPv4 allows) and
// dispatches received ones by destination port to the DHCP client (68) and
// the resolver (53000). A datagram whose checksum is present and wrong, or
// whose length field disagrees with the packet, is dropped.
#include "kernel/net/byteorder.h"
#include "kernel/net/ipv4.h"
#include "kernel/net/stack.h"
#include "kernel/net/udp.h"
#include "kernel/string.h"

namespace {

uint8_t s_udp_buf[eth_mtu];

} // namespace

void net_send_udp(uint32_t dst_ip, uint16_t src_port, uint16_t dst_port, const void* data, size_t len)
{
    if (len + sizeof(udp_hdr) + sizeof(ip_hdr) > eth_mtu)
        return;
    udp_hdr u;
    u.src = net_htons(src_port);
    u.dst = net_htons(dst_port);
    u.len = net_htons(uint16_t(sizeof u + len));
    u.csum = 0;
    memset(s_udp_buf, 0, sizeof s_udp_buf);
    memcpy(s_udp_buf, &u, sizeof u);
    memcpy(s_udp_buf + sizeof u, data, len);
    net_send_ip(dst_ip, ip_proto_udp, s_udp_buf, sizeof u + len);
}

void net_handle_udp(uint32_t src_ip, uint32_t dst_ip, const uint8_t* data, size_t len)
{
    if (len < sizeof(udp_hdr))
        return;
    udp_hdr u;
    memcpy(&u, data, sizeof u);
    size_t ulen = net_ntohs(u.len);
    if (ulen < sizeof u || ulen > len)
        return;
    if (u.csum != 0) {
        uint32_t sum = net_pseudo_header_sum(src_ip, dst_ip, ip_proto_udp, uint16_t(ulen));
        if (net_checksum_finish(net_checksum_add(sum, data, ulen)) != 0)
            return;
    }
    const uint8_t* payload = data + sizeof u;
    size_t payload_len = ulen - sizeof u;
    switch (net_ntohs(u.dst)) {
    case udp_port_resolver:
        net_handle_dns(src_ip, net_ntohs(u.src), payload, payload_len);
        break;
    case udp_port_dhcp_client:
        net_handle_dhcp(payload, payload_len);
        break;
    default:
        break;
    }
}
