// Fuzz harness: ZuzoviVA operation sequences (create, replace, mkdir, rm, read,
// remount) decoded from the input and run on a freshly formatted volume,
// checked against a model after every step and, at the end, by the
// project's own volume checker (zvfsck's code).
#include "tools/zv/zvfsck_check.h"
#include "tests/fuzz/fs_ops.h"
#include "tests/host/host_rename.h"

#include "fs/zuzoviva.h"

namespace {

constexpr uint64_t disk_blocks = 16 * 2048;  // 16 MiB
fake::ram_disk* s_disk;

// The formatted volume, taken once.
FUZZ_UNTRACED const fuzz::formatted_disk& formatted()
{
    static const fuzz::formatted_disk disk(disk_blocks, zuzoviva_format, "zuzoviva_format");
    return disk;
}

int remount()
{
    return zuzoviva_mount(&s_disk->dev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    fake::ram_disk disk("vda", disk_blocks, 512);
    formatted().restore(disk);
    s_disk = &disk;
    if (zuzoviva_mount(&disk.dev) != 0)
        fuzz::fail("the formatted volume does not mount");
    static const fuzz::fs_write_ops ops{{zuzoviva_ls, zuzoviva_read_file, zuzoviva_cd, zuzoviva_pwd},
                                        zuzoviva_write_file, zuzoviva_unlink, zuzoviva_mkdir, remount, false};
    fuzz::input in(data, size);
    fuzz::fs_model model(ops);
    model.run(in);
    zvfsck_report rep;
    if (zvfsck_check(&disk.dev, rep) != 0) {
        std::string all;
        for (const std::string& p : rep.problems)
            all += p + "\n";
        fuzz::fail("zvfsck:\n" + all);
    }
    if (disk.out_of_range)
        fuzz::fail("access past the end of the disk");
    s_disk = nullptr;
    return 0;
}
