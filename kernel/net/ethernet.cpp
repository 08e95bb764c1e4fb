// The receive entry of the stack and ARP: counts every frame, dispatches by
// Ethernet type, answers ARP requests for our address and learns the
// gateway's hardware address. Frames are only read during the call.
#include "kernel/net/byteorder.h"
#include "kernel/net/ipv4.h"
#include "kernel/net/stack.h"
#include "kernel/string.h"

uint8_t gw_mac[mac_len];
bool gw_mac_valid;
static_assert(netif_mac_len == mac_len);

namespace {

bool mac_is_unicast(const uint8_t* mac) { return (mac[0] & 1) == 0; }

void send_arp(uint16_t oper, const uint8_t* eth_dst, const uint8_t* tha, uint32_t tpa)
{
    eth_hdr e;
    memcpy(e.dst, eth_dst, mac_len);
    memcpy(e.src, net_state.mac, mac_len);
    e.type = net_htons(ethertype_arp);

    arp_hdr a;
    a.htype = net_htons(arp_htype_ethernet);
    a.ptype = net_htons(ethertype_ipv4);
    a.hlen = mac_len;
    a.plen = 4;
    a.oper = net_htons(oper);
    memcpy(a.sha, net_state.mac, mac_len);
    a.spa = net_state.ip;
    memcpy(a.tha, tha, mac_len);
    a.tpa = tpa;

    uint8_t frame[arp_frame_len];
    memcpy(frame, &e, sizeof e);
    memcpy(frame + sizeof e, &a, sizeof a);
    net_output(frame, sizeof frame, ip_broadcast);  // ARP always goes on the wire
}

void handle_arp(const uint8_t* frame, size_t len)
{
    if (len < arp_frame_len)
        return;
    arp_hdr a;
    memcpy(&a, frame + sizeof(eth_hdr), sizeof a);
    if (net_ntohs(a.htype) != arp_htype_ethernet || net_ntohs(a.ptype) != ethertype_ipv4 ||
        a.hlen != mac_len || a.plen != 4)
        return;

    // The gateway's address may come in its reply or in its own request
    // for ours; either tells where unicast frames must go.
    uint16_t oper = net_ntohs(a.oper);
    if ((oper == arp_oper_reply || oper == arp_oper_request) && net_state.gateway != 0 &&
        a.spa == net_state.gateway && mac_is_unicast(a.sha)) {
        memcpy(gw_mac, a.sha, mac_len);
        gw_mac_valid = true;
    }
    if (oper == arp_oper_request && net_state.ip != 0 && a.tpa == net_state.ip)
        send_arp(arp_oper_reply, a.sha, a.sha, a.spa);
}

} // namespace

void net_arp_request(uint32_t ip)
{
    constexpr uint8_t unknown[mac_len] = {};
    send_arp(arp_oper_request, broadcast_mac, unknown, ip);
}

void net_rx_frame(const uint8_t* frame, size_t len)
{
    if (len < sizeof(eth_hdr))
        return;
    eth_hdr e;
    memcpy(&e, frame, sizeof e);
    switch (net_ntohs(e.type)) {
    case ethertype_arp:
        handle_arp(frame, len);
        break;
    case ethertype_ipv4:
        net_handle_ipv4(frame, len);
        break;
    default:
        break;
    }
}

void net_rx_packet(const uint8_t* frame, size_t len)
{
    if (frame == nullptr || len < sizeof(eth_hdr))
        return;
    net_count_rx(len);
    net_rx_frame(frame, len);
}
