// The installer's core on the kernel's own storage code, its table filled
// from the kernel's functions as the desktop will fill it: the FAT32
// minimum the core plans with is the one the kernel's format enforces, both
// installations pass sfdisk, fsck.fat and zvfsck, and a target that stops
// taking writes during the copy is reported, never installed.
#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <string>

#include "tests/host/host_rename.h"
#include "tests/host/fake_block.h"
#include "tests/host/fake_ramdisk.h"
#include "tests/host/fakes.h"
#include "tests/unit/fat32_images.h"
#include "apps/install/install_core.h"
#include "fs/fat32.h"
#include "fs/partition.h"
#include "fs/vfs.h"
#include "kernel/block.h"
#include "kernel/console.h"
#include "kernel/format.h"
#include "kernel/gui/install_ops.h"
#include "kernel/string.h"

namespace {

// ---- the table, from the kernel's functions ------------------------------

const install_ops kernel_ops = install_kernel_ops(print, kprintf);

// Joins the captured console output into one string. A message can arrive in several pieces, so a
// search such as the one for "will not boot" has to run over the joined text.
std::string printed()
{
    std::string s;
    for (auto& p : fake::prints)
        s += p;
    return s;
}

// Sectors of 512 bytes in one MiB: 2048 * 512 = 1048576.
constexpr uint64_t mib = 2048;

// Gives each test a temporary directory, freshly reset kernel state and two work buffers. Disks
// are image files, so the kernel code under test and the host tools read and write the same bytes.
class InstallStorage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The block, partition and filesystem layers keep global state that outlives a test.
        // Without these resets, a later test could find devices whose fake_disk has already been
        // destroyed.
        block_reset_for_tests();
        partition_reset_for_tests();
        fat32_reset_for_tests();
        fs_reset_for_tests();
        fake::reset();
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        // The session gets one size for both buffers, so check must be as long as buf.
        buf.assign(2 * 1024 * 1024, 0);
        check.assign(buf.size(), 0);
    }
    void TearDown() override { remove_dir(dir); }

    // An image file of `mib_size` MiB served to the kernel as `name`.
    std::unique_ptr<fake_disk> image(const char* name, uint64_t mib_size, const std::string& table = "")
    {
        // The file must have its full size, and its partition table if one is wanted, before it is
        // opened and registered. The doubled backslashes in a table string leave \n for the
        // shell's printf to turn into line breaks.
        std::string path = dir + "/" + name + ".img";
        std::string out;
        EXPECT_EQ(run_tool("truncate -s " + std::to_string(mib_size) + "M " + path, &out), 0) << out;
        if (!table.empty())
            EXPECT_EQ(run_tool("printf '" + table + "' | sfdisk --quiet " + path, &out), 0) << out;
        auto d = std::make_unique<fake_disk>(name);
        EXPECT_TRUE(d->open_file(path));
        // Registration takes the address of a member of the returned object, so callers hold the
        // pointer in a local until the test ends, even if they never use it again.
        EXPECT_EQ(block_register(&d->dev), 0);
        paths[name] = path;
        return d;
    }

    // A live stick "sda": one FAT32 partition with the system on it.
    std::unique_ptr<fake_disk> live_stick()
    {
        // With no size given, sfdisk runs the partition to the end of the image: 48 MiB less the
        // first one leaves 47 MiB.
        auto d = image("sda", 48, "label: dos\\nstart=2048, type=c\\n");
        partition_scan_all();
        block_device* p = block_find_device("sda1");
        EXPECT_NE(p, nullptr);
        EXPECT_EQ(fs_format(p, "fat32", "LIVE"), 0);
        // These writes name no device and no mount precedes them, so they rely on fs_format having
        // made the new volume current.
        for (auto& [name, content] : system_files())
            EXPECT_EQ(fs_write_file(name.c_str(), content.data(), content.size()), 0) << name;
        return d;
    }

    // Returned by value, so a test can rename or erase entries to describe what it expects on the
    // target. The kernel's 700001 bytes are 1367 full sectors and 97 bytes, which makes the copy
    // deal with a partial last sector.
    static std::map<std::string, std::string> system_files()
    {
        return {{"bootaa64.efi", pattern(20480, 1)}, {"kernel.elf", pattern(700001, 2)},
                {"virt.dtb", pattern(8022, 3)},      {"limine.conf", "path: boot():/kernel.elf\n"},
                {"limine.cfg", "KERNEL_PATH=boot:///kernel.elf\n"},
                {"hello.tsapp", pattern(9736, 4)},   {"install.tsapp", pattern(21000, 5)}};
    }

    // Drives the whole installer the way its command line would, taking the largest size offered,
    // and returns install_run's exit code. The checks are EXPECT because gtest's ASSERT macros
    // need a function returning void. Both vda and the stick must be registered before the call,
    // since two disks are expected, with the default at index 0.
    int install(const char* fs, install_session& s)
    {
        std::vector<char*> argv{const_cast<char*>("install"), const_cast<char*>("--fs"), const_cast<char*>(fs)};
        install_options opt;
        EXPECT_EQ(install_parse_args(3, argv.data(), &opt), install_arg_result::ok);
        install_begin(&s, &kernel_ops, opt, buf.data(), check.data(), buf.size());
        EXPECT_TRUE(install_find_source(&s));
        EXPECT_STREQ(s.source_info.name, "sda1");
        EXPECT_EQ(install_collect_disks(&s), 2u);
        EXPECT_EQ(install_prepare_copies(&s), install_exit_ok);
        const int target = install_default_disk(&s);
        EXPECT_EQ(target, 0);
        const install_bounds b = install_size_bounds(s.disks[target].info, s.opt.kind);
        EXPECT_TRUE(install_choose(&s, unsigned(target), b.max_mib, nullptr));
        return install_run(&s);
    }

    // Keeps only the partition lines of the dump and squeezes runs of spaces, so the expected
    // strings don't depend on sfdisk's column padding.
    std::string sfdisk(const std::string& path)
    {
        std::string out;
        EXPECT_EQ(run_tool("sfdisk --dump " + path + " | grep start= | tr -s ' '", &out), 0) << out;
        return out;
    }

    // The FAT32 volume at `start` for `count` sectors: fsck.fat, then each file.
    void check_fat32(const std::string& disk, uint64_t start, uint64_t count,
                     const std::map<std::string, std::string>& files)
    {
        // The volume is cut out into its own file so that fsck.fat and mtype see it starting at
        // offset 0.
        std::string part = dir + "/part.img", out;
        ASSERT_EQ(run_tool("dd if=" + disk + " of=" + part + " bs=512 skip=" + std::to_string(start) +
                           " count=" + std::to_string(count) + " status=none", &out), 0) << out;
        EXPECT_EQ(run_tool("fsck.fat -n " + part, &out), 0) << out;
        for (auto& [name, content] : files) {
            std::string got;
            EXPECT_EQ(run_tool("mtype -i " + part + " ::/" + name, &got), 0) << name;
            // Compared inside EXPECT_TRUE so that a mismatch prints the file's name instead of
            // hundreds of kilobytes of binary data.
            EXPECT_TRUE(got == content) << name << " differs";
        }
    }

    std::string dir;
    // Image path by device name, filled by image().
    std::map<std::string, std::string> paths;
    std::vector<uint8_t> buf, check;
};

// Searches sector by sector for the smallest size the core accepts, then formats RAM disks one
// sector below it, exactly at it and at the advertised MiB minimum. Format and core must agree on
// all three.
TEST_F(InstallStorage, TheFat32MinimumIsTheKernelFormatsOwn)
{
    uint64_t least = uint64_t(install_fat32_min_mib - 1) * mib;
    while (!install_fat32_fits(least))
        ++least;
    for (uint64_t sectors : {least - 1, least, uint64_t(install_fat32_min_mib) * mib}) {
        fake::ram_disk d("vdz", sectors, 512);
        EXPECT_EQ(fat32_format(&d.dev, "T") == 0, install_fat32_fits(sectors)) << sectors;
    }
    // Shows that the search really crossed the limit: had its starting size been well above it,
    // the size one sector below would fit as well.
    EXPECT_EQ(install_fat32_fits(least - 1), false);
}

TEST_F(InstallStorage, AFat32InstallationPassesSfdiskAndFsck)
{
    auto target = image("vda", 64);
    auto live = live_stick();
    install_session s;
    ASSERT_EQ(install(("fat32"), s), install_exit_ok) << printed();
    // The partition fills the disk after the first MiB: 64 * 2048 = 131072 sectors, less 2048, is
    // 129024.
    EXPECT_EQ(sfdisk(paths["vda"]), paths["vda"] + "1 : start= 2048, size= 129024, type=ef, bootable\n");
    auto files = system_files();
    // The loader is expected under its EFI/BOOT name, so its content is copied before the old key
    // is erased. limine.cfg stays in the map under both paths and is checked at each.
    files["EFI/BOOT/BOOTAA64.EFI"] = files["bootaa64.efi"];
    files.erase("bootaa64.efi");
    files["EFI/BOOT/limine.cfg"] = files["limine.cfg"];
    check_fat32(paths["vda"], 2048, 129024, files);
    EXPECT_EQ(fs_get_bdev(), block_find_device("vda1")) << "the installed volume is current";
}

TEST_F(InstallStorage, AZuzovivaInstallationPassesZvfsckAndItsBootPartitionFsck)
{
    // The disk starts out with a GPT and a 10 MiB partition, so the installer has an old table to
    // replace.
    auto target = image("vda", 64, "label: gpt\\nstart=2048, size=20480\\n");
    auto live = live_stick();
    partition_scan_all();
    install_session s;
    ASSERT_EQ(install("zuzoviva", s), install_exit_ok) << printed();
    // The GPT the disk had is gone: sfdisk sees the new MBR only.
    EXPECT_EQ(sfdisk(paths["vda"]), paths["vda"] + "1 : start= 2048, size= 61440, type=83, bootable\n" +
                                        paths["vda"] + "2 : start= 63488, size= 67584, type=ef\n");
    std::string out;
    // The tools take a byte offset after the @: sector 2048 * 512 = 1048576, the start of the
    // first partition.
    EXPECT_EQ(run_tool(std::string(TAVREL_BUILD_DIR) + "/zvfsck " + paths["vda"] + "@1048576", &out), 0) << out;
    EXPECT_EQ(run_tool(std::string(TAVREL_BUILD_DIR) + "/zvtool " + paths["vda"] + "@1048576 cat /install.tsapp",
                       &out), 0);
    EXPECT_TRUE(out == system_files()["install.tsapp"]);
    auto all = system_files();
    // The second partition begins where the first ends, 2048 + 61440 = 63488, and its 67584
    // sectors reach the image's end at 131072.
    check_fat32(paths["vda"], 63488, 67584,
                {{"EFI/BOOT/BOOTAA64.EFI", all["bootaa64.efi"]}, {"kernel.elf", all["kernel.elf"]},
                 {"virt.dtb", all["virt.dtb"]}, {"limine.conf", all["limine.conf"]},
                 {"EFI/BOOT/limine.cfg", all["limine.cfg"]}});
    // The current volume must end up being the first partition, although the installer also filled
    // a FAT32 one, vda2.
    EXPECT_EQ(fs_get_type(), FS_TYPE_ZUZOVIVA);
    EXPECT_EQ(fs_get_bdev(), block_find_device("vda1"));
}

// Runs the steps by hand instead of through install_run, so that the fault can be armed after
// formatting has succeeded and before the first file is copied.
TEST_F(InstallStorage, ATargetThatStopsTakingWritesDuringTheCopyIsReported)
{
    auto target = image("vda", 64);
    auto live = live_stick();
    std::vector<char*> argv{const_cast<char*>("install")};
    install_options opt;
    ASSERT_EQ(install_parse_args(1, argv.data(), &opt), install_arg_result::ok);
    install_session s;
    install_begin(&s, &kernel_ops, opt, buf.data(), check.data(), buf.size());
    ASSERT_TRUE(install_find_source(&s));
    ASSERT_EQ(install_collect_disks(&s), 2u);
    ASSERT_EQ(install_prepare_copies(&s), install_exit_ok);
    // 63 MiB is all of the 64 MiB disk but its first MiB.
    ASSERT_TRUE(install_choose(&s, 0, 63, nullptr));
    ASSERT_EQ(install_step_partition(&s), install_exit_ok);
    ASSERT_EQ(install_step_locate(&s), install_exit_ok);
    ASSERT_EQ(install_step_format(&s), install_exit_ok);
    // A few writes into the copy the disk gives up.
    uint64_t writes = 0;
    // Reads short-circuit, so they neither count nor fail. Writes 1 to 3 succeed, and the fourth
    // and all later ones fail.
    target->fail = [&](bool write, uint64_t, uint32_t) { return write && ++writes > 3; };
    while (install_step_copy_next(&s)) {
    }
    // The loop's end doesn't tell success from failure; the verdict comes from the finish step,
    // which must return the copy error and print the warning.
    EXPECT_EQ(install_step_finish(&s), install_exit_copy_failed);
    EXPECT_GT(s.required_failed, 0u);
    EXPECT_NE(printed().find("will not boot"), std::string::npos) << printed();
}

} // namespace
