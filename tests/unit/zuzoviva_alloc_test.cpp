// Allocation and block mapping: first fit and its accounting on disk,
// releases (also repeated ones), the direct / single / double indirect
// boundaries, holes, and what a mapping would still need.
#include "tests/unit/zuzoviva_support.h"

namespace {

zuzoviva_superblock disk_superblock(fake::ram_disk& d)
{
    zuzoviva_superblock sb;
    d.peek(zuzoviva_superblock_offset, &sb, sizeof(sb));
    return sb;
}

zuzoviva_group_desc disk_group(fake::ram_disk& d, uint32_t g)
{
    zuzoviva_group_desc gd;
    d.peek(zuzoviva_gdt_offset_1k + g * sizeof(gd), &gd, sizeof(gd));
    return gd;
}

TEST(zuzoviva_alloc, first_block_and_inode_of_a_fresh_volume)
{
    zvt::volume v;
    uint32_t b = 0, n = 0;
    ASSERT_EQ(zuzoviva_alloc_block(&b), 0);
    EXPECT_EQ(b, 134u);
    ASSERT_EQ(zuzoviva_alloc_inode(zuzoviva_new_file_mode, &n), 0);
    EXPECT_EQ(n, 3u);
    // The counts are on disk at once.
    EXPECT_EQ(disk_superblock(v.disk).s_free_blocks, 8058u + 7 * 8062u - 1);
    EXPECT_EQ(disk_group(v.disk, 0).bg_free_blocks_count, 8057u);
    EXPECT_EQ(disk_superblock(v.disk).s_free_inodes, 8189u);
    EXPECT_EQ(disk_group(v.disk, 0).bg_free_inodes_count, 1021u);
    zuzoviva_inode ino;
    ASSERT_EQ(zuzoviva_read_inode(3, &ino), 0);
    EXPECT_EQ(ino.i_mode, zuzoviva_new_file_mode);
    EXPECT_EQ(ino.i_links_count, 1);
}

TEST(zuzoviva_alloc, new_blocks_are_zero_filled)
{
    zvt::volume v;
    const std::string junk(1024, 'J');
    v.disk.poke(134 * 1024, junk.data(), junk.size());
    uint32_t b = 0;
    ASSERT_EQ(zuzoviva_alloc_block(&b), 0);
    ASSERT_EQ(b, 134u);
    std::string now(1024, '?');
    v.disk.peek(134 * 1024, now.data(), now.size());
    EXPECT_EQ(now, std::string(1024, '\0'));
}

TEST(zuzoviva_alloc, releasing_twice_counts_once)
{
    zvt::volume v;
    const uint64_t free_before = s_zv.sb.s_free_blocks;
    uint32_t b = 0, n = 0;
    ASSERT_EQ(zuzoviva_alloc_block(&b), 0);
    zuzoviva_free_block(b);
    zuzoviva_free_block(b);
    EXPECT_EQ(s_zv.sb.s_free_blocks, free_before);
    ASSERT_EQ(zuzoviva_alloc_inode(zuzoviva_new_file_mode, &n), 0);
    const uint32_t inodes_before = s_zv.sb.s_free_inodes;
    zuzoviva_free_inode(n, false);
    zuzoviva_free_inode(n, false);
    EXPECT_EQ(s_zv.sb.s_free_inodes, inodes_before + 1);
    EXPECT_EQ(zvt::fsck(v.disk.dev), "");
}

TEST(zuzoviva_alloc, metadata_and_out_of_range_blocks_are_never_released)
{
    zvt::volume v;
    const uint64_t free_before = s_zv.sb.s_free_blocks;
    const uint32_t inodes_before = s_zv.sb.s_free_inodes;
    for (uint32_t b : {0u, 1u, 2u, 3u, 4u, 5u, 132u, 8192u, 8193u, 8194u, 8321u, 65536u, 0xFFFFFFFFu})
        zuzoviva_free_block(b);
    for (uint32_t n : {0u, 1u, 2u, 8193u, 0xFFFFFFFFu})
        zuzoviva_free_inode(n, false);
    EXPECT_EQ(s_zv.sb.s_free_blocks, free_before);
    EXPECT_EQ(s_zv.sb.s_free_inodes, inodes_before);
    EXPECT_EQ(zvt::fsck(v.disk.dev), "");
}

TEST(zuzoviva_alloc, directory_count_follows_directory_inodes)
{
    zvt::volume v;
    uint32_t n = 0;
    ASSERT_EQ(zuzoviva_alloc_inode(zuzoviva_new_dir_mode, &n), 0);
    EXPECT_EQ(s_zv.gdt[0].bg_used_dirs_count, 2u);
    EXPECT_EQ(disk_group(v.disk, 0).bg_used_dirs_count, 2u);
    zuzoviva_free_inode(n, true);
    EXPECT_EQ(s_zv.gdt[0].bg_used_dirs_count, 1u);
    s_zv.gdt[0].bg_used_dirs_count = 0;
    ASSERT_EQ(zuzoviva_alloc_inode(zuzoviva_new_file_mode, &n), 0);
    zuzoviva_free_inode(n, true);
    EXPECT_EQ(s_zv.gdt[0].bg_used_dirs_count, 0u);
}

TEST(zuzoviva_alloc, allocation_moves_on_to_the_next_group_and_fails_when_full)
{
    fake::ram_disk d("vda1", 12 * 2048, 512);       // 12 MiB: 8058 + 3966 free blocks
    ASSERT_EQ(zuzoviva_format(&d.dev, "FULL"), 0);
    uint32_t b = 0, last = 0;
    uint32_t count = 0;
    while (zuzoviva_alloc_block(&b) == 0) {
        EXPECT_GT(b, last);
        EXPECT_LT(b, 12288u);
        last = b;
        ++count;
    }
    EXPECT_EQ(count, 8058u + 3966u);
    EXPECT_EQ(last, 12287u);
    EXPECT_EQ(s_zv.sb.s_free_blocks, 0u);
    EXPECT_FALSE(d.out_of_range);
}

struct mapping_case {
    uint32_t logical;
    uint32_t blocks_added;         // data plus pointer blocks the first mapping allocates
    const char* where;
};

TEST(zuzoviva_map, boundaries_of_direct_single_and_double_indirect)
{
    const mapping_case cases[] = {
        {0, 1, "direct 0"},
        {11, 1, "direct 11"},
        {12, 2, "single indirect entry 0"},
        {267, 2, "single indirect entry 255"},
        {268, 3, "first second-level block, entry 0"},
        {268 + 256, 3, "second second-level block, entry 0"},
        {65803, 3, "last mappable block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        zvt::volume v;
        zuzoviva_inode ino{};
        const uint64_t before = s_zv.sb.s_free_blocks;
        uint32_t disk = 0;
        ASSERT_EQ(zuzoviva_get_file_block(&ino, c.logical, true, &disk), 0);
        EXPECT_NE(disk, 0u);
        EXPECT_EQ(before - s_zv.sb.s_free_blocks, c.blocks_added);
        EXPECT_EQ(ino.i_blocks, c.blocks_added * 2);
        uint32_t again = 0;
        ASSERT_EQ(zuzoviva_get_file_block(&ino, c.logical, false, &again), 0);
        EXPECT_EQ(again, disk);
        if (c.logical < 12)
            EXPECT_EQ(ino.i_block[c.logical], disk);
        else if (c.logical < 268)
            EXPECT_NE(ino.i_block[12], 0u);
        else
            EXPECT_NE(ino.i_block[13], 0u);
    }
}

TEST(zuzoviva_map, beyond_the_double_indirect_range_is_refused)
{
    zvt::volume v;
    zuzoviva_inode ino{};
    uint32_t disk = 0;
    const uint64_t before = s_zv.sb.s_free_blocks;
    EXPECT_EQ(zuzoviva_get_file_block(&ino, 65804, true, &disk), -1);
    EXPECT_EQ(zuzoviva_get_file_block(&ino, 0xFFFFFFFFu, true, &disk), -1);
    EXPECT_EQ(s_zv.sb.s_free_blocks, before);
}

TEST(zuzoviva_map, holes_read_as_block_zero_without_allocating)
{
    zvt::volume v;
    zuzoviva_inode ino{};
    uint32_t disk = 1;
    const uint64_t before = s_zv.sb.s_free_blocks;
    for (uint32_t l : {0u, 11u, 12u, 300u, 65803u}) {
        ASSERT_EQ(zuzoviva_get_file_block(&ino, l, false, &disk), 0);
        EXPECT_EQ(disk, 0u);
    }
    // With only block 300 mapped, its neighbours are still holes.
    ASSERT_EQ(zuzoviva_get_file_block(&ino, 300, true, &disk), 0);
    for (uint32_t l : {12u, 268u, 299u, 301u, 600u}) {
        ASSERT_EQ(zuzoviva_get_file_block(&ino, l, false, &disk), 0);
        EXPECT_EQ(disk, 0u) << l;
    }
    EXPECT_EQ(before - s_zv.sb.s_free_blocks, 3u);
}

TEST(zuzoviva_map, pointers_outside_the_data_area_are_errors)
{
    zvt::volume v;
    for (uint32_t bad : {1u, 3u, 5u, 100u, 8192u, 8193u, 65536u, 0xFFFFFFFFu}) {
        zuzoviva_inode ino{};
        ino.i_block[0] = bad;
        ino.i_block[12] = bad;
        ino.i_block[13] = bad;
        uint32_t disk = 0;
        EXPECT_EQ(zuzoviva_get_file_block(&ino, 0, false, &disk), -1) << bad;
        EXPECT_EQ(zuzoviva_get_file_block(&ino, 20, true, &disk), -1) << bad;
        EXPECT_EQ(zuzoviva_get_file_block(&ino, 5000, true, &disk), -1) << bad;
    }
    EXPECT_FALSE(v.disk.out_of_range);
}

TEST(zuzoviva_map, blocks_to_fill_counts_data_and_pointer_blocks)
{
    zvt::volume v;
    zuzoviva_inode ino{};
    const struct {
        uint32_t count;
        uint32_t need;
    } empty[] = {{0, 0}, {1, 1}, {12, 12}, {13, 14}, {268, 269}, {269, 272}, {524, 527}, {525, 529},
                 {65804, 65804 + 1 + 1 + 256}};
    for (const auto& c : empty) {
        uint32_t need = 0;
        ASSERT_EQ(zuzoviva_blocks_to_fill(ino, c.count, &need), 0);
        EXPECT_EQ(need, c.need) << c.count;
    }
    uint32_t need = 0;
    EXPECT_EQ(zuzoviva_blocks_to_fill(ino, 65805, &need), -1);

    // After mapping 0..299 nothing more is needed for them, and 300..599
    // needs its data plus one second-level block.
    uint32_t disk = 0;
    for (uint32_t l = 0; l < 300; ++l)
        ASSERT_EQ(zuzoviva_get_file_block(&ino, l, true, &disk), 0);
    ASSERT_EQ(zuzoviva_blocks_to_fill(ino, 300, &need), 0);
    EXPECT_EQ(need, 0u);
    ASSERT_EQ(zuzoviva_blocks_to_fill(ino, 600, &need), 0);
    EXPECT_EQ(need, 300u + 1u);
}

TEST(zuzoviva_map, releasing_a_file_returns_every_block)
{
    zvt::volume v;
    const uint64_t before = s_zv.sb.s_free_blocks;
    zuzoviva_inode ino{};
    uint32_t disk = 0;
    for (uint32_t l = 0; l < 1000; l += 7)
        ASSERT_EQ(zuzoviva_get_file_block(&ino, l, true, &disk), 0);
    EXPECT_LT(s_zv.sb.s_free_blocks, before);
    zuzoviva_release_blocks(&ino);
    EXPECT_EQ(s_zv.sb.s_free_blocks, before);
    EXPECT_EQ(ino.i_blocks, 0u);
    for (uint32_t p : ino.i_block)
        EXPECT_EQ(p, 0u);
}

TEST(zuzoviva_map, releasing_counts_each_block_once_across_groups)
{
    zvt::volume v;                                     // 64 MiB: groups of 8192 blocks
    const uint64_t before = s_zv.sb.s_free_blocks;
    const uint32_t g0_before = s_zv.gdt[0].bg_free_blocks_count;
    const uint32_t g1_before = s_zv.gdt[1].bg_free_blocks_count;
    // A file over two groups goes back whole, on disk as in memory.
    ASSERT_EQ(zvt::write("/big", zvt::pattern(9 * 1024 * 1024, 4)), 0);
    EXPECT_LT(s_zv.gdt[1].bg_free_blocks_count, g1_before);
    ASSERT_EQ(zuzoviva_unlink("/big"), 0);
    EXPECT_EQ(s_zv.sb.s_free_blocks, before);
    EXPECT_EQ(s_zv.gdt[0].bg_free_blocks_count, g0_before);
    EXPECT_EQ(s_zv.gdt[1].bg_free_blocks_count, g1_before);
    EXPECT_EQ(disk_superblock(v.disk).s_free_blocks, before);
    EXPECT_EQ(disk_group(v.disk, 1).bg_free_blocks_count, g1_before);
    EXPECT_EQ(zvt::fsck(v.disk.dev), "");

    // A pointer named twice, one to metadata, one past the end: each real
    // block comes back once and nothing else changes.
    uint32_t a = 0, b = 0;
    ASSERT_EQ(zuzoviva_alloc_block(&a), 0);
    ASSERT_EQ(zuzoviva_alloc_block(&b), 0);
    zuzoviva_inode ino{};
    ino.i_block[0] = a;
    ino.i_block[1] = a;
    ino.i_block[2] = b;
    ino.i_block[3] = 3;
    ino.i_block[4] = 0xFFFFFFF0u;
    ino.i_block[5] = b;
    zuzoviva_release_blocks(&ino);
    EXPECT_EQ(s_zv.sb.s_free_blocks, before);
    EXPECT_EQ(s_zv.gdt[0].bg_free_blocks_count, g0_before);
    EXPECT_EQ(disk_superblock(v.disk).s_free_blocks, before);
    EXPECT_EQ(zvt::fsck(v.disk.dev), "");
}

} // namespace
