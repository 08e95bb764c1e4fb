// The virtio-mmio transport: device discovery through the device tree, the
// 1.x status handshake (VERSION_1 required, legacy devices refused), 64-entry
// split virtqueues, publishing and collecting descriptor chains, and a reset
// that brings a device back after a request it never finished. Every wait
// on the device has a deadline.
#include "drivers/virtio.h"

#include "arch/aarch64/cpu.h"
#include "arch/aarch64/dtb.h"
#include "arch/aarch64/mmio.h"
#include "kernel/boot.h"
#include "kernel/format.h"
#include "kernel/memory.h"
#include "kernel/string.h"
#include "kernel/timer.h"

namespace {

constexpr uint32_t virtio_magic = 0x74726976;  // "virt"
constexpr uint32_t virtio_version_modern = 2;

// Device status bits.
constexpr uint32_t status_acknowledge = 1;
constexpr uint32_t status_driver = 2;
constexpr uint32_t status_driver_ok = 4;
constexpr uint32_t status_features_ok = 8;

constexpr uint32_t feature_version_1 = 1;  // bit 32: bit 0 of feature word 1
constexpr unsigned gic_spi_base = 32;
constexpr unsigned interrupt_cells_min_bytes = 8;
constexpr uint64_t reset_deadline_ticks = ticks_per_second;

constexpr size_t avail_offset = offsetof(vring, avail);
constexpr size_t used_offset = offsetof(vring, used);

// Full barrier over the outer-shareable domain and device memory.
inline void barrier() { cpu_dsb_sy(); }

// Writes 0 to Status and waits until the device reads back 0.
bool reset(volatile virtio_regs* r)
{
    r->status = 0;
    barrier();
    uint64_t start = timer_ticks();
    while (r->status != 0) {
        if (timer_ticks() - start >= reset_deadline_ticks)
            return false;
        cpu_relax();
    }
    return true;
}

// Reset, then ACKNOWLEDGE, DRIVER, features, FEATURES_OK. Returns null on
// success, else what went wrong.
const char* handshake(volatile virtio_regs* r, uint32_t wanted, uint32_t* features)
{
    if (!reset(r))
        return "virtio reset timed out";
    r->status = status_acknowledge;
    r->status = status_acknowledge | status_driver;
    r->device_features_sel = 0;
    uint32_t f = r->device_features & wanted;
    r->driver_features_sel = 0;
    r->driver_features = f;
    r->device_features_sel = 1;
    if ((r->device_features & feature_version_1) == 0)
        return "virtio requires VERSION_1";
    r->driver_features_sel = 1;
    r->driver_features = feature_version_1;
    r->status = status_acknowledge | status_driver | status_features_ok;
    if ((r->status & status_features_ok) == 0)
        return "virtio features rejected";
    *features = f;
    return nullptr;
}

// Registers the queue's page with the device; false if the device cannot take it.
bool register_queue(queue* q)
{
    volatile virtio_regs* r = q->dev->mmio;
    r->queue_sel = q->number;
    if (r->queue_num_max < queue_size || r->queue_ready != 0)
        return false;
    memset(q->ring, 0, sizeof(vring));
    q->last = 0;
    r->queue_num = queue_size;
    uint64_t desc = q->ring_pa;
    uint64_t avail = q->ring_pa + avail_offset;
    uint64_t used = q->ring_pa + used_offset;
    r->queue_desc_low = uint32_t(desc);
    r->queue_desc_high = uint32_t(desc >> 32);
    r->queue_driver_low = uint32_t(avail);
    r->queue_driver_high = uint32_t(avail >> 32);
    r->queue_device_low = uint32_t(used);
    r->queue_device_high = uint32_t(used >> 32);
    barrier();
    r->queue_ready = 1;
    return true;
}

} // namespace

bool virtio_begin_at(virtio* dev, unsigned device_id, uint32_t optional, unsigned* instance)
{
    for (unsigned i = *instance;; ++i) {
        uint64_t pa = dt_reg("virtio,mmio", i, 0);
        if (pa == 0)
            return false;
        auto* r = static_cast<volatile virtio_regs*>(io_map(pa));
        if (r == nullptr || r->magic != virtio_magic || r->device_id != device_id)
            continue;
        if (r->version != virtio_version_modern) {
            kprintf("virtio: device at %p is a legacy device; start QEMU with "
                    "-global virtio-mmio.force-legacy=false\n",
                    reinterpret_cast<void*>(pa));
            panic("virtio requires VERSION_1");
        }
        dev->mmio = r;
        dev->irq = 0;
        if (const char* why = handshake(r, optional, &dev->features))
            panic(why);
        unsigned len = 0;
        const uint8_t* cells = dt_prop("virtio,mmio", i, "interrupts", &len);
        if (cells != nullptr && len >= interrupt_cells_min_bytes)
            dev->irq = dt_cell(cells + 4) + gic_spi_base;
        *instance = i;
        return true;
    }
}

bool virtio_begin(virtio* dev, unsigned device_id, uint32_t optional)
{
    unsigned instance = 0;
    return virtio_begin_at(dev, device_id, optional, &instance);
}

void queue_init(queue* q, virtio* dev, unsigned number)
{
    q->dev = dev;
    q->number = uint16_t(number);
    dev->mmio->queue_sel = number;
    if (dev->mmio->queue_num_max < queue_size || dev->mmio->queue_ready != 0)
        panic("invalid virtqueue");
    uint64_t pa = page_alloc(1);
    if (pa == 0)
        panic("virtqueue allocation");
    q->ring_pa = pa;
    q->ring = reinterpret_cast<vring*>(hhdm + pa);
    if (!register_queue(q))
        panic("invalid virtqueue");
}

void virtio_ready(virtio* dev)
{
    barrier();
    dev->mmio->status = status_acknowledge | status_driver | status_features_ok | status_driver_ok;
}

void queue_send(queue* q, unsigned head)
{
    auto* avail_index = reinterpret_cast<volatile uint16_t*>(&q->ring->avail.index);
    uint16_t i = *avail_index;
    q->ring->avail.ring[i % queue_size] = uint16_t(head);
    barrier();
    *avail_index = uint16_t(i + 1);
    barrier();
    q->dev->mmio->queue_notify = q->number;
}

int queue_take(queue* q)
{
    auto* used_index = reinterpret_cast<volatile uint16_t*>(&q->ring->used.index);
    if (q->last == *used_index)
        return -1;
    barrier();
    auto* elem = reinterpret_cast<volatile vring_used_elem*>(&q->ring->used.ring[q->last % queue_size]);
    uint32_t id = elem->id;
    q->last = uint16_t(q->last + 1);
    if (id >= queue_size)
        panic("invalid used descriptor");
    return int(id);
}

void virtio_abandon(virtio* dev)
{
    (void)reset(dev->mmio);
}

bool virtio_restart(virtio* dev, queue* const* queues, unsigned count)
{
    uint32_t features = 0;
    // Only the bits agreed before are offered again.
    if (handshake(dev->mmio, dev->features, &features) != nullptr || features != dev->features)
        return false;
    for (unsigned i = 0; i < count; ++i)
        if (!register_queue(queues[i]))
            return false;
    virtio_ready(dev);
    return true;
}
