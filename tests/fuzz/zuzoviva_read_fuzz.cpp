// Fuzz harness: ZuzoviVA mount, directory walk, path lookup and file read over
// a crafted volume (the sparse image form: a real volume's non-zero runs,
// mutated), and on some inputs written to as well. Nothing may read or
// write outside the disk, and reading alone never writes.
#include "tests/fuzz/fs_walk.h"
#include <stdio.h>
#include <stdlib.h>

#include "tests/host/host_rename.h"

#include "fs/zuzoviva.h"


namespace {
constexpr uint64_t disk_blocks = 32 * 2048;  // 32 MiB
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    fuzz::input in(data, size);
    fuzz::input paths = in.take(in.u16());
    fake::ram_disk disk("vda", disk_blocks, 512);
    fuzz::load_sparse(disk, in);
    const int mounted = zuzoviva_mount(&disk.dev);
    if (getenv("TAVREL_FUZZ_VERBOSE"))
        fprintf(stderr, "zuzoviva: mount %d\n", mounted);
    if (mounted == 0) {
        const uint64_t writes = disk.writes;
        fuzz::fs_ops ops{zuzoviva_ls, zuzoviva_read_file, zuzoviva_cd, zuzoviva_pwd};
        fuzz::exercise(ops, paths);
        if (disk.writes != writes)
            abort();  // reading never writes
        // The first byte of the path section also picks whether the
        // crafted volume is then written to.
        if (size > 2 && (data[2] & 1)) {
            fuzz::input again(data + 2, size - 2 < 600 ? size - 2 : 600);
            fuzz::mutate(ops, fuzz::fs_mutators{zuzoviva_write_file, zuzoviva_unlink, zuzoviva_mkdir}, again);
        }
    }
    if (disk.out_of_range)
        abort();
    return 0;
}
