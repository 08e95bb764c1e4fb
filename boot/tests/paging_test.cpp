// Host tests of the page-table builder: block sizes chosen by alignment, the
// attributes of each kind of memory in both halves, kernel segment
// permissions, and refusal of clashes and of running out of tables.
#include <gtest/gtest.h>

#include <cstring>

#include "boot/elf.h"
#include "boot/paging.h"

namespace {

using bootproto::region;
constexpr uint64_t hhdm = bootproto::hhdm_offset;
constexpr uint64_t kbase = 0xffffffff80000000ull;
constexpr uint64_t gib = 1ull << 30, mib2 = 2ull << 20, kib4 = 4096;

constexpr unsigned pool_pages = 256;
alignas(4096) uint64_t s_pool[pool_pages][512];
unsigned s_used;
unsigned s_limit = pool_pages;

uint64_t test_source()
{
    if (s_used >= s_limit)
        return 0;
    memset(s_pool[s_used], 0, sizeof(s_pool[0]));
    return reinterpret_cast<uint64_t>(s_pool[s_used++]);
}

class paging : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_used = 0;
        s_limit = pool_pages;
        ASSERT_EQ(paging_init(t, test_source), 0);
    }
    uint64_t leaf(uint64_t root, uint64_t va, uint64_t* size = nullptr)
    {
        uint64_t s = 0;
        const uint64_t e = paging_lookup(root, va, &s);
        if (size)
            *size = s;
        return e;
    }
    static uint64_t attr(uint64_t e) { return (e & pte_attr_mask) >> pte_attr_shift; }
    static uint64_t out(uint64_t e, uint64_t size, uint64_t va)
    {
        return (e & pte_address_mask & ~(size - 1)) | (va & (size - 1));
    }
    page_tables t;
};

TEST_F(paging, aligned_ram_gets_gigabyte_blocks_in_both_halves)
{
    const region r[] = {{0x40000000, gib, bootproto::region_usable}};
    ASSERT_EQ(paging_map_regions(t, r, 1), 0);
    uint64_t size = 0;
    uint64_t e = leaf(t.low_root, 0x40000000 + 0x1234, &size);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(size, gib);
    EXPECT_EQ(out(e, size, 0x40001234), 0x40001234u);
    EXPECT_EQ(attr(e), paging_attr_normal);
    EXPECT_TRUE(e & pte_af);
    EXPECT_EQ(e & pte_inner_shareable, pte_inner_shareable);
    EXPECT_FALSE(e & pte_read_only);
    EXPECT_FALSE(e & pte_pxn) << "the switch code runs from the identity map";
    EXPECT_TRUE(e & pte_uxn);

    e = leaf(t.high_root, hhdm + 0x7fffffff, &size);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(size, gib);
    EXPECT_EQ(out(e, size, 0x7fffffff), 0x7fffffffu);
    EXPECT_TRUE(e & pte_pxn);
    EXPECT_TRUE(e & pte_uxn);
    EXPECT_FALSE(e & pte_read_only);

    EXPECT_EQ(leaf(t.low_root, 0x3ffff000), 0u);
    EXPECT_EQ(leaf(t.low_root, 0x80000000), 0u);
    EXPECT_EQ(leaf(t.high_root, hhdm + 0x80000000), 0u);
    // Root, one level-1 table per half: nothing finer was needed.
    EXPECT_EQ(s_used, 4u);
}

TEST_F(paging, unaligned_edges_use_smaller_blocks_and_pages)
{
    // 0x40001000 .. 0x80201000: pages, then 2 MiB blocks, then a GiB, then 2 MiB, then a page.
    const region r[] = {{0x40001000, gib + mib2, bootproto::region_usable}};
    ASSERT_EQ(paging_map_regions(t, r, 1), 0);
    struct probe {
        uint64_t pa, size;
    };
    const probe probes[] = {{0x40001000, kib4}, {0x401ff000, kib4}, {0x40200000, mib2},
                            {0x7fe00000, mib2}, {0x80000000, mib2}, {0x80200000, kib4}};
    for (const probe& p : probes) {
        uint64_t size = 0;
        const uint64_t e = leaf(t.low_root, p.pa, &size);
        ASSERT_NE(e, 0u) << std::hex << p.pa;
        EXPECT_EQ(size, p.size) << std::hex << p.pa;
        EXPECT_EQ(out(e, size, p.pa), p.pa);
        EXPECT_NE(leaf(t.high_root, hhdm + p.pa), 0u);
    }
    EXPECT_EQ(leaf(t.low_root, 0x40000000), 0u);
    EXPECT_EQ(leaf(t.low_root, 0x80201000), 0u);
}

TEST_F(paging, framebuffer_is_non_cacheable_and_never_executable)
{
    const region r[] = {
        {0x40000000, 0x3c430000, bootproto::region_usable},
        {0x7c430000, 0x300000, bootproto::region_framebuffer},
        {0x7c730000, 0x38d0000, bootproto::region_reserved},
    };
    ASSERT_EQ(paging_map_regions(t, r, 3), 0);
    for (uint64_t root_va : {uint64_t(0), hhdm}) {
        const uint64_t root = root_va ? t.high_root : t.low_root;
        const uint64_t fb = leaf(root, root_va + 0x7c430000);
        ASSERT_NE(fb, 0u);
        EXPECT_EQ(attr(fb), paging_attr_noncacheable);
        EXPECT_TRUE(fb & pte_pxn);
        EXPECT_TRUE(fb & pte_uxn);
        const uint64_t last = leaf(root, root_va + 0x7c72f000);
        EXPECT_EQ(attr(last), paging_attr_noncacheable);
        EXPECT_EQ(attr(leaf(root, root_va + 0x7c42f000)), paging_attr_normal);
        EXPECT_EQ(attr(leaf(root, root_va + 0x7c730000)), paging_attr_normal);
    }
    // Neighbouring normal regions of different types still form one run: a GiB-wide
    // usable+reserved range is not cut into pages except around the framebuffer.
    uint64_t size = 0;
    leaf(t.low_root, 0x40000000, &size);
    EXPECT_EQ(size, mib2);
}

TEST_F(paging, bad_memory_is_not_mapped)
{
    const region r[] = {
        {0x40000000, 0x1000, bootproto::region_usable},
        {0x40001000, 0x1000, bootproto::region_bad_memory},
        {0x40002000, 0x1000, bootproto::region_usable},
    };
    ASSERT_EQ(paging_map_regions(t, r, 3), 0);
    EXPECT_NE(leaf(t.low_root, 0x40000000), 0u);
    EXPECT_EQ(leaf(t.low_root, 0x40001000), 0u);
    EXPECT_EQ(leaf(t.high_root, hhdm + 0x40001000), 0u);
    EXPECT_NE(leaf(t.low_root, 0x40002000), 0u);
}

TEST_F(paging, memory_beyond_the_direct_map_window_is_refused)
{
    const region r[] = {{(1ull << 47) - 0x1000, 0x2000, bootproto::region_usable}};
    EXPECT_EQ(paging_map_regions(t, r, 1), -1);
}

struct segment_case {
    const char* name;
    uint32_t flags;
    bool read_only;
    bool never_exec;
};

const segment_case segment_cases[] = {
    {"text", elf_pf_r | elf_pf_x, true, false},
    {"rodata", elf_pf_r, true, true},
    {"data", elf_pf_r | elf_pf_w, false, true},
};

TEST_F(paging, kernel_segments_keep_their_permissions)
{
    uint64_t phys = 0x7c124000;
    uint64_t va = kbase;
    for (const segment_case& c : segment_cases) {
        ASSERT_EQ(paging_map_segment(t, va, 0x1800, phys, c.flags), 0) << c.name;
        for (uint64_t off : {uint64_t(0), uint64_t(0x1000)}) {
            uint64_t size = 0;
            const uint64_t e = leaf(t.high_root, va + off, &size);
            ASSERT_NE(e, 0u) << c.name;
            EXPECT_EQ(size, kib4);
            EXPECT_EQ(e & pte_address_mask, phys + off) << c.name;
            EXPECT_EQ(bool(e & pte_read_only), c.read_only) << c.name;
            EXPECT_EQ(bool(e & pte_pxn), c.never_exec) << c.name;
            EXPECT_TRUE(e & pte_uxn) << c.name;
            EXPECT_EQ(attr(e), paging_attr_normal);
        }
        va += 0x2000;
        phys += 0x2000;
    }
    // Nothing of the kernel leaks into the lower half.
    EXPECT_EQ(leaf(t.low_root, 0x7c124000), 0u);
}

TEST_F(paging, page_shared_by_two_segments_gets_both_permissions)
{
    ASSERT_EQ(paging_map_segment(t, kbase, 0x800, 0x40000000, elf_pf_r | elf_pf_x), 0);
    ASSERT_EQ(paging_map_segment(t, kbase + 0x800, 0x1000, 0x40000000, elf_pf_r | elf_pf_w), 0);
    const uint64_t shared = leaf(t.high_root, kbase);
    EXPECT_FALSE(shared & pte_read_only);
    EXPECT_FALSE(shared & pte_pxn);
    const uint64_t data_only = leaf(t.high_root, kbase + 0x1000);
    EXPECT_FALSE(data_only & pte_read_only);
    EXPECT_TRUE(data_only & pte_pxn);
}

TEST_F(paging, clashing_mappings_are_refused)
{
    ASSERT_EQ(paging_map_segment(t, kbase, 0x1000, 0x40000000, elf_pf_r), 0);
    // Same page, another frame.
    EXPECT_EQ(paging_map_segment(t, kbase, 0x1000, 0x40001000, elf_pf_r), -1);
    // A framebuffer over normal memory already mapped.
    const region normal[] = {{0x40000000, mib2, bootproto::region_usable}};
    ASSERT_EQ(paging_map_regions(t, normal, 1), 0);
    const region fb[] = {{0x40100000, 0x1000, bootproto::region_framebuffer}};
    EXPECT_EQ(paging_map_regions(t, fb, 1), -1);
    EXPECT_EQ(paging_map_segment(t, kbase, 0x1000, 0x40000001, elf_pf_r), -1);
}

TEST_F(paging, running_out_of_table_pages_fails_cleanly)
{
    s_limit = s_used + 3;
    const region r[] = {{0x40001000, 0x10000, bootproto::region_usable},
                        {0x1040001000, 0x10000, bootproto::region_usable}};
    EXPECT_EQ(paging_map_regions(t, r, 2), -1);
    s_limit = s_used + 1;  // room for one root only
    page_tables fresh;
    EXPECT_EQ(paging_init(fresh, test_source), -1);
}

TEST(paging_registers, tcr_sets_both_halves_for_48_bit_4k)
{
    for (uint64_t parange : {uint64_t(0), uint64_t(2), uint64_t(4), uint64_t(5), uint64_t(6)}) {
        const uint64_t tcr = paging_tcr_value(parange);
        EXPECT_EQ(tcr & 0x3f, 16u);                 // T0SZ
        EXPECT_EQ((tcr >> 16) & 0x3f, 16u);         // T1SZ
        EXPECT_EQ((tcr >> 14) & 3, 0u);             // TG0 4 KiB
        EXPECT_EQ((tcr >> 30) & 3, 2u);             // TG1 4 KiB
        EXPECT_EQ((tcr >> 7) & 1, 0u);              // EPD0
        EXPECT_EQ((tcr >> 23) & 1, 0u);             // EPD1
        EXPECT_EQ((tcr >> 8) & 0xf, 0x5u);          // IRGN0, ORGN0 write-back
        EXPECT_EQ((tcr >> 24) & 0xf, 0x5u);         // IRGN1, ORGN1 write-back
        EXPECT_EQ((tcr >> 12) & 3, 3u);             // SH0
        EXPECT_EQ((tcr >> 28) & 3, 3u);             // SH1
        EXPECT_EQ((tcr >> 32) & 7, parange > 5 ? 5u : parange);  // IPS
        EXPECT_EQ((tcr >> 37) & 3, 0u);             // TBI0, TBI1
    }
    EXPECT_EQ(paging_mair_value, 0x44ffu);
}

} // namespace
