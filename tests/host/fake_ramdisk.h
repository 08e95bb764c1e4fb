// A RAM-backed block_device for host tests: sparse (storage is taken per
// 64 KiB chunk on first write, unwritten blocks read as zero), counting its
// transfers, refusing and flagging any access past its end, and with a hook
// a test sets to make chosen transfers fail. Also a partition view that
// forwards without a range check, as partition devices do.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "kernel/block.h"

namespace fake {

class ram_disk {
public:
    ram_disk(const char* name, uint64_t blocks, uint32_t block_size);
    ram_disk(const ram_disk&) = delete;
    ram_disk& operator=(const ram_disk&) = delete;

    block_device dev{};
    uint64_t reads = 0;
    uint64_t writes = 0;
    bool out_of_range = false;           // someone asked for a block past the end
    // Return true to make that transfer fail (nothing is transferred).
    std::function<bool(bool write, uint64_t lba, uint32_t count)> fault;

    // Direct access for tests: byte offsets from the start of the disk.
    void peek(uint64_t offset, void* out, size_t n) const;
    void poke(uint64_t offset, const void* in, size_t n);
    void fill(uint8_t value);             // every byte, as if written
    uint64_t bytes() const { return dev.block_count * dev.block_size; }

private:
    static constexpr uint64_t chunk = 64 * 1024;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
    uint8_t* chunk_for(uint64_t index, bool create);
    static int io(block_device* dev, uint64_t lba, uint32_t count, void* buf, bool write);
    static int read_op(block_device* dev, uint64_t lba, uint32_t count, void* buf);
    static int write_op(block_device* dev, uint64_t lba, uint32_t count, void* buf);
};

// A window of `blocks` blocks from `start` on a parent device, passing
// block numbers on unchecked (lba + start), like a partition.
class ram_partition {
public:
    ram_partition(const char* name, block_device& parent, uint64_t start, uint64_t blocks);
    block_device dev{};

private:
    block_device* parent_;
    uint64_t start_;
    static int read_op(block_device* dev, uint64_t lba, uint32_t count, void* buf);
    static int write_op(block_device* dev, uint64_t lba, uint32_t count, void* buf);
};

} // namespace fake
