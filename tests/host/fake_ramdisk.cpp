// Sparse RAM disk and unchecked partition window for host tests.
#include "tests/host/fake_ramdisk.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace fake {

ram_disk::ram_disk(const char* name, uint64_t blocks, uint32_t block_size)
{
    snprintf(dev.name, sizeof(dev.name), "%s", name);
    dev.block_count = blocks;
    dev.block_size = block_size;
    dev.read = read_op;
    dev.write = write_op;
    dev.priv = this;
    chunks_.resize((blocks * block_size + chunk - 1) / chunk);
}

uint8_t* ram_disk::chunk_for(uint64_t index, bool create)
{
    if (!chunks_[index] && create) {
        chunks_[index] = std::make_unique<uint8_t[]>(chunk);
        memset(chunks_[index].get(), 0, chunk);
    }
    return chunks_[index].get();
}

void ram_disk::peek(uint64_t offset, void* out, size_t n) const
{
    auto* dst = static_cast<uint8_t*>(out);
    while (n) {
        const uint64_t c = offset / chunk, at = offset % chunk;
        const size_t part = std::min<uint64_t>(n, chunk - at);
        if (chunks_[c])
            memcpy(dst, chunks_[c].get() + at, part);
        else
            memset(dst, 0, part);
        dst += part;
        offset += part;
        n -= part;
    }
}

void ram_disk::poke(uint64_t offset, const void* in, size_t n)
{
    auto* src = static_cast<const uint8_t*>(in);
    while (n) {
        const uint64_t c = offset / chunk, at = offset % chunk;
        const size_t part = std::min<uint64_t>(n, chunk - at);
        memcpy(chunk_for(c, true) + at, src, part);
        src += part;
        offset += part;
        n -= part;
    }
}

void ram_disk::fill(uint8_t value)
{
    for (uint64_t c = 0; c < chunks_.size(); ++c)
        memset(chunk_for(c, true), value, chunk);
}

int ram_disk::io(block_device* dev, uint64_t lba, uint32_t count, void* buf, bool write)
{
    auto* self = static_cast<ram_disk*>(dev->priv);
    if (lba > dev->block_count || count > dev->block_count - lba) {
        self->out_of_range = true;
        return -1;
    }
    if (self->fault && self->fault(write, lba, count))
        return -1;
    const uint64_t offset = lba * dev->block_size;
    const size_t n = static_cast<size_t>(count) * dev->block_size;
    if (write) {
        ++self->writes;
        self->poke(offset, buf, n);
    } else {
        ++self->reads;
        self->peek(offset, buf, n);
    }
    return 0;
}

int ram_disk::read_op(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    return io(dev, lba, count, buf, false);
}

int ram_disk::write_op(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    return io(dev, lba, count, buf, true);
}

ram_partition::ram_partition(const char* name, block_device& parent, uint64_t start, uint64_t blocks)
    : parent_(&parent), start_(start)
{
    snprintf(dev.name, sizeof(dev.name), "%s", name);
    dev.block_count = blocks;
    dev.block_size = parent.block_size;
    dev.read = read_op;
    dev.write = write_op;
    dev.priv = this;
}

int ram_partition::read_op(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    auto* self = static_cast<ram_partition*>(dev->priv);
    return self->parent_->read(self->parent_, lba + self->start_, count, buf);
}

int ram_partition::write_op(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    auto* self = static_cast<ram_partition*>(dev->priv);
    return self->parent_->write(self->parent_, lba + self->start_, count, buf);
}

} // namespace fake
