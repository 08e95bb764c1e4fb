// The operation table handed to every application, slot by slot in the
// fixed order of apps/sdk/tsapp.h. Where a kernel operation's own types
// differ from its slot's (an unsigned count or index, the interface's own
// records), a small adapter converts (kernel/tsapp/abi.h); every other slot
// is the operation itself.
#include "fs/partition.h"
#include "fs/vfs.h"
#include "kernel/block.h"
#include "kernel/console.h"
#include "kernel/format.h"
#include "kernel/net/net.h"
#include "kernel/shell/input.h"
#include "kernel/task.h"
#include "kernel/timer.h"
#include "kernel/tsapp/abi.h"
#include "kernel/tsapp/tsapp.h"

namespace {

using app_ls_fn = void (*)(const tsapp_dirent* entry);

// The application's callback for the listing in progress (one application
// at a time; a callback that lists again gets its own and the outer one back).
app_ls_fn s_ls_callback;
tsapp_net_info s_net_info;

void ls_forward(const fs_dirent* entry)
{
    tsapp_dirent copy{};
    tsapp_dirent_from(*entry, copy);
    if (s_ls_callback != nullptr)
        s_ls_callback(&copy);
}

int ls_slot(const char* path, app_ls_fn callback)
{
    const app_ls_fn outer = s_ls_callback;
    s_ls_callback = callback;
    const int r = fs_ls(path, callback != nullptr ? ls_forward : nullptr);
    s_ls_callback = outer;
    return r;
}

size_t block_count_slot() { return block_device_count(); }

tsapp_block_device* block_get_slot(size_t index)
{
    return index < max_block_devices
               ? tsapp_device_view(block_get_device(static_cast<unsigned>(index)))
               : nullptr;
}

tsapp_block_device* block_find_slot(const char* name)
{
    return tsapp_device_view(block_find_device(name));
}

int block_read_slot(tsapp_block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    return tsapp_block_read(tsapp_kernel_device(dev), lba, count, buf);
}

int block_write_slot(tsapp_block_device* dev, uint64_t lba, uint32_t count, const void* buf)
{
    return tsapp_block_write(tsapp_kernel_device(dev), lba, count, buf);
}

int mount_slot(tsapp_block_device* dev) { return fs_mount(tsapp_kernel_device(dev)); }

int format_slot(tsapp_block_device* dev, const char* fs_type, const char* label)
{
    return fs_format(tsapp_kernel_device(dev), fs_type, label);
}

const tsapp_net_info* net_info_slot()
{
    const net_info* info = net_get_info();
    if (info == nullptr)
        return nullptr;
    tsapp_net_info_from(*info, s_net_info);
    return &s_net_info;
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
    ls_slot,             // 6
    task_yield,          // 7
    task_sleep,          // 8
    timer_ticks,         // 9
    tsapp_exit,          // 10
    input_get_key,       // 11
    input_get_line,      // 12
    block_count_slot,    // 13
    block_get_slot,      // 14
    block_find_slot,     // 15
    block_read_slot,     // 16
    block_write_slot,    // 17
    mount_slot,          // 18
    format_slot,         // 19
    fs_type_name,        // 20
    partition_scan_all,  // 21
    net_info_slot,       // 22
    net_ping,            // 23
    net_dns_resolve,     // 24
    net_http_get,        // 25
    timer_us,            // 26
};
