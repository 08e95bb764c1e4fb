// The xHCI host controller and USB enumeration: one controller on PCI
// Express, its command ring, one event ring, and every device on a root port
// (up to 8, no hubs) addressed and configured. Class drivers add endpoints
// and move data with the primitives below. Events are polled from the one
// kernel thread; the interrupt only acknowledges and calls a hook, so an
// idle reader wakes. Only one command or control transfer is outstanding.
#pragma once

#include <stddef.h>
#include <stdint.h>

// One transfer request block, shared with the controller (little-endian).
struct xhci_trb {
    uint32_t param_lo;
    uint32_t param_hi;
    uint32_t status;
    uint32_t control;
};
static_assert(sizeof(xhci_trb) == 16);

constexpr unsigned xhci_ring_trbs = 256;  // one 4 KiB page
constexpr unsigned xhci_link_index = xhci_ring_trbs - 1;

// TRB types (xHCI 1.2, 6.4.6) and control bits.
constexpr uint32_t trb_normal = 1;
constexpr uint32_t trb_setup = 2;
constexpr uint32_t trb_data = 3;
constexpr uint32_t trb_status_stage = 4;
constexpr uint32_t trb_link = 6;
constexpr uint32_t trb_enable_slot = 9;
constexpr uint32_t trb_address_device = 11;
constexpr uint32_t trb_configure_endpoint = 12;
constexpr uint32_t trb_evaluate_context = 13;
constexpr uint32_t trb_transfer_event = 32;
constexpr uint32_t trb_command_completion = 33;
constexpr uint32_t trb_cycle = 1u << 0;
constexpr uint32_t trb_toggle_cycle = 1u << 1;
constexpr uint32_t trb_isp = 1u << 2;   // interrupt on short packet
constexpr uint32_t trb_chain = 1u << 4;
constexpr uint32_t trb_ioc = 1u << 5;
constexpr uint32_t trb_idt = 1u << 6;
constexpr uint32_t trb_dir_in = 1u << 16;
constexpr unsigned trb_type_shift = 10;
constexpr uint32_t trb_link_control = trb_link << trb_type_shift | trb_toggle_cycle;  // 0x1802
constexpr uint32_t cc_success = 1;
constexpr uint32_t cc_short_packet = 13;

inline uint32_t trb_type(const xhci_trb& t) { return (t.control >> trb_type_shift) & 0x3F; }
inline uint32_t trb_completion_code(const xhci_trb& t) { return t.status >> 24; }
inline uint8_t trb_slot(const xhci_trb& t) { return uint8_t(t.control >> 24); }
inline uint8_t trb_dci(const xhci_trb& t) { return uint8_t((t.control >> 16) & 0x1F); }
inline uint64_t trb_pointer(const xhci_trb& t) { return uint64_t(t.param_hi) << 32 | t.param_lo; }

// Software record of one ring.
struct xhci_ring {
    xhci_trb* trbs;     // the ring page through the direct map
    uint64_t pa;        // its physical address
    unsigned enqueue;   // producer index (0-254)
    unsigned dequeue;   // consumer index (event ring only, 0-255)
    uint8_t cycle;      // current cycle state, starts at 1
};

struct xhci_erst_entry {
    uint32_t base_lo;
    uint32_t base_hi;
    uint32_t size;
    uint32_t rsvd;
};
static_assert(sizeof(xhci_erst_entry) == 16);

constexpr unsigned usb_max_devices = 8;
constexpr unsigned usb_product_name_len = 64;

struct usb_device {
    uint8_t slot_id;
    uint8_t port;        // root port, from 1
    uint8_t speed;       // 1 full, 2 low, 3 high, 4 super
    uint8_t max_dci;
    uint16_t vendor_id, product_id;
    uint8_t class_code, subclass, protocol;
    char product_name[usb_product_name_len];
    uint64_t ep0_ring_pa;
    xhci_ring* ep0_ring;
    uint64_t input_ctx_pa;
    uint8_t* input_ctx;
};

struct [[gnu::packed]] usb_device_desc {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};
static_assert(sizeof(usb_device_desc) == 18);

struct [[gnu::packed]] usb_config_desc {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t bMaxPower;
};
static_assert(sizeof(usb_config_desc) == 9);

// Endpoint types of the endpoint context.
constexpr uint8_t xhci_ep_bulk_out = 2;
constexpr uint8_t xhci_ep_bulk_in = 6;
constexpr uint8_t xhci_ep_interrupt_in = 7;

// ---- rings (no controller access) ------------------------------------------
// A fresh producer ring in the page at `pa`, mapped at `page`: 255 work
// TRBs and a Link TRB back to the start that toggles the cycle.
void ring_init(xhci_ring* r, uint64_t pa, void* page);
// Places one TRB with the ring's cycle bit; wraps through the Link TRB,
// which carries the chain bit when the TRB placed last was chained. Returns
// the physical address of the TRB written.
uint64_t ring_enqueue(xhci_ring* r, uint64_t param, uint32_t status, uint32_t control);
// Consumes the next event of an event ring of xhci_ring_trbs entries:
// false when the entry still belongs to the controller.
bool event_ring_next(xhci_ring* r, xhci_trb* out);

// ---- descriptors (no controller access) --------------------------------------
// Calls `visit` for every descriptor after the configuration descriptor's
// first 9 bytes within `len` bytes; stops at a length below 2 or one that
// runs past the end.
void usb_walk_descriptors(const uint8_t* config, size_t len,
                          void (*visit)(const uint8_t* desc, void* ctx), void* ctx);
// The first interface descriptor's class, subclass and protocol; false when
// there is none.
bool usb_first_interface(const uint8_t* config, size_t len, uint8_t out[3]);
// The ASCII form of a string descriptor of `len` valid bytes ('?' for
// anything else); an empty name when it is not a string descriptor.
void usb_string_to_ascii(const uint8_t* desc, size_t len, char* out, size_t cap);

// ---- the controller -----------------------------------------------------------
void usb_init();
size_t usb_device_count();
usb_device* usb_get_device(size_t index);

bool usb_control_transfer(usb_device* dev, uint8_t req_type, uint8_t req, uint16_t value,
                          uint16_t index, uint16_t length, void* data);
bool xhci_configure_endpoint(usb_device* dev, uint8_t ep_addr, uint8_t ep_type, uint16_t max_packet,
                             uint8_t interval, xhci_ring* ring, uint64_t ring_pa);
void xhci_queue_transfer(usb_device* dev, uint8_t dci, xhci_ring* ring, uint64_t buf_pa, uint32_t len);
bool xhci_transfer(usb_device* dev, uint8_t dci, xhci_ring* ring, uint64_t buf_pa, uint32_t len,
                   uint32_t* residue);
bool xhci_poll_transfer_event(uint8_t* slot_id, uint8_t* dci);

// Who receives transfer events that complete while someone else waits (the
// HID driver's reports). One handler; null removes it.
using xhci_event_handler = void (*)(uint8_t slot_id, uint8_t dci);
void xhci_set_event_handler(xhci_event_handler fn);

// Called from the controller's interrupt (IRQs masked) after it has been
// acknowledged: events are waiting for the next poll. Null removes it.
void xhci_set_interrupt_hook(void (*hook)());

// Speed and class names lsusb prints.
const char* usb_speed_name(uint8_t speed);
const char* usb_class_name(uint8_t class_code);

// Prints the device table (the shell's lsusb).
void lsusb();
