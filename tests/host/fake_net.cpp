// Host fake of the virtio network card behind the stack's send/poll
// boundary; see fake_net.h.
#include <cstring>

#include "tests/host/fake_net.h"
#include "tests/host/fake_timer.h"

#include "drivers/virtio_net.h"
#include "kernel/net/net.h"

namespace fake_net {

bool online;
bool fail_send;
uint8_t mac[6];
std::vector<bytes> sent;
std::deque<bytes> inbox;
unsigned polls;
unsigned init_calls;
std::function<void(const bytes&)> on_send;
std::function<void()> on_poll;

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
}

void deliver(const bytes& frame) { inbox.push_back(frame); }

} // namespace fake_net

void virtio_net_init() { fake_net::init_calls += 1; }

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
        net_rx_packet(f.data(), f.size());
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
