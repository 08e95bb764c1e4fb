// Host fake of the virtio network card: frames the stack sends are kept in
// `sent` and shown to a scripted peer; frames in `inbox` reach the stack at
// the next poll. Every poll advances the fake clock by one tick, so the
// stack's deadlines pass by polling alone.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "kernel/netif.h"

namespace fake_net {

using bytes = std::vector<uint8_t>;

extern bool& online;                 // the card's link state (virtio_net_is_online)
extern bool fail_send;               // virtio_net_send returns -1 without keeping the frame
extern uint8_t mac[6];
extern std::vector<bytes> sent;      // every frame accepted by virtio_net_send
extern std::deque<bytes> inbox;      // delivered, oldest first, by the next poll
extern unsigned polls;
extern unsigned init_calls;
// The peer sees every frame the stack sends (after it is kept in `sent`).
extern std::function<void(const bytes&)> on_send;
// Called at every poll, after the clock moved and before delivery.
extern std::function<void()> on_poll;

// The interface the fake card offers; reset() attaches it to the stack.
extern netif card;

void reset();  // all of the above back to a fresh card, clock at 1000
void deliver(const bytes& frame);

} // namespace fake_net
