// The block device registry: a fixed table of pointers to records that the
// drivers and the partition scanner own. Offers registration, lookup by
// index or exact name, and the listing behind the shell's `disks`. Callers
// must keep a registered record alive for good: nothing is ever removed.
#include "kernel/block.h"

#include "kernel/format.h"
#include "kernel/string.h"

namespace {

block_device* s_devices[max_block_devices];
unsigned s_count;

constexpr unsigned mib_shift = 20;

} // namespace

int block_register(block_device* dev)
{
    if (dev == nullptr || s_count >= max_block_devices)
        return -1;
    s_devices[s_count++] = dev;
    return 0;
}

unsigned block_device_count() { return s_count; }

block_device* block_get_device(unsigned index)
{
    return index < s_count ? s_devices[index] : nullptr;
}

block_device* block_find_device(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (unsigned i = 0; i < s_count; ++i)
        if (strcmp(s_devices[i]->name, name) == 0)
            return s_devices[i];
    return nullptr;
}

void block_list()
{
    if (s_count == 0) {
        kprintf("No block devices found.\n");
        return;
    }
    for (unsigned i = 0; i < s_count; ++i) {
        const block_device* d = s_devices[i];
        kprintf("%s: %lu blocks (%u B), total %lu MiB\n", d->name, d->block_count, d->block_size,
                (d->block_count * d->block_size) >> mib_shift);
    }
}

#ifdef TAVREL_HOST_TEST
void block_reset_for_tests()
{
    for (auto& d : s_devices)
        d = nullptr;
    s_count = 0;
}
#endif
