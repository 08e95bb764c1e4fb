// The checker against damage made by hand: each kind of inconsistency on a
// populated volume must be named, a clean volume must pass, and random
// damage must never crash it.
#include "tests/unit/zuzoviva_support.h"

#include <functional>
#include <random>

namespace {

struct populated : zvt::volume {
    uint32_t docs = 0, a = 0, sub = 0, x = 0, big = 0;
    populated()
    {
        EXPECT_EQ(zuzoviva_mkdir("/docs"), 0);
        EXPECT_EQ(zvt::write("/docs/a", zvt::pattern(3000, 1)), 0);
        EXPECT_EQ(zuzoviva_mkdir("/docs/sub"), 0);
        EXPECT_EQ(zvt::write("/docs/sub/x", "x"), 0);
        EXPECT_EQ(zvt::write("/big", zvt::pattern(300 * 1024, 2)), 0);
        docs = ino("/docs");
        a = ino("/docs/a");
        sub = ino("/docs/sub");
        x = ino("/docs/sub/x");
        big = ino("/big");
    }
    static uint32_t ino(const char* path)
    {
        uint32_t n = 0;
        zuzoviva_inode i;
        EXPECT_EQ(zuzoviva_resolve_path(path, &n, &i), 0) << path;
        return n;
    }
    zuzoviva_inode get(uint32_t n)
    {
        zuzoviva_inode i{};
        EXPECT_EQ(zuzoviva_read_inode(n, &i), 0);
        return i;
    }
    void edit(uint32_t n, const std::function<void(zuzoviva_inode&)>& f)
    {
        zuzoviva_inode i = get(n);
        f(i);
        EXPECT_EQ(zuzoviva_write_inode(n, &i), 0);
    }
    // Byte offset of a directory's record number `index` in its first block
    // (records there sit at 0, 264, 528).
    uint64_t record(uint32_t dir, uint32_t index) { return uint64_t{get(dir).i_block[0]} * 1024 + index * 264; }
    void flip_block_bit(uint32_t block)
    {
        const uint32_t g = block / 8192, bit = block % 8192;
        const uint64_t at = uint64_t{s_zv.gdt[g].bg_block_bitmap} * 1024 + bit / 8;
        uint8_t byte;
        disk.peek(at, &byte, 1);
        byte ^= static_cast<uint8_t>(1u << (bit % 8));
        disk.poke(at, &byte, 1);
    }
    void flip_inode_bit(uint32_t n)
    {
        const uint32_t g = (n - 1) / 1024, bit = (n - 1) % 1024;
        const uint64_t at = uint64_t{s_zv.gdt[g].bg_inode_bitmap} * 1024 + bit / 8;
        uint8_t byte;
        disk.peek(at, &byte, 1);
        byte ^= static_cast<uint8_t>(1u << (bit % 8));
        disk.poke(at, &byte, 1);
    }
    template <typename T> void poke(uint64_t at, T v) { disk.poke(at, &v, sizeof(v)); }
    void edit_group0(const std::function<void(zuzoviva_group_desc&)>& f)
    {
        zuzoviva_group_desc gd;
        disk.peek(zuzoviva_gdt_offset_1k, &gd, sizeof(gd));
        f(gd);
        disk.poke(zuzoviva_gdt_offset_1k, &gd, sizeof(gd));
    }
};

struct damage_case {
    const char* what;
    std::function<void(populated&)> apply;
    const char* expect;            // part of the line the checker must print
};

const damage_case damage_cases[] = {
    {"a block owned by two files",
     [](populated& p) { p.edit(p.a, [&](auto& i) { i.i_block[1] = p.get(p.big).i_block[0]; }); }, "owned by inode"},
    {"a block marked in use that nothing owns",
     [](populated& p) { p.flip_block_bit(20000); }, "block 20000: marked in use but nothing owns it"},
    {"a file's block marked free",
     [](populated& p) { p.flip_block_bit(p.get(p.big).i_block[5]); }, "but marked free"},
    {"a pointer past the volume",
     [](populated& p) { p.edit(p.a, [](auto& i) { i.i_block[2] = 70000; }); }, "pointer 70000 lies outside the volume"},
    {"a pointer into an inode table",
     [](populated& p) { p.edit(p.a, [](auto& i) { i.i_block[2] = 10; }); }, "pointer 10 points into metadata"},
    {"an indirect pointer into a bitmap",
     [](populated& p) { p.edit(p.big, [](auto& i) { i.i_block[12] = 8192; }); }, "indirect pointer 8192 points into metadata"},
    {"i_blocks not matching the pointers",
     [](populated& p) { p.edit(p.a, [](auto& i) { i.i_blocks = 4; }); }, "i_blocks is 4"},
    {"pointer 14 in use", [](populated& p) { p.edit(p.a, [](auto& i) { i.i_block[14] = 1234; }); }, "unused pointer 14"},
    {"a record length below 8",
     [](populated& p) { p.poke<uint16_t>(p.record(p.docs, 1) + 4, 3); }, "has length 3"},
    {"a record running past its block",
     [](populated& p) { p.poke<uint16_t>(p.record(p.docs, 2) + 4, 1000); }, "has length 1000"},
    {"a name with no end inside its record",
     [](populated& p) {
         const std::string fill(264 - 8, 'z');
         p.disk.poke(p.record(p.sub, 1) + 8, fill.data(), fill.size());
     },
     "not ended within its record"},
    {"name_len disagreeing with the name",
     [](populated& p) { p.poke<uint8_t>(p.record(p.docs, 2) + 6, 9); }, "name_len 9"},
    {"a directory named twice (a loop)",
     [](populated& p) {
         p.poke<uint32_t>(p.record(p.sub, 2), p.docs);
         p.poke<uint8_t>(p.record(p.sub, 2) + 7, 2);
     },
     "already named in directory"},
    {"a directory naming the root",
     [](populated& p) {
         p.poke<uint32_t>(p.record(p.docs, 2), 2);
         p.poke<uint8_t>(p.record(p.docs, 2) + 7, 2);
     },
     "names the root directory"},
    {"an inode nothing names",
     [](populated& p) {
         uint32_t n = 0;
         ASSERT_EQ(zuzoviva_alloc_inode(zuzoviva_new_file_mode, &n), 0);
     },
     "no directory reaches (orphan)"},
    {"a file's link count", [](populated& p) { p.edit(p.x, [](auto& i) { i.i_links_count = 2; }); },
     "link count 2, named by 1"},
    {"a directory's link count", [](populated& p) { p.edit(p.sub, [](auto& i) { i.i_links_count = 3; }); },
     "directory with link count 3"},
    {"a record of the wrong file type", [](populated& p) { p.poke<uint8_t>(p.record(p.docs, 2) + 7, 2); },
     "has file type 2"},
    {"'.' not naming the directory", [](populated& p) { p.poke<uint32_t>(p.record(p.sub, 0), p.docs); },
     "does not start with '.'"},
    {"'..' not naming the parent", [](populated& p) { p.poke<uint32_t>(p.record(p.sub, 1), 2); },
     "second record is not '..'"},
    {"a record naming a free inode", [](populated& p) { p.flip_inode_bit(p.x); }, "which is not in use"},
    {"a free inode left uncleared",
     [](populated& p) {
         zuzoviva_inode i{};
         i.i_mode = zuzoviva_new_file_mode;
         ASSERT_EQ(zuzoviva_write_inode(500, &i), 0);
     },
     "inode 500: marked free but its record is not cleared"},
    {"the same name twice, by case",
     [](populated& p) {
         const uint64_t rec = uint64_t{p.get(p.docs).i_block[1]} * 1024;   // "sub"
         p.disk.poke(rec + 8, "A", 2);
         p.poke<uint8_t>(rec + 6, 1);
     },
     "'A' appears twice"},
    {"a hole in a directory", [](populated& p) { p.edit(p.docs, [](auto& i) { i.i_block[1] = 0; }); },
     "logical block 1 is a hole"},
    {"a directory size that is not whole blocks",
     [](populated& p) { p.edit(p.docs, [](auto& i) { i.i_size_lo = 1500; }); }, "size 1500 is not a positive multiple"},
    {"a group's free block count", [](populated& p) { p.edit_group0([](auto& g) { g.bg_free_blocks_count += 2; }); },
     "group 0: free block count"},
    {"a group's free inode count", [](populated& p) { p.edit_group0([](auto& g) { g.bg_free_inodes_count -= 1; }); },
     "group 0: free inode count"},
    {"a group's directory count", [](populated& p) { p.edit_group0([](auto& g) { g.bg_used_dirs_count = 7; }); },
     "group 0: directory count 7, found 3"},
    {"the superblock's free blocks",
     [](populated& p) {
         uint64_t v;
         p.disk.peek(1024 + 32, &v, 8);
         p.poke<uint64_t>(1024 + 32, v + 1);
     },
     "free blocks, the groups count"},
    {"a zero block size", [](populated& p) { p.poke<uint32_t>(1024 + 8, 0); }, "block size 0 is not usable"},
    {"a wrong magic", [](populated& p) { p.poke<uint32_t>(1024, 0); }, "magic"},
    {"a group table outside its group",
     [](populated& p) { p.edit_group0([](auto& g) { g.bg_inode_table = 8190; }); }, "lies outside the group"},
    {"a metadata block marked free", [](populated& p) { p.flip_block_bit(7); }, "block 7: metadata marked free"},
    {"an unknown inode type", [](populated& p) { p.edit(p.x, [](auto& i) { i.i_mode = 0x2000; }); },
     "unknown type"},
};

class checker_finds : public testing::TestWithParam<damage_case> {};

TEST_P(checker_finds, the_damage)
{
    const damage_case& c = GetParam();
    populated p;
    ASSERT_EQ(zvt::fsck(p.disk.dev), "") << "clean before the damage";
    c.apply(p);
    const std::string said = zvt::fsck(p.disk.dev);
    EXPECT_NE(said.find(c.expect), std::string::npos) << c.what << "\nchecker said:\n" << said;
}

INSTANTIATE_TEST_SUITE_P(damages, checker_finds, testing::ValuesIn(damage_cases));

TEST(zuzoviva_fsck, blocks_past_the_end_must_stay_marked)
{
    fake::ram_disk d("vda1", 12 * 2048, 512);
    ASSERT_EQ(zuzoviva_format(&d.dev, "T"), 0);
    ASSERT_EQ(zvt::fsck(d.dev), "");
    uint8_t byte;
    const uint64_t at = 8192ull * 1024 + 5000 / 8;
    d.peek(at, &byte, 1);
    byte = 0;
    d.poke(at, &byte, 1);
    EXPECT_NE(zvt::fsck(d.dev).find("past the volume's end but marked free"), std::string::npos);
}

TEST(zuzoviva_fsck, counts_what_it_checked)
{
    populated p;
    const zvfsck_report rep = zvt::fsck_report(p.disk.dev);
    EXPECT_TRUE(rep.problems.empty());
    EXPECT_EQ(rep.files, 3u);
    EXPECT_EQ(rep.directories, 3u);
    EXPECT_EQ(rep.blocks_total, 65536u);
    EXPECT_EQ(rep.blocks_free, s_zv.sb.s_free_blocks);
}

TEST(zuzoviva_fsck, random_damage_never_crashes_the_checker)
{
    std::mt19937 rng(20240611);
    for (int round = 0; round < 60; ++round) {
        populated p;
        // Scribble over the superblock, the table, bitmaps, inode table and
        // directory blocks of group 0.
        for (int k = 0; k < 40; ++k) {
            const uint64_t at = 1024 + rng() % (140 * 1024);
            p.poke<uint8_t>(at, static_cast<uint8_t>(rng()));
        }
        const zvfsck_report rep = zvt::fsck_report(p.disk.dev);
        EXPECT_FALSE(p.disk.out_of_range);
        (void)rep;
    }
}

// What a cut or a failed write leaves, mended by the repair: the files
// stay, the space comes back, and the checker is clean afterwards.
struct leftover_case {
    const char* what;
    std::function<void(populated&)> apply;
};

const leftover_case leftovers[] = {
    {"blocks in use that nothing owns",
     [](populated&) {
         uint32_t b = 0;
         EXPECT_EQ(zuzoviva_alloc_block(&b), 0);
         EXPECT_EQ(zuzoviva_alloc_block(&b), 0);
     }},
    {"an orphan file with blocks",
     [](populated&) {
         uint32_t n = 0;
         EXPECT_EQ(zuzoviva_alloc_inode(zuzoviva_new_file_mode, &n), 0);
         zuzoviva_inode ino{};
         EXPECT_EQ(zuzoviva_read_inode(n, &ino), 0);
         EXPECT_EQ(zuzoviva_alloc_block(&ino.i_block[0]), 0);
         ino.i_blocks = 2;
         ino.i_size_lo = 100;
         EXPECT_EQ(zuzoviva_write_inode(n, &ino), 0);
     }},
    {"an inode in use but empty", [](populated& p) { p.flip_inode_bit(40); }},
    {"a free inode with a stale record",
     [](populated& p) {
         zuzoviva_inode ino{};
         ino.i_mode = zuzoviva_new_file_mode;
         EXPECT_EQ(zuzoviva_write_inode(50, &ino), 0);
         (void)p;
     }},
    {"a block in use marked free", [](populated& p) { p.flip_block_bit(p.get(p.a).i_block[0]); }},
    {"stale counts", [](populated& p) { p.edit_group0([](auto& g) { g.bg_free_blocks_count += 7; }); }},
};

TEST(zuzoviva_fsck, repair_mends_what_a_cut_leaves_and_keeps_every_file)
{
    for (const leftover_case& c : leftovers) {
        SCOPED_TRACE(c.what);
        populated p;
        c.apply(p);
        ASSERT_NE(zvt::fsck(p.disk.dev), "");
        zvfsck_report rep;
        std::vector<std::string> mended;
        EXPECT_EQ(zvfsck_repair(&p.disk.dev, rep, mended), 0);
        EXPECT_TRUE(rep.problems.empty()) << rep.problems.front();
        EXPECT_FALSE(mended.empty());
        ASSERT_EQ(zuzoviva_mount(&p.disk.dev), 0);
        std::string back;
        ASSERT_TRUE(zvt::read_all("/docs/a", back));
        EXPECT_TRUE(back == zvt::pattern(3000, 1));
        ASSERT_TRUE(zvt::read_all("/big", back));
        EXPECT_TRUE(back == zvt::pattern(300 * 1024, 2));
        // The space is usable again.
        EXPECT_EQ(zvt::write("/after", zvt::pattern(50000, 3)), 0);
        EXPECT_EQ(zvt::fsck(p.disk.dev), "");
    }
}

TEST(zuzoviva_fsck, repair_refuses_damage_it_does_not_mend_and_writes_nothing)
{
    populated p;
    // A record naming an inode that is not in use.
    p.flip_inode_bit(p.x);
    const uint64_t writes = p.disk.writes;
    zvfsck_report rep;
    std::vector<std::string> mended;
    EXPECT_EQ(zvfsck_repair(&p.disk.dev, rep, mended), -1);
    EXPECT_EQ(p.disk.writes, writes);
    ASSERT_FALSE(mended.empty());
    EXPECT_NE(mended.front().find("not repairing"), std::string::npos) << mended.front();
}

} // namespace
