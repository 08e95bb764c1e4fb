// Fuzz harness: FAT32 operation sequences (create, replace, mkdir, rm, read,
// remount) decoded from the input and run on a freshly formatted volume,
// checked against a model after every step and, at the end, by an
// independent consistency check of the FAT and the directory tree.
#include "tests/fuzz/fat_check.h"
#include "tests/fuzz/fs_ops.h"
#include "tests/host/host_rename.h"

#include "fs/fat32.h"

namespace {

constexpr uint64_t disk_blocks = 40 * 2048;  // 40 MiB
fake::ram_disk* s_disk;

// The formatted volume, taken once.
FUZZ_UNTRACED const fuzz::formatted_disk& formatted()
{
    static const fuzz::formatted_disk disk(disk_blocks, fat32_format, "fat32_format");
    return disk;
}

int remount()
{
    fat32_reset_for_tests();
    return fat32_mount(&s_disk->dev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    fat32_reset_for_tests();
    fake::ram_disk disk("vda", disk_blocks, 512);
    formatted().restore(disk);
    s_disk = &disk;
    if (fat32_mount(&disk.dev) != 0)
        fuzz::fail("the formatted volume does not mount");
    static const fuzz::fs_write_ops ops{{fat32_ls, fat32_read_file, fat32_cd, fat32_pwd},
                                        fat32_write_file, fat32_unlink, fat32_mkdir, remount, true};
    fuzz::input in(data, size);
    fuzz::fs_model model(ops);
    model.run(in);
    const std::string problems = fuzz::fat_checker(disk).run();
    if (!problems.empty())
        fuzz::fail("volume check:\n" + problems);
    if (disk.out_of_range)
        fuzz::fail("access past the end of the disk");
    fat32_reset_for_tests();
    s_disk = nullptr;
    return 0;
}
