// Fuzz harness: the whole receive path (Ethernet, ARP, IPv4, ICMP, UDP, DHCP,
// DNS, TCP and the HTTP client above it) with the stack in one of its
// states, picked by the first byte: unconfigured, idle, asking DHCP,
// resolving a name, pinging, fetching by address or by name. The rest is a
// list of frames, one delivered per poll; besides raw frames the list can
// ask for frames shaped as answers to what the stack sent last (ports,
// DHCP transaction, DNS id, TCP sequence numbers and checksums filled in),
// so the fuzzer reaches the deep states a random frame never would.
#include <stdlib.h>

#include <algorithm>
#include <string.h>

#include <vector>

#include "tests/fuzz/fuzz_input.h"
#include "tests/host/fake_net.h"
#include "tests/host/fake_net_packets.h"
#include "tests/host/fake_timer.h"
#include "tests/host/fakes.h"

#include "tests/host/host_rename.h"

#include "kernel/net/stack.h"

namespace {

struct peer {
    fuzz::input* in = nullptr;
    uint32_t seq = 7000;  // the server's next sequence number
    bool more = true;
};
peer s_peer;

const pkt::decoded* last_sent(uint8_t proto)
{
    static pkt::decoded d;
    for (size_t i = fake_net::sent.size(); i-- > 0;) {
        d = pkt::decode(fake_net::sent[i]);
        if (d.type == 0x0800 && d.proto == proto)
            return &d;
    }
    return nullptr;
}

uint32_t pick_src(uint8_t k)
{
    switch (k % 4) {
    case 0: return pkt::gateway_ip;
    case 1: return pkt::dns_ip;
    case 2: return pkt::ip(93, 184, 216, 34);
    default: return pkt::ip(10, 0, 2, 15);
    }
}

// The next frame of the list, or an empty one when it is used up.
pkt::bytes next_frame()
{
    fuzz::input& in = *s_peer.in;
    if (in.empty()) {
        s_peer.more = false;
        return {};
    }
    const uint8_t kind = in.u8();
    const uint8_t arg = in.u8();
    const size_t len = in.u16() % 1600;
    const pkt::bytes body = in.bytes(len);
    const uint32_t us = net_state.ip;
    switch (kind % 8) {
    case 0:
        return body;
    case 1:
        return pkt::ipv4(fake_net::mac, pick_src(arg), arg & 4 ? 0xFFFFFFFFu : us, arg >> 3, body);
    case 2: {
        const pkt::decoded* d = last_sent(17);
        if (d == nullptr)
            return pkt::ipv4(fake_net::mac, pick_src(arg), us, 17,
                             pkt::udp(pick_src(arg), us, 53, 68, body));
        pkt::bytes payload = body;
        if (d->dport == 67 && payload.size() >= 8 && d->payload.size() >= 8)
            std::copy(d->payload.begin() + 4, d->payload.begin() + 8, payload.begin() + 4);
        if (d->dport == 53 && payload.size() >= 2 && d->payload.size() >= 2)
            std::copy(d->payload.begin(), d->payload.begin() + 2, payload.begin());
        const uint32_t dst = d->dport == 67 ? (arg & 1 ? 0xFFFFFFFFu : pkt::ip(10, 0, 2, 15)) : us;
        return pkt::ipv4(fake_net::mac, d->dst == 0xFFFFFFFFu ? pkt::gateway_ip : d->dst, dst, 17,
                         pkt::udp(d->dst, dst, d->dport, d->sport, payload, !(arg & 2)));
    }
    case 3: {
        const pkt::decoded* d = last_sent(6);
        if (d == nullptr)
            return {};
        const uint8_t flags = arg;
        const uint32_t ours_next = d->seq + uint32_t(d->payload.size()) + ((d->flags & 0x03) ? 1 : 0);
        const uint32_t seq = s_peer.seq;
        s_peer.seq += uint32_t(body.size()) + ((flags & 0x02) ? 1 : 0) + ((flags & 0x01) ? 1 : 0);
        const uint16_t win = (arg & 0x40) ? 0 : 8192;
        return pkt::ipv4(fake_net::mac, d->dst, d->src, 6,
                         pkt::tcp(d->dst, d->src, d->dport, d->sport, seq, ours_next, flags, win, body,
                                  (arg & 0x20) && (arg & 0x80)));
    }
    case 4: {
        const pkt::decoded* d = last_sent(1);
        if (d == nullptr)
            return {};
        return pkt::ipv4(fake_net::mac, d->dst, d->src, 1,
                         pkt::icmp_echo(arg & 1 ? 8 : 0, d->icmp_id, d->icmp_seq, body));
    }
    case 5: {
        const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        return pkt::arp(arg & 1 ? bcast : fake_net::mac, arg & 2 ? 1 : 2, pkt::gateway_mac,
                        pick_src(arg >> 2), fake_net::mac, us);
    }
    case 6: {
        pkt::ip_opts o;
        o.ttl = arg;
        o.frag = uint16_t(arg & 0x10 ? 0x2000 | (arg & 7) : 0x4000);
        o.bad_checksum = arg & 0x20;
        o.options = (arg & 0x40) ? 4u * (arg & 3) : 0;
        o.total_delta = (arg & 0x80) ? int(arg & 0x0F) - 8 : 0;
        o.padding = arg & 8 ? 18 : 0;
        const pkt::bytes l4 = body.size() > 0 && body[0] & 1 ? pkt::udp(pick_src(arg), us, 53, 1024, body)
                                                             : body;
        return pkt::ipv4(fake_net::mac, pick_src(arg), us, body.empty() ? 17 : body[0] >> 1, l4, o);
    }
    default:
        return {};  // a poll with nothing: time passes
    }
}

void on_poll()
{
    if (!s_peer.more)
        return;
    pkt::bytes f = next_frame();
    if (!f.empty())
        fake_net::inbox.push_back(std::move(f));
}

void configure()
{
    net_state.ip = pkt::guest_ip;
    net_state.mask = pkt::ip(255, 255, 255, 0);
    net_state.gateway = pkt::gateway_ip;
    net_state.dns = pkt::dns_ip;
    net_state.online = true;
    std::copy_n(pkt::gateway_mac, 6, gw_mac);
    gw_mac_valid = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fake_net::reset();
    fake::reset();
    net_state = net_info{};
    std::copy_n(fake_net::mac, 6, net_state.mac);
    gw_mac_valid = false;
    net_set_test_drop(0);
    fuzz::input in(data + 1, size - 1);
    s_peer = peer{};
    s_peer.in = &in;
    const uint8_t mode = data[0] % 8;
    if (mode != 0 && mode != 2)
        configure();
    if (mode == 7)
        gw_mac_valid = false;
    fake_net::on_poll = on_poll;
    static std::vector<uint8_t> body(128 * 1024);
    switch (mode) {
    case 2: {
        const int r = net_dhcp_request();
        if (getenv("TAVREL_FUZZ_VERBOSE"))
            fprintf(stderr, "net_rx: dhcp %d, ip %08x\n", r, net_state.ip);
        break;
    }
    case 3: {
        uint32_t ip = 0;
        const int r = net_dns_resolve("repo.tavrel.test", &ip);
        if (getenv("TAVREL_FUZZ_VERBOSE"))
            fprintf(stderr, "net_rx: resolve %d, %08x\n", r, ip);
        break;
    }
    case 4:
    case 7: {
        uint32_t rtt = 0;
        const int r = net_ping(pkt::gateway_ip, 300, &rtt);
        if (getenv("TAVREL_FUZZ_VERBOSE"))
            fprintf(stderr, "net_rx: ping %d\n", r);
        break;
    }
    case 5:
    case 6: {
        size_t got = 0;
        const int r = net_http_get(mode == 5 ? "http://10.0.2.2/repo/x.tsapp" : "http://repo.tavrel.test/x",
                                   body.data(), body.size(), &got);
        if (r == 0 && got >= body.size())
            abort();
        if (getenv("TAVREL_FUZZ_VERBOSE"))
            fprintf(stderr, "net_rx: mode %u fetch %d, %zu bytes\n", mode, r, got);
        break;
    }
    default:
        break;
    }
    // Whatever is left arrives with the stack idle.
    for (unsigned i = 0; i < 4096 && s_peer.more; ++i)
        net_poll();
    fake_net::on_poll = nullptr;
    if (fake_net::sent.size() > 100000)
        abort();  // the stack answered one input with a flood
    return 0;
}
