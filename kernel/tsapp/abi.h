// Where the kernel's own records meet the fixed ones of the application
// interface (apps/sdk/tsapp.h): a listing entry and the network snapshot
// are copied field by field, so the kernel's records may change freely; a
// block device is handed out as itself, so the fields applications read
// stay at the offsets the interface fixes (checked here at compile time).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "apps/sdk/tsapp.h"
#include "fs/vfs.h"
#include "kernel/block.h"
#include "kernel/net/net.h"

static_assert(offsetof(block_device, name) == offsetof(tsapp_block_device, name));
static_assert(sizeof(block_device::name) == sizeof(tsapp_block_device::name));
static_assert(offsetof(block_device, block_count) == offsetof(tsapp_block_device, block_count));
static_assert(sizeof(block_device::block_count) == sizeof(tsapp_block_device::block_count));
static_assert(offsetof(block_device, block_size) == offsetof(tsapp_block_device, block_size));
static_assert(sizeof(block_device::block_size) == sizeof(tsapp_block_device::block_size));

inline tsapp_block_device* tsapp_device_view(block_device* dev)
{
    return reinterpret_cast<tsapp_block_device*>(dev);
}

inline block_device* tsapp_kernel_device(tsapp_block_device* dev)
{
    return reinterpret_cast<block_device*>(dev);
}

// The entry as applications see it; a name too long for the record is cut
// and always NUL-terminated.
inline void tsapp_dirent_from(const fs_dirent& in, tsapp_dirent& out)
{
    size_t i = 0;
    for (; i + 1 < sizeof(out.name) && i < sizeof(in.name) && in.name[i] != '\0'; ++i)
        out.name[i] = in.name[i];
    for (; i < sizeof(out.name); ++i)
        out.name[i] = '\0';
    out.size = in.size;
    out.is_dir = in.is_dir;
}

inline void tsapp_net_info_from(const net_info& in, tsapp_net_info& out)
{
    out.online = in.online;
    for (size_t i = 0; i < sizeof(out.mac); ++i)
        out.mac[i] = in.mac[i];
    out.ip = in.ip;
    out.mask = in.mask;
    out.gateway = in.gateway;
    out.dns = in.dns;
    out.rx_packets = in.rx_packets;
    out.rx_bytes = in.rx_bytes;
    out.tx_packets = in.tx_packets;
    out.tx_bytes = in.tx_bytes;
}
