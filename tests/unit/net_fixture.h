// Shared set-up of the network unit tests: a fresh fake card and clock, a
// zeroed interface record, and helpers to configure it and read what the
// stack sent. Include after host_rename.h and the kernel's net headers.
#pragma once

#include <string>
#include <vector>

#include "tests/host/fake_net.h"
#include "tests/host/fake_net_packets.h"
#include "tests/host/fake_timer.h"
#include "tests/host/fakes.h"

#include "kernel/net/stack.h"

class net_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_net::reset();
        fake::reset();
        net_state = net_info{};
        for (int i = 0; i < 6; ++i)
            net_state.mac[i] = fake_net::mac[i];
        gw_mac_valid = false;
        net_set_test_drop(0);
    }

    // QEMU's user network as DHCP would leave it.
    void configure()
    {
        net_state.ip = pkt::guest_ip;
        net_state.mask = pkt::ip(255, 255, 255, 0);
        net_state.gateway = pkt::gateway_ip;
        net_state.dns = pkt::dns_ip;
        net_state.online = true;
    }

    void deliver(const pkt::bytes& f) { fake_net::deliver(f); }
    void poll(unsigned n = 1)
    {
        for (unsigned i = 0; i < n; ++i)
            net_poll();
    }

    std::vector<pkt::decoded> sent() const
    {
        std::vector<pkt::decoded> out;
        for (auto& f : fake_net::sent)
            out.push_back(pkt::decode(f));
        return out;
    }

    static std::string printed()
    {
        std::string s;
        for (auto& p : fake::prints)
            s += p;
        return s;
    }

    pkt::bytes frame_to_us(uint32_t src, uint8_t proto, const pkt::bytes& payload, const pkt::ip_opts& o = {})
    {
        return pkt::ipv4(fake_net::mac, src, net_state.ip, proto, payload, o);
    }
};
