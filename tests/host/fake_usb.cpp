// Host fake of the xHCI services the class drivers use, with a bulk-only
// stick over a RAM disk; see fake_usb.h.
#include "tests/host/fake_usb.h"

#include <cstdlib>
#include <cstring>

#include "drivers/usb_msd.h"
#include "kernel/memory.h"

namespace fake_usb {

std::vector<usb_device> devices;
std::vector<std::vector<uint8_t>> configs;
stick disk;
unsigned configure_calls;
bool configure_fails;

namespace {

enum class phase { cbw, data, csw };
phase s_phase = phase::cbw;
usb_msc_cbw s_cbw;
std::vector<uint8_t> s_answer;  // data a read command sends
uint8_t s_status;
uint32_t s_last_tag;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void command(const usb_msc_cbw& c)
{
    const uint8_t* cb = c.cb;
    uint32_t lba = 0, blocks = 0;
    if (cb[0] == 0x28 || cb[0] == 0x2A) {
        lba = be32(cb + 2);
        blocks = uint32_t(cb[7]) << 8 | cb[8];
    }
    disk.log.push_back({cb[0], lba, blocks});
    disk.tags.push_back(c.tag);
    s_status = 0;
    s_answer.clear();
    if (disk.fail && disk.fail(cb[0], lba, blocks)) {
        s_status = 1;
        s_answer.assign(c.data_transfer_length, 0);
        return;
    }
    uint64_t total_blocks = disk.data.size() / disk.block_size;
    switch (cb[0]) {
    case 0x12:
        s_answer.assign(36, 0);
        break;
    case 0x00:
        if (disk.not_ready > 0) {
            --disk.not_ready;
            s_status = 1;
        }
        break;
    case 0x25: {
        if (disk.capacity_fails) {
            s_status = 1;
            s_answer.assign(8, 0);
            break;
        }
        s_answer.assign(8, 0);
        uint64_t last = disk.reported_last ? disk.reported_last : total_blocks - 1;
        put_be32(s_answer.data(), uint32_t(last));
        put_be32(s_answer.data() + 4, disk.reported_block_size);
        break;
    }
    case 0x28:
        if (uint64_t(lba) + blocks > total_blocks || uint64_t(blocks) * disk.block_size != c.data_transfer_length) {
            s_status = 1;
            s_answer.assign(c.data_transfer_length, 0);
            break;
        }
        s_answer.assign(disk.data.begin() + size_t(lba) * disk.block_size,
                        disk.data.begin() + size_t(lba + blocks) * disk.block_size);
        break;
    default:
        break;
    }
}

} // namespace

void reset()
{
    devices.clear();
    configs.clear();
    disk = stick{};
    configure_calls = 0;
    configure_fails = false;
    s_phase = phase::cbw;
}

static usb_device make_device(uint8_t cls, uint8_t sub, uint8_t proto, uint16_t product)
{
    usb_device d{};
    d.slot_id = uint8_t(devices.size() + 1);
    d.port = uint8_t(devices.size() + 1);
    d.speed = 3;
    d.vendor_id = 0x0627;
    d.product_id = product;
    d.class_code = cls;
    d.subclass = sub;
    d.protocol = proto;
    return d;
}

void add_storage(bool with_out)
{
    devices.push_back(make_device(8, 6, 0x50, 1));
    std::vector<uint8_t> c = {9, 2, 0, 0, 1, 1, 0, 0x80, 50,
                              9, 4, 0, 0, 2, 8, 6, 0x50, 0,
                              7, 5, 0x81, 2, 0x00, 0x02, 0};
    if (with_out)
        c.insert(c.end(), {7, 5, 0x02, 2, 0x00, 0x02, 0});
    c[2] = uint8_t(c.size());
    configs.push_back(c);
}

void add_hid(uint8_t subclass, uint8_t protocol, uint16_t product)
{
    devices.push_back(make_device(3, subclass, protocol, product));
    std::vector<uint8_t> c = {9, 2, 0, 0, 1, 1, 0, 0xA0, 50,
                              9, 4, 0, 0, 1, 3, subclass, protocol, 0,
                              9, 0x21, 0x11, 1, 0, 1, 0x22, 63, 0,
                              7, 5, 0x81, 3, 8, 0, 10};
    c[2] = uint8_t(c.size());
    configs.push_back(c);
}

} // namespace fake_usb

using namespace fake_usb;

uint64_t page_alloc(size_t count)
{
    if (count == 0)
        return 0;
    // Kept for good, as the kernel keeps them (never destroyed, so still
    // reachable at exit).
    static auto* pages = new std::vector<void*>;
    void* p = std::aligned_alloc(page_size, count * page_size);
    memset(p, 0, count * page_size);
    pages->push_back(p);
    return reinterpret_cast<uint64_t>(p);  // hhdm is 0 on the host
}

static uint64_t s_now;
uint64_t timer_ticks() { return s_now++; }  // every look at the clock moves it

size_t usb_device_count() { return devices.size(); }
usb_device* usb_get_device(size_t index) { return index < devices.size() ? &devices[index] : nullptr; }

bool usb_control_transfer(usb_device* dev, uint8_t req_type, uint8_t req, uint16_t value, uint16_t,
                          uint16_t length, void* data)
{
    size_t i = size_t(dev - devices.data());
    if (req_type == 0x80 && req == 6 && value == 0x0200) {
        const auto& c = configs.at(i);
        memcpy(data, c.data(), length < c.size() ? length : c.size());
    }
    return true;
}

bool xhci_configure_endpoint(usb_device*, uint8_t, uint8_t, uint16_t, uint8_t, xhci_ring*, uint64_t)
{
    ++configure_calls;
    return !configure_fails;
}

void xhci_queue_transfer(usb_device*, uint8_t, xhci_ring*, uint64_t, uint32_t) {}

bool xhci_poll_transfer_event(uint8_t*, uint8_t*) { return false; }

void xhci_set_event_handler(xhci_event_handler) {}

void xhci_set_interrupt_hook(void (*)()) {}

bool xhci_transfer(usb_device*, uint8_t dci, xhci_ring*, uint64_t buf_pa, uint32_t len, uint32_t* residue)
{
    auto* buf = reinterpret_cast<uint8_t*>(buf_pa);
    if (residue)
        *residue = 0;
    bool out = (dci & 1) == 0;
    switch (s_phase) {
    case phase::cbw:
        if (!out || len != 31)
            return false;
        memcpy(&s_cbw, buf, 31);
        if (s_cbw.signature != msc_cbw_signature)
            return false;
        command(s_cbw);
        s_phase = s_cbw.data_transfer_length > 0 ? phase::data : phase::csw;
        return true;
    case phase::data:
        if (len != s_cbw.data_transfer_length || out == ((s_cbw.flags & 0x80) != 0))
            return false;
        if (out) {
            const uint8_t* cb = s_cbw.cb;
            if (s_status == 0 && cb[0] == 0x2A) {
                uint64_t lba = be32(cb + 2);
                uint64_t end = (lba + (uint32_t(cb[7]) << 8 | cb[8])) * disk.block_size;
                if (end <= disk.data.size() && end - lba * disk.block_size == len)
                    memcpy(disk.data.data() + lba * disk.block_size, buf, len);
                else
                    s_status = 1;
            }
        } else {
            size_t n = s_answer.size() < len ? s_answer.size() : len;
            memcpy(buf, s_answer.data(), n);
            if (residue)
                *residue = uint32_t(len - n);
        }
        s_phase = phase::csw;
        return true;
    case phase::csw: {
        if (out || len != 13)
            return false;
        usb_msc_csw csw{};
        csw.signature = msc_csw_signature;
        csw.tag = disk.stale_tag ? s_last_tag : s_cbw.tag;
        csw.status = s_status;
        memcpy(buf, &csw, 13);
        s_last_tag = s_cbw.tag;
        s_phase = phase::cbw;
        return true;
    }
    }
    return false;
}
