// TEMPORARY until the virtio-mmio transport lands: the card reports itself
// absent, so the network stack stays offline. Compiled only while
// drivers/virtio.h is missing; delete it (and the guard in virtio_net.cpp)
// once the transport is merged.
#if !__has_include("drivers/virtio.h")

#include "arch/aarch64/cpu.h"
#include "drivers/virtio_net.h"
#include "kernel/format.h"
#include "kernel/net/stack.h"

void virtio_net_init() { kprintf("virtio-net: device not found\n"); }
const uint8_t* virtio_net_mac()
{
    static const uint8_t none[6] = {};
    return none;
}
bool virtio_net_is_online() { return false; }
void virtio_net_poll() {}
int virtio_net_send(const void*, size_t) { return -1; }
void net_wait_hint() { cpu_relax(); }

#endif
