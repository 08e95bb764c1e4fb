// The interface record and the stack's start-up: brings the card up,
// configures the address and prints one status line; also the receive
// poll and the address text helpers shared with the shell.
#include "drivers/virtio_net.h"
#include "kernel/format.h"
#include "kernel/net/stack.h"
#include "kernel/string.h"

net_info net_state;

void net_init()
{
    virtio_net_init();
    if (!virtio_net_is_online())
        return;
    memcpy(net_state.mac, virtio_net_mac(), mac_len);
    net_dhcp_request();
    char ip[16];
    net_ip_to_str(net_state.ip, ip, sizeof ip);
    const uint8_t* m = net_state.mac;
    kprintf("virtio-net: eth0 (%02x:%02x:%02x:%02x:%02x:%02x) online, IP %s\n", m[0], m[1], m[2], m[3],
            m[4], m[5], ip);
}

const net_info* net_get_info() { return &net_state; }

void net_wait_poll()
{
    net_loopback_drain();
    virtio_net_poll();
}

void net_poll() { net_wait_poll(); }

void net_ip_to_str(uint32_t ip, char* buf, size_t max_len)
{
    snprintf(buf, max_len, "%u.%u.%u.%u", ip & 0xff, (ip >> 8) & 0xff, (ip >> 16) & 0xff, ip >> 24);
}

int net_parse_ip(const char* text, uint32_t* out)
{
    if (text == nullptr)
        return -1;
    uint32_t ip = 0;
    const char* p = text;
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (*p != '.')
                return -1;
            ++p;
        }
        if (*p < '0' || *p > '9')
            return -1;
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + uint32_t(*p - '0');
            if (v > 255)
                return -1;
            ++p;
        }
        ip |= v << (8 * field);
    }
    if (*p != '\0')
        return -1;
    if (out != nullptr)
        *out = ip;
    return 0;
}
