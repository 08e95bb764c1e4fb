// Where finished frames go: to the card, or, for 127.0.0.0/8, into a small
// queue that the next poll feeds back into the receive path, so loopback
// traffic never reaches the wire. Only eth0's traffic is counted.
#include "kernel/net/ipv4.h"
#include "kernel/net/stack.h"
#include "kernel/string.h"

namespace {

constexpr unsigned loop_slots = 4;
// Enough rounds for a request and its answer; a frame that keeps breeding
// frames cannot keep a poll busy.
constexpr unsigned loop_max_delivered = 8;

uint8_t s_loop_frames[loop_slots][eth_max_frame];
size_t s_loop_len[loop_slots];
unsigned s_loop_head;
unsigned s_loop_count;
uint8_t s_loop_rx[eth_max_frame];

} // namespace

int net_output(const uint8_t* frame, size_t len, uint32_t dst_ip)
{
    if (len > eth_max_frame)
        return -1;
    if (ip_is_loopback(dst_ip)) {
        if (s_loop_count == loop_slots)
            return -1;
        unsigned slot = (s_loop_head + s_loop_count) % loop_slots;
        memcpy(s_loop_frames[slot], frame, len);
        s_loop_len[slot] = len;
        s_loop_count += 1;
        return 0;
    }
    return net_transmit(frame, len);
}

bool net_loopback_drain()
{
    unsigned delivered = 0;
    while (s_loop_count > 0 && delivered < loop_max_delivered) {
        size_t len = s_loop_len[s_loop_head];
        memcpy(s_loop_rx, s_loop_frames[s_loop_head], len);
        s_loop_head = (s_loop_head + 1) % loop_slots;
        s_loop_count -= 1;
        delivered += 1;
        net_rx_frame(s_loop_rx, len);
    }
    return delivered > 0;
}
