// The block device registry: every disk and partition is a block_device,
// owned by its driver (or the partition scanner) and only referenced here.
// The registry only grows; records are never freed.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct block_device;

using block_io_fn = int (*)(block_device* dev, uint64_t lba, uint32_t count, void* buf);

struct block_device {
    char name[32];          // "vda", "sda", "vda1"; at most 31 characters
    uint64_t block_count;   // addressable blocks
    uint32_t block_size;    // bytes per block
    block_io_fn read;       // 0 on success, non-zero on failure
    block_io_fn write;      // may be null for a device nobody writes
    void* priv;             // the owner's state
};

constexpr unsigned max_block_devices = 16;

int block_register(block_device* dev);
unsigned block_device_count();
block_device* block_get_device(unsigned index);
block_device* block_find_device(const char* name);
void block_list();
