// Host fake of the xHCI controller's service to class drivers: a table of
// USB devices, control requests answered from canned descriptors, and a
// bulk-only mass-storage device over a RAM disk behind the bulk endpoints
// (wrappers parsed and answered as a stick would), with injectable faults.
// Also the page allocator (host memory, hhdm 0) and a clock that moves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drivers/xhci.h"

namespace fake_usb {

struct stick {
    std::vector<uint8_t> data;       // the disk
    uint32_t block_size = 512;
    uint32_t reported_block_size = 512;  // what READ CAPACITY says
    uint64_t reported_last = 0;      // last block address reported (0: from data)
    bool capacity_fails = false;
    unsigned not_ready = 0;          // TEST UNIT READY fails this many times
    // Called per command: return true to make it fail (status 1).
    std::function<bool(uint8_t opcode, uint32_t lba, uint32_t blocks)> fail;
    bool stale_tag = false;          // answer with the previous command's tag
    // Every command as {opcode, lba, blocks}.
    std::vector<std::vector<uint32_t>> log;
    std::vector<uint32_t> tags;
};

extern std::vector<usb_device> devices;
extern std::vector<std::vector<uint8_t>> configs;  // per device: its configuration descriptor
extern stick disk;
extern unsigned configure_calls;
extern bool configure_fails;

void reset();
// A mass-storage device with bulk endpoints 0x81 / 0x02 (or without one).
void add_storage(bool with_out = true);
// A HID device with an interrupt-IN endpoint 0x81.
void add_hid(uint8_t subclass, uint8_t protocol, uint16_t product);

} // namespace fake_usb
