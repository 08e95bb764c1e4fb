// xHCI ring bookkeeping and USB descriptor parsing: the producer side of
// command and transfer rings (cycle bit, Link TRB wrap), the consumer side
// of the event ring, and bounded walks over descriptors a device sent.
// No controller registers are touched here.
#include "drivers/xhci.h"

#include "kernel/string.h"

namespace {

// Orders the TRB words against each other for the controller (a data
// memory barrier on the target).
inline void barrier() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

constexpr uint8_t desc_type_interface = 4;
constexpr uint8_t desc_type_string = 3;
constexpr size_t config_header_len = 9;
constexpr size_t interface_desc_len = 9;

} // namespace

void ring_init(xhci_ring* r, uint64_t pa, void* page)
{
    r->trbs = static_cast<xhci_trb*>(page);
    r->pa = pa;
    r->enqueue = 0;
    r->dequeue = 0;
    r->cycle = 1;
    memset(page, 0, xhci_ring_trbs * sizeof(xhci_trb));
    xhci_trb& link = r->trbs[xhci_link_index];
    link.param_lo = uint32_t(pa);
    link.param_hi = uint32_t(pa >> 32);
    link.status = 0;
    link.control = trb_link_control;  // cycle 0: not yet the controller's
}

uint64_t ring_enqueue(xhci_ring* r, uint64_t param, uint32_t status, uint32_t control)
{
    volatile xhci_trb& t = r->trbs[r->enqueue];
    uint64_t at = r->pa + uint64_t(r->enqueue) * sizeof(xhci_trb);
    t.param_lo = uint32_t(param);
    t.param_hi = uint32_t(param >> 32);
    t.status = status;
    barrier();
    t.control = (control & ~trb_cycle) | r->cycle;
    barrier();
    if (++r->enqueue == xhci_link_index) {
        volatile xhci_trb& link = r->trbs[xhci_link_index];
        link.control = trb_link_control | (control & trb_chain) | r->cycle;
        barrier();
        r->enqueue = 0;
        r->cycle ^= 1;
    }
    return at;
}

bool event_ring_next(xhci_ring* r, xhci_trb* out)
{
    barrier();
    volatile xhci_trb& e = r->trbs[r->dequeue];
    uint32_t control = e.control;
    if ((control & trb_cycle) != r->cycle)
        return false;
    barrier();
    out->param_lo = e.param_lo;
    out->param_hi = e.param_hi;
    out->status = e.status;
    out->control = control;
    if (++r->dequeue == xhci_ring_trbs) {
        r->dequeue = 0;
        r->cycle ^= 1;
    }
    return true;
}

void usb_walk_descriptors(const uint8_t* config, size_t len,
                          void (*visit)(const uint8_t* desc, void* ctx), void* ctx)
{
    size_t at = config_header_len;
    while (at + 2 <= len) {
        size_t dlen = config[at];
        if (dlen < 2 || at + dlen > len)
            return;
        visit(config + at, ctx);
        at += dlen;
    }
}

bool usb_first_interface(const uint8_t* config, size_t len, uint8_t out[3])
{
    struct found {
        uint8_t* out;
        bool done;
    } f = {out, false};
    usb_walk_descriptors(config, len, [](const uint8_t* d, void* ctx) {
        auto* f = static_cast<found*>(ctx);
        if (!f->done && d[1] == desc_type_interface && d[0] >= interface_desc_len) {
            f->out[0] = d[5];
            f->out[1] = d[6];
            f->out[2] = d[7];
            f->done = true;
        }
    }, &f);
    return f.done;
}

void usb_string_to_ascii(const uint8_t* desc, size_t len, char* out, size_t cap)
{
    if (cap == 0)
        return;
    out[0] = '\0';
    if (len < 2 || desc[1] != desc_type_string || desc[0] < 2)
        return;
    size_t bytes = desc[0] < len ? desc[0] : len;
    size_t chars = (bytes - 2) / 2;
    if (chars > cap - 1)
        chars = cap - 1;
    for (size_t i = 0; i < chars; ++i) {
        unsigned unit = desc[2 + 2 * i] | unsigned(desc[3 + 2 * i]) << 8;
        out[i] = unit < 0x80 ? char(unit) : '?';
    }
    out[chars] = '\0';
}
