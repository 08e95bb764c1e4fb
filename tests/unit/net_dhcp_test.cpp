// The DHCP client against a scripted server on the fake card: the messages
// it sends, the exchange, the fixed fallback, and replies that are not
// ours, are cut short or carry options that run past the packet.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_rename.h"

#include "kernel/net/net.h"
#include "kernel/net/stack.h"
#include "tests/unit/net_fixture.h"

namespace {

using pkt::bytes;

constexpr uint32_t offered = pkt::ip(10, 0, 2, 15);
constexpr uint32_t server = pkt::ip(10, 0, 2, 2);
const bytes xid = {0x26, 0xF3, 0x03, 0x39};

bytes ip_bytes(uint32_t a) { return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24)}; }

bytes option(uint8_t code, const bytes& value)
{
    bytes o = {code, uint8_t(value.size())};
    pkt::append(o, value);
    return o;
}

struct reply_shape {
    uint8_t op = 2;
    bytes xid = {0x26, 0xF3, 0x03, 0x39};
    bytes magic = {0x63, 0x82, 0x53, 0x63};
    bool our_mac = true;
    uint32_t siaddr = 0;
};

// A BOOTP reply: fixed part, cookie, then the option bytes as given.
bytes dhcp_payload(uint32_t yiaddr, const bytes& options, const reply_shape& s = {})
{
    bytes m(240, 0);
    m[0] = s.op;
    m[1] = 1;
    m[2] = 6;
    std::copy(s.xid.begin(), s.xid.end(), m.begin() + 4);
    for (int i = 0; i < 4; ++i) {
        m[16 + i] = uint8_t(yiaddr >> (8 * i));
        m[20 + i] = uint8_t(s.siaddr >> (8 * i));
    }
    if (s.our_mac)
        std::copy(fake_net::mac, fake_net::mac + 6, m.begin() + 28);
    std::copy(s.magic.begin(), s.magic.end(), m.begin() + 236);
    pkt::append(m, options);
    return m;
}

bytes dhcp_frame(const bytes& payload, bool udp_checksum = true)
{
    return pkt::ipv4(fake_net::mac, server, 0xffffffff, 17,
                     pkt::udp(server, 0xffffffff, 67, 68, payload, udp_checksum));
}

bytes full_offer_options(uint8_t type)
{
    bytes o;
    pkt::append(o, option(53, {type}));
    pkt::append(o, option(54, ip_bytes(server)));
    pkt::append(o, option(1, ip_bytes(pkt::ip(255, 255, 255, 0))));
    pkt::append(o, option(3, ip_bytes(pkt::gateway_ip)));
    pkt::append(o, option(6, ip_bytes(pkt::dns_ip)));
    o.push_back(255);
    return o;
}

class net_dhcp : public net_fixture {
protected:
    // A server that answers DISCOVER with `offer` and REQUEST with `ack`
    // (empty: no answer).
    void serve(const bytes& offer, const bytes& ack)
    {
        fake_net::on_send = [this, offer, ack](const bytes& f) {
            auto d = pkt::decode(f);
            if (d.proto != 17 || d.dport != 67 || d.payload.size() < 243)
                return;
            uint8_t type = d.payload[242];
            if (type == 1 && !offer.empty())
                deliver(offer);
            if (type == 3 && !ack.empty())
                deliver(ack);
        };
    }
    std::vector<pkt::decoded> dhcp_sent()
    {
        std::vector<pkt::decoded> out;
        for (auto& d : sent())
            if (d.proto == 17 && d.dport == 67)
                out.push_back(d);
        return out;
    }
};

TEST_F(net_dhcp, discover_is_a_broadcast_bootp_request_with_our_address)
{
    EXPECT_EQ(net_dhcp_request(), 0);
    auto msgs = dhcp_sent();
    ASSERT_EQ(msgs.size(), 1u) << "no offer: nothing but the DISCOVER goes out";
    auto& d = msgs[0];
    EXPECT_EQ(d.dst_mac, bytes(6, 0xff));
    EXPECT_EQ(d.src, 0u);
    EXPECT_EQ(d.dst, 0xffffffffu);
    EXPECT_EQ(d.sport, 68);
    ASSERT_EQ(d.payload.size(), 548u) << "UDP length 556";
    const bytes& m = d.payload;
    EXPECT_EQ(m[0], 1);
    EXPECT_EQ(m[1], 1);
    EXPECT_EQ(m[2], 6);
    EXPECT_EQ(bytes(m.begin() + 4, m.begin() + 8), xid);
    EXPECT_EQ(pkt::get16(m, 10), 0x8000);
    EXPECT_EQ(bytes(m.begin() + 28, m.begin() + 34), bytes(fake_net::mac, fake_net::mac + 6));
    EXPECT_EQ(bytes(m.begin() + 236, m.begin() + 240), bytes({0x63, 0x82, 0x53, 0x63}));
    bytes want = {53, 1, 1, 55, 3, 1, 3, 6, 255};
    EXPECT_EQ(bytes(m.begin() + 240, m.begin() + 249), want);
    EXPECT_EQ(bytes(m.begin() + 249, m.end()), bytes(548 - 249, 0));
}

TEST_F(net_dhcp, without_a_server_takes_qemus_fixed_addresses_after_one_and_a_half_seconds)
{
    uint64_t start = fake_timer::now;
    EXPECT_EQ(net_dhcp_request(), 0);
    EXPECT_EQ(fake_timer::now - start, 150u);
    EXPECT_TRUE(net_state.online);
    EXPECT_EQ(net_state.ip, pkt::ip(10, 0, 2, 15));
    EXPECT_EQ(net_state.mask, pkt::ip(255, 255, 255, 0));
    EXPECT_EQ(net_state.gateway, pkt::ip(10, 0, 2, 2));
    EXPECT_EQ(net_state.dns, pkt::ip(10, 0, 2, 3));
    EXPECT_FALSE(gw_mac_valid);
}

TEST_F(net_dhcp, full_exchange_configures_the_offer_and_asks_for_the_gateways_address)
{
    serve(dhcp_frame(dhcp_payload(pkt::ip(10, 0, 2, 16), full_offer_options(2))),
          dhcp_frame(dhcp_payload(pkt::ip(10, 0, 2, 16), full_offer_options(5))));
    uint64_t start = fake_timer::now;
    EXPECT_EQ(net_dhcp_request(), 0);
    EXPECT_LT(fake_timer::now - start, 10u) << "answers end the waits";
    EXPECT_EQ(net_state.ip, pkt::ip(10, 0, 2, 16));
    EXPECT_EQ(net_state.gateway, pkt::gateway_ip);
    EXPECT_EQ(net_state.dns, pkt::dns_ip);
    EXPECT_TRUE(gw_mac_valid);

    auto msgs = dhcp_sent();
    ASSERT_EQ(msgs.size(), 2u);
    const bytes& r = msgs[1].payload;
    bytes want = {53, 1, 3, 50, 4, 10, 0, 2, 16, 54, 4, 10, 0, 2, 2, 55, 3, 1, 3, 6, 255};
    EXPECT_EQ(bytes(r.begin() + 240, r.begin() + 240 + want.size()), want);

    auto all = sent();
    ASSERT_EQ(all.back().type, 0x0806);
    EXPECT_EQ(all.back().arp_oper, 1);
    EXPECT_EQ(all.back().arp_tpa, pkt::gateway_ip);
    EXPECT_EQ(all.back().arp_spa, pkt::ip(10, 0, 2, 16));
}

TEST_F(net_dhcp, uses_the_offer_when_no_ack_comes_and_fills_in_missing_values)
{
    bytes o;
    pkt::append(o, option(53, {2}));
    pkt::append(o, option(3, ip_bytes(pkt::ip(10, 0, 2, 9))));
    o.push_back(255);
    reply_shape shape;
    shape.siaddr = pkt::ip(10, 0, 2, 4);
    serve(dhcp_frame(dhcp_payload(offered, o, shape)), {});
    uint64_t start = fake_timer::now;
    EXPECT_EQ(net_dhcp_request(), 0);
    EXPECT_GE(fake_timer::now - start, 150u);
    EXPECT_LE(fake_timer::now - start, 152u);
    EXPECT_EQ(net_state.ip, offered);
    EXPECT_EQ(net_state.mask, pkt::ip(255, 255, 255, 0)) << "no option 1";
    EXPECT_EQ(net_state.gateway, pkt::ip(10, 0, 2, 9));
    EXPECT_EQ(net_state.dns, pkt::ip(10, 0, 2, 9)) << "no option 6: the router";
    const bytes r = dhcp_sent().at(1).payload;
    EXPECT_EQ(bytes(r.begin() + 249, r.begin() + 255), bytes({54, 4, 10, 0, 2, 4})) << "server id from siaddr";
}

TEST_F(net_dhcp, reads_options_only_as_far_as_the_packet_goes)
{
    struct case_t {
        const char* what;
        bytes options;
        uint32_t mask, router, dns;
    };
    const uint32_t m24 = pkt::ip(255, 255, 255, 0);
    const uint32_t m16 = pkt::ip(255, 255, 0, 0);
    const uint32_t r = pkt::ip(10, 0, 2, 7);
    const uint32_t d = pkt::ip(10, 0, 2, 8);
    auto opts = [](std::initializer_list<bytes> parts) {
        bytes o = {53, 1, 2};
        for (auto& p : parts)
            pkt::append(o, p);
        return o;
    };
    const case_t cases[] = {
        {"all present", opts({option(1, ip_bytes(m16)), option(3, ip_bytes(r)), option(6, ip_bytes(d)), {255}}),
         m16, r, d},
        {"pads between options", opts({{0, 0, 0}, option(3, ip_bytes(r)), {0}, option(6, ip_bytes(d))}), m24, r, d},
        {"router list: the first", opts({option(3, {10, 0, 2, 7, 10, 0, 2, 99}), option(6, ip_bytes(d))}), m24, r, d},
        {"DNS runs past the end", opts({option(3, ip_bytes(r)), {6, 8, 10, 0, 2, 8}}), m24, r, r},
        {"length byte missing at the end", opts({option(3, ip_bytes(r)), {6}}), m24, r, r},
        {"mask of the wrong length", opts({option(1, {255, 255, 0}), option(3, ip_bytes(r))}), m24, r, r},
        {"short router ignored", opts({option(3, {10, 0, 2}), option(6, ip_bytes(d))}), m24, 0, d},
        {"end stops the walk", opts({option(3, ip_bytes(r)), {255}, option(6, ip_bytes(d))}), m24, r, r},
        {"huge length", opts({option(3, ip_bytes(r)), {1, 255}}), m24, r, r},
    };
    for (auto& c : cases) {
        SetUp();
        serve(dhcp_frame(dhcp_payload(offered, c.options)), {});
        EXPECT_EQ(net_dhcp_request(), 0) << c.what;
        EXPECT_EQ(net_state.ip, offered) << c.what;
        EXPECT_EQ(net_state.mask, c.mask) << c.what;
        EXPECT_EQ(net_state.gateway, c.router) << c.what;
        EXPECT_EQ(net_state.dns, c.dns) << c.what;
    }
}

TEST_F(net_dhcp, ignores_replies_that_are_not_for_us_or_not_whole)
{
    bytes good = dhcp_payload(offered, full_offer_options(2));
    struct case_t {
        const char* what;
        bytes frame;
    };
    reply_shape request_op;
    request_op.op = 1;
    reply_shape other_xid;
    other_xid.xid = {1, 2, 3, 4};
    reply_shape bad_magic;
    bad_magic.magic = {0x63, 0x82, 0x53, 0x64};
    reply_shape other_mac;
    other_mac.our_mac = false;
    bytes udp_bad = pkt::udp(server, 0xffffffff, 67, 68, good);
    udp_bad[6] ^= 0x10;
    bytes udp_long = pkt::udp(server, 0xffffffff, 67, 68, good, false);
    pkt::put16(udp_long, 4, uint16_t(udp_long.size() + 1));
    const case_t cases[] = {
        {"a request, not a reply", dhcp_frame(dhcp_payload(offered, full_offer_options(2), request_op))},
        {"another transaction", dhcp_frame(dhcp_payload(offered, full_offer_options(2), other_xid))},
        {"wrong cookie", dhcp_frame(dhcp_payload(offered, full_offer_options(2), bad_magic))},
        {"another machine's", dhcp_frame(dhcp_payload(offered, full_offer_options(2), other_mac))},
        {"shorter than 244 bytes", dhcp_frame(bytes(good.begin(), good.begin() + 243))},
        {"a NAK", dhcp_frame(dhcp_payload(offered, {53, 1, 6, 255}))},
        {"UDP checksum wrong", pkt::ipv4(fake_net::mac, server, 0xffffffff, 17, udp_bad)},
        {"UDP length beyond the data", pkt::ipv4(fake_net::mac, server, 0xffffffff, 17, udp_long)},
        {"another port", pkt::ipv4(fake_net::mac, server, 0xffffffff, 17,
                                   pkt::udp(server, 0xffffffff, 67, 69, good))},
    };
    for (auto& c : cases) {
        SetUp();
        serve(c.frame, {});
        EXPECT_EQ(net_dhcp_request(), 0) << c.what;
        EXPECT_EQ(dhcp_sent().size(), 1u) << c.what << ": no REQUEST follows";
        EXPECT_EQ(net_state.dns, pkt::dns_ip) << c.what << ": fixed configuration";
    }

    SetUp();
    reply_shape swapped;
    swapped.magic = {0x63, 0x53, 0x82, 0x63};
    serve(dhcp_frame(dhcp_payload(pkt::ip(10, 0, 2, 20), full_offer_options(2), swapped), false), {});
    net_dhcp_request();
    EXPECT_EQ(net_state.ip, pkt::ip(10, 0, 2, 20)) << "the byte-swapped cookie and no UDP checksum are fine";
}

TEST_F(net_dhcp, refuses_while_the_card_is_offline)
{
    fake_net::online = false;
    EXPECT_EQ(net_dhcp_request(), -1);
    EXPECT_TRUE(fake_net::sent.empty());
    EXPECT_FALSE(net_state.online);
}

TEST_F(net_dhcp, start_up_prints_the_interface_line)
{
    serve(dhcp_frame(dhcp_payload(pkt::ip(10, 0, 2, 15), full_offer_options(2))),
          dhcp_frame(dhcp_payload(pkt::ip(10, 0, 2, 15), full_offer_options(5))));
    net_state = net_info{};
    net_init();
    EXPECT_EQ(fake_net::init_calls, 1u);
    EXPECT_EQ(printed(), "virtio-net: eth0 (52:54:00:12:34:56) online, IP 10.0.2.15\n");

    SetUp();
    fake_net::online = false;
    net_state = net_info{};
    net_init();
    EXPECT_EQ(printed(), "") << "the driver has said why it is offline";
    EXPECT_FALSE(net_state.online);
}

} // namespace
