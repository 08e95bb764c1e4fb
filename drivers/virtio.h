// The virtio-mmio transport (modern, version 2 only): finding a device of a
// type in the device tree, the status handshake with a fixed feature
// policy, 64-entry split virtqueues in one page each, and the two ring
// primitives every driver builds on. Drivers own their descriptors and
// interrupts; they must not call queue_send before virtio_ready.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Register window of a modern virtio-mmio device (virtio 1.x, 4.2.2).
struct virtio_regs {
    uint32_t magic;                // 0x000 "virt"
    uint32_t version;              // 0x004 2 = modern
    uint32_t device_id;            // 0x008
    uint32_t vendor_id;            // 0x00c
    uint32_t device_features;      // 0x010
    uint32_t device_features_sel;  // 0x014
    uint32_t reserved0[2];
    uint32_t driver_features;      // 0x020
    uint32_t driver_features_sel;  // 0x024
    uint32_t reserved1[2];
    uint32_t queue_sel;            // 0x030
    uint32_t queue_num_max;        // 0x034
    uint32_t queue_num;            // 0x038
    uint32_t reserved2[2];
    uint32_t queue_ready;          // 0x044
    uint32_t reserved3[2];
    uint32_t queue_notify;         // 0x050
    uint32_t reserved4[3];
    uint32_t interrupt_status;     // 0x060
    uint32_t interrupt_ack;        // 0x064
    uint32_t reserved5[2];
    uint32_t status;               // 0x070
    uint32_t reserved6[3];
    uint32_t queue_desc_low;       // 0x080
    uint32_t queue_desc_high;      // 0x084
    uint32_t reserved7[2];
    uint32_t queue_driver_low;     // 0x090
    uint32_t queue_driver_high;    // 0x094
    uint32_t reserved8[2];
    uint32_t queue_device_low;     // 0x0a0
    uint32_t queue_device_high;    // 0x0a4
    uint32_t reserved9[21];
    uint32_t config_generation;    // 0x0fc
    union {
        uint32_t word[64];
        uint8_t byte[256];
    } config;                      // 0x100 device configuration space
};
static_assert(offsetof(virtio_regs, queue_sel) == 0x030 && offsetof(virtio_regs, queue_ready) == 0x044 &&
              offsetof(virtio_regs, queue_notify) == 0x050 && offsetof(virtio_regs, interrupt_ack) == 0x064 &&
              offsetof(virtio_regs, status) == 0x070 && offsetof(virtio_regs, queue_desc_low) == 0x080 &&
              offsetof(virtio_regs, queue_driver_low) == 0x090 &&
              offsetof(virtio_regs, queue_device_low) == 0x0a0 &&
              offsetof(virtio_regs, config_generation) == 0x0fc && offsetof(virtio_regs, config) == 0x100);

constexpr unsigned virtio_device_net = 1;
constexpr unsigned virtio_device_block = 2;
constexpr unsigned virtio_device_input = 18;

constexpr unsigned queue_size = 64;

// Descriptor flags.
constexpr uint16_t desc_next = 1;
constexpr uint16_t desc_write = 2;  // the device writes the buffer

struct descriptor {
    uint64_t address;  // physical
    uint32_t len;
    uint16_t flags;
    uint16_t next;
};
static_assert(sizeof(descriptor) == 16);

struct vring_avail {
    uint16_t flags;
    uint16_t index;
    uint16_t ring[queue_size];
    uint16_t event;
};
static_assert(sizeof(vring_avail) == 134);

struct vring_used_elem {
    uint32_t id;
    uint32_t len;
};

struct vring_used {
    uint16_t flags;
    uint16_t index;
    vring_used_elem ring[queue_size];
    uint16_t event;
};

// The memory shared with the device, at the start of one zeroed page.
struct vring {
    descriptor desc[queue_size];
    vring_avail avail;
    vring_used used;
};
static_assert(offsetof(vring, avail) == 1024 && offsetof(vring, used) == 1160);
static_assert(sizeof(vring) <= 1680);

struct virtio {
    volatile virtio_regs* mmio;
    uint32_t features;  // negotiated bits 0-31
    unsigned irq;       // INTID, 0 when the device tree names none
};

struct queue {
    virtio* dev;
    vring* ring;        // through the direct map
    uint16_t number;    // queue index on the device
    uint16_t last;      // next used element to consume (free-running)
    uint64_t ring_pa;
};

// The first window holding a device of `device_id`, brought to FEATURES_OK.
// false when there is none. Panics on a device that refuses the handshake.
bool virtio_begin(virtio* dev, unsigned device_id, uint32_t optional);
// The same, starting the search at device-tree instance *instance; on
// success *instance is the window found (search again from *instance + 1).
bool virtio_begin_at(virtio* dev, unsigned device_id, uint32_t optional, unsigned* instance);
void queue_init(queue* q, virtio* dev, unsigned number);
void virtio_ready(virtio* dev);
void queue_send(queue* q, unsigned head);
// Head of the next finished chain, or -1. The element's length is in
// q->ring->used.ring[(q->last - 1) % queue_size].len afterwards.
int queue_take(queue* q);
// Leaves the device reset, as if it was never found.
void virtio_abandon(virtio* dev);
// Resets the device and brings it back with the same features and the
// given queues on their old pages, empty. Nothing the device held before
// is touched by it afterwards. false when the device does not come back.
bool virtio_restart(virtio* dev, queue* const* queues, unsigned count);
