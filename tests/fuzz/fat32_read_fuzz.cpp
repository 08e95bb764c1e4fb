// Fuzz harness: FAT32 mount, directory walk, path lookup and file read over
// a crafted volume (the sparse image form: a real volume's non-zero runs,
// mutated), and on some inputs written to as well. Nothing may read or
// write outside the disk, and reading alone never writes.
#include "tests/fuzz/fs_walk.h"
#include <stdio.h>
#include <stdlib.h>

#include "tests/host/host_rename.h"

#include "fs/fat32.h"


namespace {
constexpr uint64_t disk_blocks = 48 * 2048;  // 48 MiB
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    fat32_reset_for_tests();
    fuzz::input in(data, size);
    fuzz::input paths = in.take(in.u16());
    fake::ram_disk disk("vda", disk_blocks, 512);
    fuzz::load_sparse(disk, in);
    const int mounted = fat32_mount(&disk.dev);
    if (getenv("TAVREL_FUZZ_VERBOSE"))
        fprintf(stderr, "fat32: mount %d\n", mounted);
    if (mounted == 0) {
        const uint64_t writes = disk.writes;
        fuzz::fs_ops ops{fat32_ls, fat32_read_file, fat32_cd, fat32_pwd};
        fuzz::exercise(ops, paths);
        if (disk.writes != writes)
            abort();  // reading never writes
        // The first byte of the path section also picks whether the
        // crafted volume is then written to.
        if (size > 2 && (data[2] & 1)) {
            fuzz::input again(data + 2, size - 2 < 600 ? size - 2 : 600);
            fuzz::mutate(ops, fuzz::fs_mutators{fat32_write_file, fat32_unlink, fat32_mkdir}, again);
        }
    }
    if (disk.out_of_range)
        abort();
    fat32_reset_for_tests();
    return 0;
}
