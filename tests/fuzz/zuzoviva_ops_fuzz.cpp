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

// The formatted volume's non-zero sectors, taken once.
FUZZ_UNTRACED std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& formatted()
{
    static std::vector<std::pair<uint64_t, std::vector<uint8_t>>> sectors;
    if (sectors.empty()) {
        fake::ram_disk d("vda", disk_blocks, 512);
        if (zuzoviva_format(&d.dev, "FUZZ") != 0)
            fuzz::fail("zuzoviva_format failed");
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
    return zuzoviva_mount(&s_disk->dev);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    fake::ram_disk disk("vda", disk_blocks, 512);
    for (auto& s : formatted())
        disk.poke(s.first * 512, s.second.data(), 512);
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
