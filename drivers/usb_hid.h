// USB HID boot-protocol keyboard, mouse and tablet: at most one of each,
// fixed report layouts, one report transfer always outstanding per device.
// Keys come out of usb_hid_poll as system key codes; pointer reports go
// straight to the console's pointer. Kernel thread only.
#pragma once

#include <stdint.h>

#include "kernel/keymap.h"

// What a HID device is taken for.
enum class hid_kind { none, keyboard, mouse, tablet };

// Picks the role of a HID interface: the interface protocol decides (1
// keyboard, 2 mouse); subclass 0 (no boot interface) is a tablet while none
// is in use and otherwise ignored; the product identifier only breaks the
// tie when the protocol is 0.
hid_kind hid_classify(uint8_t subclass, uint8_t protocol, uint16_t product_id, bool have_keyboard,
                      bool have_mouse, bool have_tablet);

// Keyboard state carried from report to report.
struct hid_keyboard_state {
    modifiers mods;
    uint8_t prev_mods;
    uint8_t prev_keys[6];
};

// Turns one 8-byte boot keyboard report into key codes, in report order.
// Returns how many codes were written to `out` (at most 6).
unsigned hid_keyboard_report(hid_keyboard_state* s, const uint8_t report[8], int out[6]);

// The tablet's coordinate: values with bit 15 set become 0x7FFF.
unsigned hid_tablet_axis(uint8_t lo, uint8_t hi);

// Finds and arms the devices. Once, from start-up, after usb_init.
void usb_hid_init();

// Processes the completed report of endpoint (slot, dci) when it is one of
// ours and queues the next transfer.
void usb_hid_handle_event(uint8_t slot, uint8_t dci);

// Drains pending reports; one USB key code or 0.
int usb_hid_poll();
