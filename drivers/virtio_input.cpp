// The virtio input driver: the first virtio input device that reports
// letter keys becomes the keyboard; its events come back in 64 buffers that
// are handed straight back to the device, and its keys land in a 63-key
// ring. The interrupt handler and input_poll run the same drain; the poll
// masks interrupts around it so the two never interleave.
#include "drivers/virtio_input.h"

#include <stdint.h>

#include "arch/aarch64/cpu.h"
#include "arch/aarch64/interrupt.h"
#include "drivers/usb_hid.h"
#include "drivers/virtio.h"
#include "kernel/boot.h"
#include "kernel/format.h"
#include "kernel/keymap.h"
#include "kernel/memory.h"

namespace {

// Linux input event without its time stamp (virtio 1.x section 5.8.6).
struct input_event {
    uint16_t type;
    uint16_t code;
    int32_t value;
};
static_assert(sizeof(input_event) == 8);

constexpr uint16_t ev_key = 1;

// Device configuration (virtio 1.x section 5.8.4): select, subsel, size, data.
constexpr unsigned cfg_select = 0;
constexpr unsigned cfg_subsel = 1;
constexpr unsigned cfg_size = 2;
constexpr unsigned cfg_data = 8;
constexpr uint8_t cfg_ev_bits = 0x11;
constexpr unsigned key_a = 30;  // a keyboard has letters; a tablet does not

constexpr unsigned key_ring = 64;

virtio s_device;
queue s_events;
input_event* s_buffers;
int s_keys[key_ring];
unsigned s_head;  // advanced by the drain only
unsigned s_tail;  // advanced by input_poll only
modifiers s_modifiers;
bool s_ready;

bool has_letter_keys(virtio& dev)
{
    volatile uint8_t* cfg = dev.mmio->config.byte;
    cfg[cfg_select] = cfg_ev_bits;
    cfg[cfg_subsel] = ev_key;
    unsigned size = cfg[cfg_size];
    if (size <= key_a / 8)
        return false;
    return (cfg[cfg_data + key_a / 8] & (1u << (key_a % 8))) != 0;
}

void drain()
{
    for (int id; (id = queue_take(&s_events)) >= 0;) {
        input_event e = s_buffers[id];
        queue_send(&s_events, unsigned(id));
        if (e.type != ev_key)
            continue;
        int k = key_event(&s_modifiers, e.code, e.value);
        if (k == 0)
            continue;
        unsigned next = (s_head + 1) % key_ring;
        if (next == s_tail)
            continue;  // full: the newest key is lost, the waiting ones stay
        s_keys[s_head] = k;
        s_head = next;
    }
}

void virtio_input_irq(void*)
{
    uint32_t pending = s_device.mmio->interrupt_status;
    s_device.mmio->interrupt_ack = pending;
    drain();
}

} // namespace

void input_init()
{
    unsigned instance = 0;
    for (;; ++instance) {
        if (!virtio_begin_at(&s_device, virtio_device_input, 0, &instance))
            panic("virtio keyboard missing");
        if (has_letter_keys(s_device))
            break;
        virtio_abandon(&s_device);
    }
    queue_init(&s_events, &s_device, 0);
    uint64_t pa = page_alloc(1);
    if (pa == 0)
        panic("keyboard DMA");
    s_buffers = reinterpret_cast<input_event*>(hhdm + pa);
    virtio_ready(&s_device);
    for (unsigned i = 0; i < queue_size; ++i) {
        s_events.ring->desc[i] = {pa + i * sizeof(input_event), sizeof(input_event), desc_write, 0};
        queue_send(&s_events, i);
    }
    s_ready = true;
    if (s_device.irq != 0)
        irq_install(s_device.irq, virtio_input_irq, nullptr);
}

int input_poll()
{
    if (!s_ready)
        return usb_hid_poll();
    uint64_t daif = cpu_read_daif();
    cpu_irq_disable();
    drain();
    int k = 0;
    if (s_tail != s_head) {
        k = s_keys[s_tail];
        s_tail = (s_tail + 1) % key_ring;
    }
    cpu_write_daif(daif);
    if (k == 0)
        k = usb_hid_poll();  // USB keyboards come behind the virtio keyboard
    return k;
}
