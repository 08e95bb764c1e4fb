// Host fake of the virtio network card behind the stack's send/poll
// boundary; see fake_net.h.
#include <cstring>

#include "tests/host/fake_net.h"
#include "tests/host/fake_timer.h"

#include "drivers/virtio_net.h"
#include "kernel/net/net.h"
#include "kernel/net/stack.h"
#include "kernel/netif.h"
#include "tests/host/net_shadow/arch/aarch64/cpu.h"

namespace fake_net {

netif card;
bool& online = card.link_up;
bool fail_send;
uint8_t mac[6];
std::vector<bytes> sent;
std::deque<bytes> inbox;
unsigned polls;
unsigned init_calls;
std::function<void(const bytes&)> on_send;
std::function<void()> on_poll;

namespace {

int card_send(netif*, const void* frame, size_t len) { return virtio_net_send(frame, len); }
void card_poll(netif*) { virtio_net_poll(); }

} // namespace

void reset()
{
    online = true;
    fail_send = false;
    const uint8_t m[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    std::memcpy(mac, m, sizeof mac);
    sent.clear();
    inbox.clear();
    polls = 0;
    init_calls = 0;
    on_send = nullptr;
    on_poll = nullptr;
    fake_timer::now = 1000;
    fake_timer::extra_us = 0;
    card.counters = {};
    card.send = card_send;
    card.poll = card_poll;
    std::memcpy(card.mac, mac, sizeof mac);
    net_attach(&card);
}

void deliver(const bytes& frame) { inbox.push_back(frame); }

} // namespace fake_net

namespace fake_cpu {
uint64_t relax_calls;
uint64_t ticks_per_relax;  // the fake card's polls move the clock instead
}

// The stack's yield hint between polls.
void cpu_relax() { fake_cpu::relax_calls += 1; }

// Registers the fake card the way the real driver registers its own.
void virtio_net_init()
{
    fake_net::init_calls += 1;
    netif& c = fake_net::card;
    std::memcpy(c.mac, fake_net::mac, sizeof c.mac);
    c.send = fake_net::card_send;
    c.poll = fake_net::card_poll;
    (void)netif_register(&c);
}

const uint8_t* virtio_net_mac() { return fake_net::mac; }

bool virtio_net_is_online() { return fake_net::online; }

void virtio_net_poll()
{
    if (!fake_net::online)
        return;
    fake_net::polls += 1;
    fake_timer::now += 1;
    if (fake_net::on_poll)
        fake_net::on_poll();
    // Only what was waiting when the poll began: answers the stack sends
    // from inside the receive path arrive at a later poll.
    size_t n = fake_net::inbox.size();
    for (size_t i = 0; i < n && !fake_net::inbox.empty(); ++i) {
        fake_net::bytes f = fake_net::inbox.front();
        fake_net::inbox.pop_front();
        netif_deliver(&fake_net::card, f.data(), f.size());
    }
}

int virtio_net_send(const void* frame, size_t len)
{
    if (!fake_net::online || fake_net::fail_send || len > 1514)
        return -1;
    const auto* p = static_cast<const uint8_t*>(frame);
    fake_net::bytes f(p, p + len);
    fake_net::sent.push_back(f);
    if (fake_net::on_send)
        fake_net::on_send(f);
    return 0;
}

void net_wait_hint() {}
