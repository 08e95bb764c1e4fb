// Ethernet, ARP, IPv4 and ICMP of the network stack, fed crafted frames
// through the fake card: counters, ARP answers and learning, the checks on
// received datagrams, echo answers, ping and loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/host/host_rename.h"

#include "kernel/net/ipv4.h"
#include "kernel/net/net.h"
#include "kernel/net/stack.h"
#include "tests/unit/net_fixture.h"

namespace {

using pkt::bytes;

class net_link : public net_fixture {};

bytes mac_bytes(const uint8_t* m) { return bytes(m, m + 6); }

TEST(net_checksum, matches_known_sums_and_checks_itself)
{
    struct case_t {
        bytes data;
        uint16_t want;
    };
    const case_t cases[] = {
        {{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d},  // the classic worked example
        {{0x01}, 0xfeff},                                            // odd byte is the high half
        {{}, 0xffff},
        {{0xff, 0xff, 0xff, 0xff}, 0x0000},                          // carries fold
    };
    for (auto& c : cases)
        EXPECT_EQ(net_checksum(c.data.data(), c.data.size()), c.want);

    bytes h = {0x45, 0, 0, 0x54, 0x12, 0x34, 0x40, 0, 64, 1, 0, 0, 10, 0, 2, 15, 10, 0, 2, 2};
    uint16_t c = net_checksum(h.data(), h.size());
    h[10] = uint8_t(c >> 8);
    h[11] = uint8_t(c);
    EXPECT_EQ(net_checksum(h.data(), h.size()), 0) << "a header with its checksum sums to zero";
    bytes zeroed = h;
    zeroed[10] = zeroed[11] = 0;
    EXPECT_EQ(c, pkt::checksum(zeroed.data(), zeroed.size())) << "agrees with the test's own sum";
}

TEST(net_address_text, formats_and_parses_dotted_quads)
{
    char buf[16];
    net_ip_to_str(0x0F02000A, buf, sizeof buf);
    EXPECT_STREQ(buf, "10.0.2.15");
    net_ip_to_str(0xffffffff, buf, sizeof buf);
    EXPECT_STREQ(buf, "255.255.255.255");
    net_ip_to_str(0, buf, 5);
    EXPECT_STREQ(buf, "0.0.");  // bounded by max_len, still terminated

    struct case_t {
        const char* text;
        int result;
        uint32_t ip;
    };
    const case_t cases[] = {
        {"10.0.2.2", 0, pkt::ip(10, 0, 2, 2)},
        {"255.255.255.255", 0, 0xffffffff},
        {"010.0.2.2", 0, pkt::ip(10, 0, 2, 2)},
        {"10.0.2.256", -1, 0},
        {"1.2.3", -1, 0},
        {"1.2.3.4.", -1, 0},
        {"1..2.3", -1, 0},
        {"1.2.3.4x", -1, 0},
        {" 1.2.3.4", -1, 0},
        {"", -1, 0},
        {"99999999999.1.1.1", -1, 0},
    };
    for (auto& c : cases) {
        uint32_t ip = 0;
        EXPECT_EQ(net_parse_ip(c.text, &ip), c.result) << c.text;
        if (c.result == 0)
            EXPECT_EQ(ip, c.ip) << c.text;
    }
}

// The interface table: names by order, no entry twice, a fixed size.
TEST(netif_table, names_interfaces_in_order_and_refuses_duplicates_and_overflow)
{
    static netif extra[netif_max];
    unsigned before = netif_count();
    unsigned added = 0;
    for (netif& n : extra)
        if (netif_register(&n) == 0)
            added += 1;
    EXPECT_EQ(before + added, netif_max) << "every free slot taken, then refused";
    EXPECT_EQ(netif_register(&extra[0]), -1);
    EXPECT_EQ(netif_register(nullptr), -1);
    for (unsigned i = 0; i < netif_max; ++i) {
        EXPECT_EQ(std::string(netif_get(i)->name), "eth" + std::to_string(i));
    }
    EXPECT_EQ(netif_get(netif_max), nullptr);
}

TEST_F(net_link, counts_every_frame_of_at_least_fourteen_bytes)
{
    configure();
    deliver(bytes(13, 0));
    poll();
    EXPECT_EQ(net_get_info()->rx_packets, 0u);
    EXPECT_EQ(net_get_info()->rx_bytes, 0u);

    bytes other = pkt::eth(fake_net::mac, pkt::other_mac, 0x86dd, {});
    ASSERT_EQ(other.size(), 14u);
    deliver(other);
    poll();
    EXPECT_EQ(net_get_info()->rx_packets, 1u);
    EXPECT_EQ(net_get_info()->rx_bytes, 14u);
    EXPECT_TRUE(fake_net::sent.empty());
}

TEST_F(net_link, answers_arp_requests_for_its_own_address_only_once_configured)
{
    const uint8_t zero[6] = {};
    bytes request = pkt::arp(pkt::other_mac, 1, pkt::other_mac, pkt::ip(10, 0, 2, 9), zero, pkt::guest_ip);
    request.assign(request.begin(), request.end());
    // The frame is addressed to the broadcast MAC like a real request.
    std::fill_n(request.begin(), 6, 0xff);

    deliver(request);  // address still 0.0.0.0
    poll();
    EXPECT_TRUE(fake_net::sent.empty());

    configure();
    deliver(request);
    poll();
    ASSERT_EQ(fake_net::sent.size(), 1u);
    EXPECT_EQ(fake_net::sent[0].size(), 42u);
    auto d = pkt::decode(fake_net::sent[0]);
    EXPECT_EQ(d.type, 0x0806);
    EXPECT_EQ(d.dst_mac, mac_bytes(pkt::other_mac));
    EXPECT_EQ(d.src_mac, mac_bytes(fake_net::mac));
    EXPECT_EQ(d.arp_oper, 2);
    EXPECT_EQ(d.arp_sha, mac_bytes(fake_net::mac));
    EXPECT_EQ(d.arp_spa, pkt::guest_ip);
    EXPECT_EQ(d.arp_tha, mac_bytes(pkt::other_mac));
    EXPECT_EQ(d.arp_tpa, pkt::ip(10, 0, 2, 9));
    EXPECT_EQ(net_get_info()->tx_packets, 1u);
    EXPECT_EQ(net_get_info()->tx_bytes, 42u);

    // Not for us, cut short, or not IPv4-over-Ethernet: no answer.
    bytes for_other = pkt::arp(pkt::other_mac, 1, pkt::other_mac, pkt::ip(10, 0, 2, 9), zero,
                               pkt::ip(10, 0, 2, 16));
    bytes short_one(request.begin(), request.begin() + 41);
    bytes bad_hlen = request;
    bad_hlen[18] = 8;
    for (auto& f : {for_other, short_one, bad_hlen})
        deliver(f);
    poll();
    EXPECT_EQ(fake_net::sent.size(), 1u);
}

TEST_F(net_link, learns_the_gateway_hardware_address_from_the_gateway_only)
{
    configure();
    const uint8_t real_gw[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};
    const uint8_t zero[6] = {};
    auto ping_dst_mac = [&]() {
        fake_net::sent.clear();
        net_ping(pkt::gateway_ip, 1, nullptr);
        return pkt::decode(fake_net::sent.at(0)).dst_mac;
    };
    EXPECT_EQ(ping_dst_mac(), mac_bytes(pkt::gateway_mac)) << "the default before anything is learnt";

    deliver(pkt::arp(fake_net::mac, 2, pkt::other_mac, pkt::ip(10, 0, 2, 77), zero, pkt::guest_ip));
    poll();
    EXPECT_EQ(ping_dst_mac(), mac_bytes(pkt::gateway_mac)) << "a reply from another host changes nothing";

    deliver(pkt::arp(fake_net::mac, 2, real_gw, pkt::gateway_ip, fake_net::mac, pkt::guest_ip));
    poll();
    EXPECT_EQ(ping_dst_mac(), mac_bytes(real_gw));

    const uint8_t multicast[6] = {0x01, 0x00, 0x5e, 0, 0, 1};
    deliver(pkt::arp(fake_net::mac, 2, multicast, pkt::gateway_ip, fake_net::mac, pkt::guest_ip));
    poll();
    EXPECT_EQ(ping_dst_mac(), mac_bytes(real_gw)) << "a group address is never taken for the gateway";
}

// An echo request from 10.0.2.2 with the given IP options and payload.
bytes echo_request(uint32_t dst, const bytes& data, const pkt::ip_opts& o = {})
{
    return pkt::ipv4(fake_net::mac, pkt::gateway_ip, dst, 1, pkt::icmp_echo(8, 0x1234, 7, data), o);
}

TEST_F(net_link, answers_echo_requests_with_the_same_data)
{
    configure();
    bytes data(1472);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    deliver(echo_request(pkt::guest_ip, data));  // a 1480-byte ICMP message, the most one frame holds
    poll();
    ASSERT_EQ(fake_net::sent.size(), 1u);
    auto d = pkt::decode(fake_net::sent[0]);
    EXPECT_TRUE(d.ip_ok);
    EXPECT_TRUE(d.l4_ok);
    EXPECT_EQ(d.dst_mac, mac_bytes(pkt::gateway_mac));
    EXPECT_EQ(d.src, pkt::guest_ip);
    EXPECT_EQ(d.dst, pkt::gateway_ip);
    EXPECT_EQ(d.ttl, 64);
    EXPECT_EQ(d.frag, 0x4000);
    EXPECT_EQ(d.icmp_type, 0);
    EXPECT_EQ(d.icmp_id, 0x1234);
    EXPECT_EQ(d.icmp_seq, 7);
    EXPECT_EQ(d.payload, data);
    EXPECT_EQ(fake_net::sent[0].size(), 1514u);
    EXPECT_EQ(net_get_info()->tx_bytes, 1514u);

    deliver(echo_request(pkt::guest_ip, {}));
    poll();
    ASSERT_EQ(fake_net::sent.size(), 2u);
    EXPECT_EQ(pkt::decode(fake_net::sent[1]).ip_id, uint16_t(d.ip_id + 1)) << "identification grows";
}

TEST_F(net_link, drops_datagrams_that_are_malformed_or_not_whole)
{
    configure();
    bytes data = pkt::text("abcdefgh");
    struct case_t {
        const char* what;
        bytes frame;
    };
    bytes good = echo_request(pkt::guest_ip, data);
    auto with = [&](auto change) {
        bytes f = good;
        change(f);
        return f;
    };
    pkt::ip_opts longer;
    longer.total_delta = 1;
    pkt::ip_opts bad_sum;
    bad_sum.bad_checksum = true;
    pkt::ip_opts more_fragments;
    more_fragments.frag = 0x2000;
    pkt::ip_opts offset;
    offset.frag = 0x0010;
    bytes bad_icmp = pkt::icmp_echo(8, 1, 1, data);
    bad_icmp[2] ^= 0xff;
    const case_t cases[] = {
        {"total length beyond the data", echo_request(pkt::guest_ip, data, longer)},
        {"header checksum wrong", echo_request(pkt::guest_ip, data, bad_sum)},
        {"first fragment", echo_request(pkt::guest_ip, data, more_fragments)},
        {"later fragment", echo_request(pkt::guest_ip, data, offset)},
        {"ICMP checksum wrong", pkt::ipv4(fake_net::mac, pkt::gateway_ip, pkt::guest_ip, 1, bad_icmp)},
        {"version 6", with([](bytes& f) { f[14] = 0x65; })},
        {"header length below 20", with([](bytes& f) { f[14] = 0x44; })},
        {"header length beyond the data", with([](bytes& f) { f[14] = 0x4f; })},
        {"cut inside the IPv4 header", bytes(good.begin(), good.begin() + 14 + 19)},
        {"cut inside the ICMP header", bytes(good.begin(), good.begin() + 14 + 20 + 7)},
        {"to the broadcast address", echo_request(0xffffffff, data)},
        {"to a multicast group", echo_request(pkt::ip(224, 0, 0, 1), data)},
    };
    for (auto& c : cases) {
        fake_net::sent.clear();
        deliver(c.frame);
        poll();
        EXPECT_TRUE(fake_net::sent.empty()) << c.what;
    }

    pkt::ip_opts padded;
    padded.padding = 18;
    pkt::ip_opts options;
    options.options = 8;
    for (auto& o : {padded, options}) {
        fake_net::sent.clear();
        deliver(echo_request(pkt::guest_ip, data, o));
        poll();
        ASSERT_EQ(fake_net::sent.size(), 1u);
        EXPECT_EQ(pkt::decode(fake_net::sent[0]).payload, data) << "padding and options are cut off";
    }
}

TEST_F(net_link, ping_waits_at_least_ten_ticks_and_at_most_its_timeout)
{
    configure();
    struct case_t {
        uint32_t timeout_ms;
        uint64_t ticks;
    };
    for (auto c : {case_t{1, 10}, case_t{1000, 100}, case_t{105, 11}}) {
        fake_net::sent.clear();
        uint64_t start = fake_timer::now;
        EXPECT_EQ(net_ping(pkt::gateway_ip, c.timeout_ms, nullptr), -1);
        EXPECT_EQ(fake_timer::now - start, c.ticks) << c.timeout_ms;
        ASSERT_EQ(fake_net::sent.size(), 1u);
    }
    auto d = pkt::decode(fake_net::sent[0]);
    EXPECT_EQ(d.icmp_type, 8);
    EXPECT_EQ(d.icmp_seq, 1);
    EXPECT_TRUE(d.l4_ok);
    EXPECT_EQ(pkt::text("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF"), d.payload);
    EXPECT_EQ(d.dst, pkt::gateway_ip);
}

TEST_F(net_link, ping_takes_only_the_matching_reply_and_reports_the_round_trip)
{
    configure();
    struct case_t {
        const char* what;
        int id_delta, seq_delta;
        uint32_t from;
        int result;
    };
    const case_t cases[] = {
        {"matching", 0, 0, pkt::gateway_ip, 0},
        {"other identifier", 1, 0, pkt::gateway_ip, -1},
        {"other sequence", 0, 1, pkt::gateway_ip, -1},
        {"other sender", 0, 0, pkt::dns_ip, -1},
    };
    for (auto& c : cases) {
        fake_net::sent.clear();
        unsigned polls_at_send = 0;
        bytes pending;
        fake_net::on_send = [&](const bytes& f) {
            auto d = pkt::decode(f);
            polls_at_send = fake_net::polls;
            bytes reply = pkt::icmp_echo(0, uint16_t(d.icmp_id + c.id_delta), uint16_t(d.icmp_seq + c.seq_delta),
                                         d.payload);
            pending = pkt::ipv4(fake_net::mac, c.from, pkt::guest_ip, 1, reply);
        };
        fake_net::on_poll = [&]() {
            // The reply reaches the card three polls after the request left.
            if (!pending.empty() && fake_net::polls - polls_at_send == 3) {
                deliver(pending);
                pending.clear();
            }
        };
        uint32_t rtt = 12345;
        EXPECT_EQ(net_ping(pkt::gateway_ip, 1000, &rtt), c.result) << c.what;
        if (c.result == 0)
            EXPECT_EQ(rtt, 30u) << "three ticks of 10 ms";
    }
}

// The round trip comes from the microsecond counter, rounded to the
// nearest millisecond, not from the 10 ms tick.
TEST_F(net_link, ping_measures_the_round_trip_below_a_tick)
{
    configure();
    struct case_t {
        uint64_t reply_after_us;
        uint32_t rtt;
    };
    const case_t cases[] = {{300, 0}, {499, 0}, {500, 1}, {1499, 1}, {2600, 3}, {10400, 10}};
    for (auto& c : cases) {
        bytes pending;
        fake_timer::extra_us = 0;
        fake_net::on_send = [&](const bytes& f) {
            auto d = pkt::decode(f);
            pending = pkt::ipv4(fake_net::mac, pkt::gateway_ip, pkt::guest_ip, 1,
                                pkt::icmp_echo(0, d.icmp_id, d.icmp_seq, d.payload));
        };
        fake_net::on_poll = [&]() {
            // The fake clock moved a whole tick at this poll; the reply is
            // timed by the counter alone.
            fake_timer::now -= 1;
            fake_timer::extra_us += c.reply_after_us;
            if (!pending.empty()) {
                deliver(pending);
                pending.clear();
            }
        };
        uint32_t rtt = 12345;
        ASSERT_EQ(net_ping(pkt::gateway_ip, 1000, &rtt), 0) << c.reply_after_us;
        EXPECT_EQ(rtt, c.rtt) << c.reply_after_us;
        fake_net::on_poll = nullptr;
    }
}

TEST_F(net_link, ping_of_localhost_stays_off_the_wire)
{
    configure();
    uint32_t rtt = 99;
    EXPECT_EQ(net_ping(pkt::ip(127, 0, 0, 1), 1000, &rtt), 0);
    EXPECT_EQ(rtt, 0u);
    EXPECT_TRUE(fake_net::sent.empty());
    EXPECT_EQ(net_get_info()->tx_packets, 0u);
    EXPECT_EQ(net_get_info()->rx_packets, 0u);
}

TEST_F(net_link, ping_is_refused_while_offline_and_sends_nothing)
{
    EXPECT_EQ(net_ping(pkt::gateway_ip, 1000, nullptr), -1);
    EXPECT_TRUE(fake_net::sent.empty());
}

TEST_F(net_link, sending_counts_only_what_the_card_took)
{
    configure();
    uint8_t payload[1481] = {};
    net_send_ip(pkt::gateway_ip, 17, payload, sizeof payload);  // 1515 bytes: too long for one frame
    EXPECT_TRUE(fake_net::sent.empty());
    net_send_ip(pkt::gateway_ip, 17, payload, 1480);
    ASSERT_EQ(fake_net::sent.size(), 1u);
    EXPECT_EQ(net_get_info()->tx_bytes, 1514u);

    fake_net::fail_send = true;
    net_send_ip(pkt::gateway_ip, 17, payload, 10);
    EXPECT_EQ(net_get_info()->tx_packets, 1u);
    EXPECT_EQ(net_get_info()->tx_bytes, 1514u);

    fake_net::fail_send = false;
    net_send_ip(0xffffffff, 17, payload, 10);
    EXPECT_EQ(pkt::decode(fake_net::sent.back()).dst_mac, bytes(6, 0xff));
}

} // namespace
