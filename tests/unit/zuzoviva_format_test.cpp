// Volume creation: geometry for a table of device sizes, the layout of the
// 64 MiB example volume byte for byte, labels, the root directory, and
// devices the format must refuse or must not write past.
#include "tests/unit/zuzoviva_support.h"

namespace {

using zvt::mib;

zuzoviva_superblock superblock_of(fake::ram_disk& d)
{
    zuzoviva_superblock sb;
    d.peek(zuzoviva_superblock_offset, &sb, sizeof(sb));
    return sb;
}

zuzoviva_group_desc group_of(fake::ram_disk& d, uint32_t g)
{
    zuzoviva_group_desc gd;
    d.peek(zuzoviva_gdt_offset_1k + g * sizeof(gd), &gd, sizeof(gd));
    return gd;
}

bool block_bit(fake::ram_disk& d, uint32_t bitmap_block, uint32_t bit)
{
    uint8_t byte = 0;
    d.peek(static_cast<uint64_t>(bitmap_block) * 1024 + bit / 8, &byte, 1);
    return (byte >> (bit % 8)) & 1;
}

struct geometry_case {
    const char* what;
    uint64_t device_blocks;
    uint32_t device_block_size;
    uint64_t total_blocks;           // recorded in the superblock
    uint32_t blocks_per_group;
    uint32_t groups;
    uint32_t group0_free;
    uint32_t last_group_free;
};

const geometry_case geometry_cases[] = {
    {"smallest device: 2000 blocks of 512 B", 2000, 512, 1000, 1000, 1, 866, 866},
    {"4 MiB in 1 KiB device blocks", 4096, 1024, 4096, 4096, 1, 4096 - 134, 4096 - 134},
    {"12 MiB: a half-size second group", 12 * 2048, 512, 12288, 8192, 2, 8058, 4096 - 130},
    {"64 MiB example", 131072, 512, 65536, 8192, 8, 8058, 8062},
    {"8 MiB + 100 KiB: last group too small to make", 8 * 2048 + 200, 512, 8192, 8192, 1, 8058, 8058},
    {"8 MiB + 130 KiB: last group would hold only metadata", 8 * 2048 + 260, 512, 8192, 8192, 1, 8058, 8058},
    {"8 MiB + 131 KiB: last group with one data block", 8 * 2048 + 262, 512, 8323, 8192, 2, 8058, 1},
    {"1 GiB: 64 groups cover the first 512 MiB, 4 table blocks", 2 * 1024 * 1024, 512, 1048576, 8192, 64, 8055, 8062},
};

class format_geometry : public testing::TestWithParam<geometry_case> {};

TEST_P(format_geometry, lays_out_groups_and_checks_clean)
{
    const geometry_case& c = GetParam();
    SCOPED_TRACE(c.what);
    fake::ram_disk d("vda1", c.device_blocks, c.device_block_size);
    fake::reset();
    ASSERT_EQ(zuzoviva_format(&d.dev, "GEO"), 0);
    EXPECT_FALSE(d.out_of_range);
    const zuzoviva_superblock sb = superblock_of(d);
    EXPECT_EQ(sb.s_total_blocks, c.total_blocks);
    EXPECT_EQ(sb.s_blocks_per_group, c.blocks_per_group);
    EXPECT_EQ(sb.s_total_inodes, c.groups * 1024u);
    EXPECT_EQ(sb.s_free_inodes, c.groups * 1024u - 2);
    EXPECT_EQ(s_zv.num_groups, c.groups);
    EXPECT_EQ(group_of(d, 0).bg_free_blocks_count, c.group0_free);
    EXPECT_EQ(group_of(d, c.groups - 1).bg_free_blocks_count, c.last_group_free);
    uint64_t sum = 0;
    for (uint32_t g = 0; g < c.groups; ++g)
        sum += group_of(d, g).bg_free_blocks_count;
    EXPECT_EQ(sb.s_free_blocks, sum);
    EXPECT_EQ(zvt::fsck(d.dev), "");
}

INSTANTIATE_TEST_SUITE_P(sizes, format_geometry, testing::ValuesIn(geometry_cases));

TEST(zuzoviva_format, example_volume_matches_the_documented_layout)
{
    fake::ram_disk d("vda1", 131072, 512);
    fake::reset();
    ASSERT_EQ(zuzoviva_format(&d.dev, nullptr), 0);
    const zuzoviva_superblock sb = superblock_of(d);
    EXPECT_EQ(sb.s_magic, 0x53544246u);
    char magic[4];
    d.peek(1024, magic, 4);
    EXPECT_EQ(std::string(magic, 4), "FBTS");
    EXPECT_EQ(sb.s_version, 1u);
    EXPECT_EQ(sb.s_block_size, 1024u);
    EXPECT_EQ(sb.s_inodes_per_group, 1024u);
    EXPECT_EQ(sb.s_inode_size, 128u);
    EXPECT_EQ(sb.s_free_blocks, 8058u + 7 * 8062u);
    EXPECT_EQ(sb.s_total_inodes, 8192u);
    EXPECT_EQ(sb.s_free_inodes, 8190u);
    EXPECT_EQ(sb.s_root_inode, 2u);
    EXPECT_EQ(sb.s_state, 1u);
    EXPECT_EQ(sb.s_max_mount_count, 32);
    EXPECT_STREQ(sb.s_volume_name, "ZUZOVIVA");
    uint8_t tail[4] = {1, 1, 1, 1};
    d.peek(1024 + 1020, tail, 4);
    EXPECT_EQ(tail[0] | tail[1] | tail[2] | tail[3], 0);

    const zuzoviva_group_desc g0 = group_of(d, 0);
    EXPECT_EQ(g0.bg_block_bitmap, 3u);
    EXPECT_EQ(g0.bg_inode_bitmap, 4u);
    EXPECT_EQ(g0.bg_inode_table, 5u);
    EXPECT_EQ(g0.bg_free_inodes_count, 1022u);
    EXPECT_EQ(g0.bg_used_dirs_count, 1u);
    for (uint32_t b = 0; b <= 133; ++b)
        EXPECT_TRUE(block_bit(d, 3, b)) << b;
    EXPECT_FALSE(block_bit(d, 3, 134));
    for (uint32_t g = 1; g < 8; ++g) {
        const zuzoviva_group_desc gd = group_of(d, g);
        EXPECT_EQ(gd.bg_block_bitmap, g * 8192);
        EXPECT_EQ(gd.bg_inode_bitmap, g * 8192 + 1);
        EXPECT_EQ(gd.bg_inode_table, g * 8192 + 2);
        EXPECT_EQ(gd.bg_free_inodes_count, 1024u);
        EXPECT_EQ(gd.bg_used_dirs_count, 0u);
        EXPECT_TRUE(block_bit(d, g * 8192, 129));
        EXPECT_FALSE(block_bit(d, g * 8192, 130));
    }

    zuzoviva_inode root;
    d.peek(5 * 1024 + 128, &root, sizeof(root));
    EXPECT_EQ(root.i_mode, 0x41ED);
    EXPECT_EQ(root.i_size_lo, 1024u);
    EXPECT_EQ(root.i_links_count, 2);
    EXPECT_EQ(root.i_blocks, 2u);
    EXPECT_EQ(root.i_block[0], 133u);

    zuzoviva_dirent dot, dotdot;
    d.peek(133 * 1024, &dot, 12);
    d.peek(133 * 1024 + 264, &dotdot, 12);
    EXPECT_EQ(dot.inode, 2u);
    EXPECT_EQ(dot.rec_len, 264);
    EXPECT_EQ(dot.name_len, 1);
    EXPECT_EQ(dot.file_type, 2);
    EXPECT_STREQ(dot.name, ".");
    EXPECT_EQ(dotdot.inode, 2u);
    EXPECT_EQ(dotdot.rec_len, 760);
    EXPECT_EQ(dotdot.name_len, 2);
    EXPECT_STREQ(dotdot.name, "..");
}

TEST(zuzoviva_format, mounts_the_new_volume_and_reports_it)
{
    fake::ram_disk d("vda1", 131072, 512);
    fake::reset();
    ASSERT_EQ(zuzoviva_format(&d.dev, "ROOT"), 0);
    std::string all;
    for (const std::string& s : fake::prints)
        all += s;
    EXPECT_NE(all.find("ZuzoviVA: vda1 mounted (label='ROOT', block size=1024 B, total=65536 blocks, root=2)"),
              std::string::npos)
        << all;
    EXPECT_STREQ(zuzoviva_pwd(), "/");
}

TEST(zuzoviva_format, labels_default_and_are_cut_to_31_characters)
{
    struct {
        const char* label;
        const char* stored;
    } cases[] = {
        {nullptr, "ZUZOVIVA"},
        {"", "ZUZOVIVA"},
        {"DATA", "DATA"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
    };
    for (const auto& c : cases) {
        fake::ram_disk d("vda1", 4096, 512);
        ASSERT_EQ(zuzoviva_format(&d.dev, c.label), 0);
        const zuzoviva_superblock sb = superblock_of(d);
        EXPECT_EQ(std::string(sb.s_volume_name, strnlen(sb.s_volume_name, 32)), c.stored);
    }
}

TEST(zuzoviva_format, root_lists_dot_and_dotdot_only)
{
    zvt::volume v;
    const auto entries = zvt::ls("/");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, ".");
    EXPECT_EQ(entries[1].name, "..");
    EXPECT_TRUE(entries[0].is_dir && entries[1].is_dir);
    uint32_t n = 0;
    zuzoviva_inode root;
    ASSERT_EQ(zuzoviva_resolve_path("/..", &n, &root), 0);
    EXPECT_EQ(n, 2u);
}

TEST(zuzoviva_format, refuses_devices_it_cannot_hold)
{
    struct {
        const char* what;
        uint64_t blocks;
        uint32_t block_size;
        bool writable;
    } cases[] = {
        {"1999 blocks", 1999, 512, true},
        {"device blocks larger than the filesystem's", 4096, 2048, true},
        {"no write operation", 4096, 512, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::ram_disk d("vdb", c.blocks, c.block_size);
        if (!c.writable)
            d.dev.write = nullptr;
        EXPECT_EQ(zuzoviva_format(&d.dev, "X"), -1);
        EXPECT_EQ(d.writes, 0u);
    }
    EXPECT_EQ(zuzoviva_format(nullptr, "X"), -1);
}

TEST(zuzoviva_format, never_writes_past_a_partition_whose_tail_is_too_small_for_a_group)
{
    // 8 MiB + 100 KiB partition followed by another one; partition writes
    // are not range-checked, so any write past the end would land there.
    const uint64_t part_blocks = 8 * 2048 + 200;
    fake::ram_disk disk("vda", part_blocks + 4096, 512);
    disk.fill(0xA5);
    fake::ram_partition part("vda1", disk.dev, 0, part_blocks);
    ASSERT_EQ(zuzoviva_format(&part.dev, "P"), 0);
    std::vector<uint8_t> after(4096 * 512);
    disk.peek(part_blocks * 512, after.data(), after.size());
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], 0xA5) << "byte " << i << " past the partition changed";
    EXPECT_EQ(zvt::fsck(part.dev), "");
    // The volume fills up without touching the next partition either.
    const std::string big = zvt::pattern(7 * 1024 * 1024, 9);
    EXPECT_EQ(zvt::write("/big", big), 0);
    disk.peek(part_blocks * 512, after.data(), after.size());
    for (size_t i = 0; i < after.size(); ++i)
        ASSERT_EQ(after[i], 0xA5) << "byte " << i << " past the partition changed";
}

TEST(zuzoviva_format, leaves_the_boot_area_as_it_was)
{
    fake::ram_disk d("vda1", 4096, 512);
    d.fill(0x5A);
    ASSERT_EQ(zuzoviva_format(&d.dev, "B"), 0);
    uint8_t boot[1024];
    d.peek(0, boot, sizeof(boot));
    for (uint8_t b : boot)
        ASSERT_EQ(b, 0x5A);
}

} // namespace
