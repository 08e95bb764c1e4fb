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

// The formatted volume's non-zero sectors, taken once.
FUZZ_UNTRACED std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& formatted()
{
    static std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sectors;
    if (sectors.empty()) {
        fake::ram_disk d("vda", disk_blocks, 512);
        if (fat32_format(&d.dev, "FUZZ") != 0)
            fuzz::fail("fat32_format failed");
        std::vector<uint8_t> s(512);
        for (uint64_t lba = 0; lba < disk_blocks; ++lba) {
            d.peek(lba * 512, s.data(), 512);
            for (uint8_t b : s)
                if (b) {
                    sectors.push_back({lba, s});
                    break;
                }
        }
    }
    return sectors;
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
    for (auto& s : formatted())
        disk.poke(s.first * 512, s.second.data(), 512);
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
