// Fuzz harness: the partition scan over a disk whose first sectors come from
// the input (MBR or GPT). Every partition it registers must lie inside the
// disk, and reading its first and last blocks must stay inside it.
#include "tests/fuzz/fuzz_input.h"
#include <stdlib.h>

#include "tests/host/host_rename.h"

#include "fs/partition.h"
#include "kernel/block.h"


namespace {
constexpr uint64_t disk_blocks = 16384;  // 8 MiB
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    block_reset_for_tests();
    partition_reset_for_tests();
    fake::ram_disk disk("vda", disk_blocks, 512);
    disk.poke(0, data, size < disk.bytes() ? size : disk.bytes());
    block_register(&disk.dev);
    partition_scan_all();
    uint8_t sector[512];
    for (unsigned i = 0; i < block_device_count(); ++i) {
        block_device* d = block_get_device(i);
        if (d == &disk.dev)
            continue;
        if (d->block_count == 0 || d->block_count > disk_blocks)
            abort();
        if (d->read(d, 0, 1, sector) != 0 || d->read(d, d->block_count - 1, 1, sector) != 0)
            abort();
        // One block past the end is refused by the partition itself.
        if (d->read(d, d->block_count, 1, sector) == 0)
            abort();
        if (disk.out_of_range)
            abort();
    }
    block_reset_for_tests();
    partition_reset_for_tests();
    return 0;
}
