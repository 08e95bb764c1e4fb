// Mounting: crafted and damaged volumes are refused without a crash or a
// single write, and a refused mount leaves the mounted volume (and its
// current directory) as it was.
#include "tests/unit/zuzoviva_support.h"

#include <functional>

namespace {

using zvt::mib;

void edit_superblock(fake::ram_disk& d, const std::function<void(zuzoviva_superblock&)>& f)
{
    zuzoviva_superblock sb;
    d.peek(zuzoviva_superblock_offset, &sb, sizeof(sb));
    f(sb);
    d.poke(zuzoviva_superblock_offset, &sb, sizeof(sb));
}

void edit_group(fake::ram_disk& d, uint32_t g, const std::function<void(zuzoviva_group_desc&)>& f)
{
    zuzoviva_group_desc gd;
    const uint64_t at = zuzoviva_gdt_offset_1k + g * sizeof(gd);
    d.peek(at, &gd, sizeof(gd));
    f(gd);
    d.poke(at, &gd, sizeof(gd));
}

void flip_bit(fake::ram_disk& d, uint32_t bitmap_block, uint32_t bit)
{
    uint8_t byte;
    const uint64_t at = static_cast<uint64_t>(bitmap_block) * 1024 + bit / 8;
    d.peek(at, &byte, 1);
    byte ^= static_cast<uint8_t>(1u << (bit % 8));
    d.poke(at, &byte, 1);
}

struct damage {
    const char* what;
    std::function<void(fake::ram_disk&)> apply;
};

const damage damages[] = {
    {"wrong magic", [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_magic = 0x12345678; }); }},
    {"zero block size", [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_block_size = 0; }); }},
    {"8 KiB blocks", [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_block_size = 8192; }); }},
    {"block size not a power of two",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_block_size = 1000; }); }},
    {"zero blocks per group",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_blocks_per_group = 0; }); }},
    {"more blocks per group than a bitmap holds",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_blocks_per_group = 8193; }); }},
    {"zero inodes per group",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_inodes_per_group = 0; }); }},
    {"volume larger than the device",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_total_blocks = 65537; }); }},
    {"zero total blocks", [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_total_blocks = 0; }); }},
    {"inode total disagrees with the groups",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_total_inodes = 9000; }); }},
    {"block bitmap pointer far out of range",
     [](fake::ram_disk& d) { edit_group(d, 2, [](auto& g) { g.bg_block_bitmap = 0xFFFFFFF0u; }); }},
    {"inode table running out of its group",
     [](fake::ram_disk& d) { edit_group(d, 1, [](auto& g) { g.bg_inode_table = 2 * 8192 - 10; }); }},
    {"inode bitmap inside the inode table",
     [](fake::ram_disk& d) { edit_group(d, 0, [](auto& g) { g.bg_inode_bitmap = 7; }); }},
    {"block bitmap on the superblock",
     [](fake::ram_disk& d) { edit_group(d, 0, [](auto& g) { g.bg_block_bitmap = 1; }); }},
    {"bitmap leaves an inode-table block free", [](fake::ram_disk& d) { flip_bit(d, 3, 40); }},
    {"bitmap leaves the root inode free", [](fake::ram_disk& d) { flip_bit(d, 4, 1); }},
    {"root is a regular file",
     [](fake::ram_disk& d) {
         uint16_t mode = 0x81A4;
         d.poke(5 * 1024 + 128, &mode, 2);
     }},
};

class mount_refuses : public testing::TestWithParam<damage> {};

TEST_P(mount_refuses, damaged_volume_without_writing)
{
    const damage& c = GetParam();
    SCOPED_TRACE(c.what);
    fake::ram_disk d("vdb", 131072, 512);
    ASSERT_EQ(zuzoviva_format(&d.dev, "BAD"), 0);
    c.apply(d);
    const uint64_t writes = d.writes;
    fake::reset();
    EXPECT_EQ(zuzoviva_mount(&d.dev), -1);
    EXPECT_EQ(d.writes, writes);
    EXPECT_FALSE(d.out_of_range);
    EXPECT_FALSE(zvt::fsck(d.dev).empty()) << "the checker should see the damage too";
}

INSTANTIATE_TEST_SUITE_P(damages, mount_refuses, testing::ValuesIn(damages));

// Free counts that lag behind their bitmaps are what a power cut between
// a bitmap write and the count write-back leaves: the mount takes the
// counts from the bitmaps and writes them back.
const damage stale_counts[] = {
    {"superblock free blocks disagree",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_free_blocks -= 1; }); }},
    {"superblock free inodes disagree",
     [](fake::ram_disk& d) { edit_superblock(d, [](auto& sb) { sb.s_free_inodes += 1; }); }},
    {"group free block count disagrees with its bitmap",
     [](fake::ram_disk& d) { edit_group(d, 0, [](auto& g) { g.bg_free_blocks_count += 1; }); }},
    {"group free inode count disagrees with its bitmap",
     [](fake::ram_disk& d) { edit_group(d, 3, [](auto& g) { g.bg_free_inodes_count -= 1; }); }},
    {"more directories than inodes in use",
     [](fake::ram_disk& d) { edit_group(d, 0, [](auto& g) { g.bg_used_dirs_count = 5000; }); }},
};

class mount_corrects : public testing::TestWithParam<damage> {};

TEST_P(mount_corrects, counts_that_disagree_with_the_bitmaps)
{
    const damage& c = GetParam();
    SCOPED_TRACE(c.what);
    fake::ram_disk d("vdb", 131072, 512);
    ASSERT_EQ(zuzoviva_format(&d.dev, "STALE"), 0);
    ASSERT_EQ(zvt::write("/f", zvt::pattern(20000, 5)), 0);
    c.apply(d);
    EXPECT_FALSE(zvt::fsck(d.dev).empty()) << "the checker should see the stale counts";
    fake::reset();
    ASSERT_EQ(zuzoviva_mount(&d.dev), 0);
    std::string said;
    for (const auto& s : fake::prints)
        said += s;
    EXPECT_NE(said.find("free counts taken from the bitmaps"), std::string::npos) << said;
    EXPECT_FALSE(d.out_of_range);
    // The directory count is not in any bitmap: it can only be capped at
    // the inodes in use, and the checker still counts it.
    const std::string left = zvt::fsck(d.dev);
    EXPECT_TRUE(left.empty() || (left.rfind("group 0: directory count", 0) == 0 &&
                                 left.find('\n') == left.size() - 1))
        << left;
    std::string back;
    ASSERT_TRUE(zvt::read_all("/f", back));
    EXPECT_TRUE(back == zvt::pattern(20000, 5));
}

INSTANTIATE_TEST_SUITE_P(stale, mount_corrects, testing::ValuesIn(stale_counts));

TEST(zuzoviva_mount, refused_volume_leaves_the_mounted_one_current)
{
    zvt::volume a;
    ASSERT_EQ(zuzoviva_mkdir("/docs"), 0);
    ASSERT_EQ(zvt::write("/docs/a.txt", "volume A"), 0);
    ASSERT_EQ(zuzoviva_cd("/docs"), 0);

    fake::ram_disk b("vdb", 131072, 512);
    ASSERT_EQ(zuzoviva_format(&b.dev, "B"), 0);
    ASSERT_EQ(zuzoviva_mount(&a.disk.dev), 0);           // back to A
    ASSERT_EQ(zuzoviva_cd("/docs"), 0);
    edit_group(b, 0, [](auto& g) { g.bg_block_bitmap = 1; });
    fake::reset();
    EXPECT_EQ(zuzoviva_mount(&b.dev), -1);
    std::string said;
    for (const auto& s : fake::prints)
        said += s;
    EXPECT_NE(said.find("ZuzoviVA: vdb: not mounted"), std::string::npos) << said;

    EXPECT_STREQ(zuzoviva_pwd(), "/docs");
    std::string text;
    ASSERT_TRUE(zvt::read_all("a.txt", text));
    EXPECT_EQ(text, "volume A");
    EXPECT_EQ(zvt::write("b.txt", "still A"), 0);
    EXPECT_EQ(zvt::fsck(a.disk.dev), "");
    EXPECT_NE(zvt::fsck(b.dev), "");
}

TEST(zuzoviva_mount, another_filesystem_is_refused_quietly)
{
    fake::ram_disk d("vdb", 8192, 512);
    d.fill(0);
    fake::reset();
    EXPECT_EQ(zuzoviva_mount(&d.dev), -1);
    EXPECT_TRUE(fake::prints.empty());
    EXPECT_EQ(zuzoviva_mount(nullptr), -1);
    d.dev.read = nullptr;
    EXPECT_EQ(zuzoviva_mount(&d.dev), -1);
}

TEST(zuzoviva_mount, devices_with_blocks_above_1_KiB_are_refused)
{
    // A volume made on 512-byte blocks, then seen through 2 KiB blocks.
    fake::ram_disk small("vdb", 131072, 512);
    ASSERT_EQ(zuzoviva_format(&small.dev, "X"), 0);
    std::vector<uint8_t> image(small.bytes());
    small.peek(0, image.data(), image.size());
    fake::ram_disk wide("vdc", image.size() / 2048, 2048);
    wide.poke(0, image.data(), image.size());
    EXPECT_EQ(zuzoviva_mount(&wide.dev), -1);
    EXPECT_EQ(wide.writes, 0u);
}

TEST(zuzoviva_mount, a_volume_on_1_KiB_device_blocks_works)
{
    fake::ram_disk d("vdb", 16384, 1024);
    ASSERT_EQ(zuzoviva_format(&d.dev, "K"), 0);
    const std::string data = zvt::pattern(40000, 3);
    ASSERT_EQ(zvt::write("/f", data), 0);
    ASSERT_EQ(zuzoviva_mount(&d.dev), 0);
    std::string back;
    ASSERT_TRUE(zvt::read_all("/f", back));
    EXPECT_EQ(back, data);
    EXPECT_EQ(zvt::fsck(d.dev), "");
}

} // namespace
