// The operation table handed to every application, slot by slot in the
// fixed order of apps/sdk/tsapp.h. Where a kernel operation's own type
// differs from its slot's (an unsigned count or index), a one-line adapter
// converts; every other slot is the operation itself.
#include "fs/partition.h"
#include "fs/vfs.h"
#include "kernel/block.h"
#include "kernel/console.h"
#include "kernel/format.h"
#include "kernel/net/net.h"
#include "kernel/shell/input.h"
#include "kernel/task.h"
#include "kernel/timer.h"
#include "kernel/tsapp/tsapp.h"

namespace {

size_t block_count_slot() { return block_device_count(); }

block_device* block_get_slot(size_t index)
{
    return index < max_block_devices ? block_get_device(static_cast<unsigned>(index)) : nullptr;
}

} // namespace

int tsapp_block_read(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    if (dev == nullptr || dev->read == nullptr)
        return -1;
    return dev->read(dev, lba, count, buf);
}

int tsapp_block_write(block_device* dev, uint64_t lba, uint32_t count, const void* buf)
{
    if (dev == nullptr || dev->write == nullptr)
        return -1;
    // The device interface takes one buffer type for both directions; a
    // write only reads from it.
    return dev->write(dev, lba, count, const_cast<void*>(buf));
}

constinit const tsapp_api g_tsapp_api = {
    print,               // 0
    kprintf,             // 1
    fs_read_file,        // 2
    fs_write_file,       // 3
    fs_mkdir,            // 4
    fs_unlink,           // 5
    fs_ls,               // 6
    task_yield,          // 7
    task_sleep,          // 8
    timer_ticks,         // 9
    tsapp_exit,          // 10
    input_get_key,       // 11
    input_get_line,      // 12
    block_count_slot,    // 13
    block_get_slot,      // 14
    block_find_device,   // 15
    tsapp_block_read,    // 16
    tsapp_block_write,   // 17
    fs_mount,            // 18
    fs_format,           // 19
    fs_type_name,        // 20
    partition_scan_all,  // 21
    net_get_info,        // 22
    net_ping,            // 23
    net_dns_resolve,     // 24
    net_http_get,        // 25
};
