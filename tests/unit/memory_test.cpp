// The page allocator and heap against a fake direct map: a page-aligned host
// buffer stands for physical memory from fake_phys, and hhdm is set so that
// hhdm + physical lands in it. panic and vm_init are recording fakes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/host/host_rename.h"

#include "kernel/boot.h"
#include "kernel/format.h"
#include "kernel/memory.h"

struct panicked {
    std::string reason;
};

void panic(const char* reason) { throw panicked{reason}; }

static int s_vm_init_calls;
static size_t s_available_at_vm_init;
void vm_init()
{
    ++s_vm_init_calls;
    s_available_at_vm_init = pages_available();
}

namespace {

constexpr uint64_t fake_phys = 0x40000000;
constexpr size_t arena_pages = 64;
constexpr uint64_t live_cookie = 0x4b4d414c4c4f4341ull;

uint64_t page(size_t n) { return fake_phys + n * page_size; }

// A free run's record as documented: the first 16 bytes of its first page.
struct span_record {
    span_record* next;
    size_t pages;
};

// A heap block's header: the first 16 bytes of its first page.
struct heap_header {
    size_t pages;
    uint64_t cookie;
};

std::string panic_of(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const panicked& p) {
        return p.reason;
    }
    return "(no panic)";
}

class Memory : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pages_available(), 0u) << "an earlier test left pages behind";
        arena = static_cast<uint8_t*>(std::aligned_alloc(page_size, arena_pages * page_size));
        ASSERT_NE(arena, nullptr);
        hhdm = reinterpret_cast<uintptr_t>(arena) - fake_phys;
        s_vm_init_calls = 0;
    }

    void TearDown() override
    {
        // Take every free page back so the next test starts from nothing.
        while (pages_available() > 0)
            ASSERT_NE(page_alloc(1), 0u);
        std::free(arena);
    }

    span_record* record(uint64_t pa) { return reinterpret_cast<span_record*>(hhdm + pa); }
    uint8_t* bytes(uint64_t pa) { return reinterpret_cast<uint8_t*>(hhdm + pa); }

    // Checks that exactly the runs {start page, length} are free, in order,
    // by walking the records from the first one.
    void expect_runs(const std::vector<std::pair<size_t, size_t>>& runs)
    {
        size_t total = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            const span_record* r = record(page(runs[i].first));
            EXPECT_EQ(r->pages, runs[i].second) << "run " << i;
            const span_record* want_next =
                i + 1 < runs.size() ? record(page(runs[i + 1].first)) : nullptr;
            EXPECT_EQ(r->next, want_next) << "run " << i;
            total += runs[i].second;
        }
        EXPECT_EQ(pages_available(), total);
    }

    uint8_t* arena = nullptr;
};

TEST_F(Memory, PagesComeFromTheTopOfARunInDecreasingOrder)
{
    page_free(page(0), 10);
    EXPECT_EQ(pages_available(), 10u);
    EXPECT_EQ(page_alloc(1), page(9));
    EXPECT_EQ(page_alloc(1), page(8));
    EXPECT_EQ(page_alloc(3), page(5));
    // The run's record stays at its start and shrinks.
    expect_runs({{0, 5}});
}

TEST_F(Memory, FirstRunLongEnoughWinsAndAnExhaustedRunIsUnlinked)
{
    page_free(page(0), 2);
    page_free(page(10), 8);
    page_free(page(30), 4);
    expect_runs({{0, 2}, {10, 8}, {30, 4}});

    EXPECT_EQ(page_alloc(3), page(15));  // too long for the first run
    EXPECT_EQ(page_alloc(2), page(0));   // takes the whole first run
    expect_runs({{10, 5}, {30, 4}});
    EXPECT_EQ(page_alloc(5), page(10));  // and now the next one in the middle
    expect_runs({{30, 4}});
}

TEST_F(Memory, ExhaustionAndZeroCountGiveZero)
{
    page_free(page(0), 4);
    page_free(page(8), 4);
    EXPECT_EQ(page_alloc(0), 0u);
    EXPECT_EQ(page_alloc(5), 0u) << "eight pages free, but no run of five";
    EXPECT_EQ(page_alloc(SIZE_MAX), 0u);
    EXPECT_EQ(pages_available(), 8u);
    EXPECT_EQ(page_alloc(4), page(0));
    EXPECT_EQ(page_alloc(4), page(8));
    EXPECT_EQ(page_alloc(1), 0u);
    EXPECT_EQ(pages_available(), 0u);
}

TEST_F(Memory, FreedRangesMergeWithTheNeighboursTheyTouch)
{
    struct order_case {
        const char* name;
        std::vector<std::pair<size_t, size_t>> frees;  // {first page, pages}
        std::vector<std::pair<size_t, size_t>> runs;   // expected free runs
    };
    const order_case cases[] = {
        {"middle last joins both", {{0, 2}, {6, 2}, {2, 4}}, {{0, 8}}},
        {"ascending", {{0, 2}, {2, 2}, {4, 2}}, {{0, 6}}},
        {"descending", {{4, 2}, {2, 2}, {0, 2}}, {{0, 6}}},
        {"a gap stays a gap", {{0, 2}, {3, 2}}, {{0, 2}, {3, 2}}},
        {"touching below only", {{0, 2}, {2, 1}, {9, 1}}, {{0, 3}, {9, 1}}},
        {"touching above only", {{9, 1}, {5, 4}, {0, 1}}, {{0, 1}, {5, 5}}},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [first, count] : c.frees)
            page_free(page(first), count);
        expect_runs(c.runs);
        while (pages_available() > 0)
            ASSERT_NE(page_alloc(1), 0u);
    }
}

TEST_F(Memory, AWholeRunTakenAndGivenBackIsOneRunAgain)
{
    page_free(page(0), 4);
    page_free(page(4), 4);
    page_free(page(8), 4);
    expect_runs({{0, 12}});
    const uint64_t all = page_alloc(12);
    EXPECT_EQ(all, page(0));
    EXPECT_EQ(pages_available(), 0u);
    page_free(all, 12);
    expect_runs({{0, 12}});
}

TEST_F(Memory, BadFreesPanicAndChangeNothing)
{
    page_free(page(4), 4);   // pages 4..7
    page_free(page(12), 4);  // pages 12..15
    struct bad_free {
        const char* name;
        uint64_t address;
        size_t count;
        const char* reason;
    };
    const bad_free cases[] = {
        {"address zero", 0, 1, "invalid free"},
        {"unaligned", page(20) + 8, 1, "invalid free"},
        {"zero pages", page(20), 0, "invalid free"},
        {"wraps the address space", page(20), SIZE_MAX / page_size, "invalid free"},
        {"starts inside a free run", page(6), 1, "overlapping free"},
        {"the same run again", page(4), 4, "overlapping free"},
        {"ends inside the next run", page(10), 3, "overlapping free"},
        {"covers a whole free run", page(2), 8, "overlapping free"},
        {"starts at a run and runs past it", page(12), 6, "overlapping free"},
    };
    for (const bad_free& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panic_of([&] { page_free(c.address, c.count); }), c.reason);
        expect_runs({{4, 4}, {12, 4}});
    }
}

TEST_F(Memory, FreeingATakenPageTwicePanics)
{
    page_free(page(0), 8);
    const uint64_t p = page_alloc(1);
    page_free(p, 1);
    EXPECT_EQ(panic_of([&] { page_free(p, 1); }), "overlapping free");
    expect_runs({{0, 8}});
}

TEST_F(Memory, HeapBlocksCostWholePagesIncludingTheHeader)
{
    page_free(page(0), 32);
    struct size_case {
        size_t bytes;
        size_t pages;
    };
    const size_case cases[] = {
        {1, 1}, {4080, 1}, {4081, 2}, {8176, 2}, {8177, 3}, {9000, 3}, {40000, 10},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const size_t before = pages_available();
        auto* p = static_cast<uint8_t*>(kmalloc(c.bytes));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(before - pages_available(), c.pages);
        EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - hhdm) % page_size, 16u)
            << "a block starts 16 bytes past a page boundary";
        const auto* h = reinterpret_cast<const heap_header*>(p - 16);
        EXPECT_EQ(h->pages, c.pages);
        EXPECT_EQ(h->cookie, live_cookie);
        p[0] = 0x11;
        p[c.bytes - 1] = 0x5d;  // the whole block is inside the arena
        kfree(p);
        EXPECT_NE(h->cookie, live_cookie) << "a freed block no longer looks live";
        EXPECT_EQ(pages_available(), before);
    }
    expect_runs({{0, 32}});
}

TEST_F(Memory, HeapRefusesWhatItCannotGive)
{
    page_free(page(0), 4);
    EXPECT_EQ(kmalloc(0), nullptr);
    EXPECT_EQ(kmalloc(SIZE_MAX), nullptr);
    EXPECT_EQ(kmalloc(SIZE_MAX - 16 - 4095), nullptr);
    EXPECT_EQ(kmalloc(4 * page_size), nullptr) << "needs five pages with its header";
    EXPECT_EQ(pages_available(), 4u);
    kfree(nullptr);
    EXPECT_EQ(pages_available(), 4u);
}

TEST_F(Memory, BadKfreesPanic)
{
    page_free(page(0), 8);
    auto* p = static_cast<uint8_t*>(kmalloc(100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(panic_of([&] { kfree(p + 16); }), "invalid kfree") << "not 16 past a page";
    const uint64_t raw = page_alloc(1);
    bytes(raw)[8] = 0;  // a page whose header slot holds no cookie
    EXPECT_EQ(panic_of([&] { kfree(bytes(raw) + 16); }), "invalid kfree");
    page_free(raw, 1);
    kfree(p);
    EXPECT_EQ(panic_of([&] { kfree(p); }), "invalid kfree") << "double kfree";
    EXPECT_EQ(pages_available(), 8u);
}

TEST_F(Memory, TheStartUpHeapTestPassesAndReportsTheCountBeforeIt)
{
    page_free(page(0), arena_pages);
    ASSERT_NE(page_alloc(5), 0u);
    EXPECT_EQ(heap_self_test(), arena_pages - 5);
    EXPECT_EQ(pages_available(), arena_pages - 5);
}

TEST_F(Memory, TheStartUpHeapTestPanicsWithoutMemory)
{
    page_free(page(0), 2);
    EXPECT_EQ(panic_of([] { heap_self_test(); }), "kmalloc");
    EXPECT_EQ(pages_available(), 2u);
}

class MemoryInit : public Memory {
protected:
    void boot_with(std::vector<region> map)
    {
        table = std::move(map);
        pointers.clear();
        for (region& r : table)
            pointers.push_back(&r);
        regions = pointers.data();
        region_count = pointers.size();
    }

    std::vector<region> table;
    std::vector<region*> pointers;
};

TEST_F(MemoryInit, OnlyWholeUsablePagesAreSeededThenTheTablesAreBuilt)
{
    boot_with({
        {page(0), 4 * page_size, bootproto::region_usable},
        {page(4), 2 * page_size, bootproto::region_executable_and_modules},
        {page(6), 2 * page_size + 100, bootproto::region_usable},  // ragged tail
        {page(9) + 0x10, 3 * page_size, bootproto::region_usable},  // ragged start
        {page(13), page_size - 1, bootproto::region_usable},  // less than a page
        {page(14), 4 * page_size, bootproto::region_bootloader_reclaimable},
        {page(18), 2 * page_size, bootproto::region_reserved},
        {page(20), 2 * page_size, bootproto::region_framebuffer},
        {page(22), 3 * page_size, bootproto::region_usable},
    });
    memory_init();
    EXPECT_EQ(s_vm_init_calls, 1);
    EXPECT_EQ(s_available_at_vm_init, 4u + 2 + 2 + 3) << "vm_init sees the seeded RAM";
    expect_runs({{0, 4}, {6, 2}, {10, 2}, {22, 3}});
}

TEST_F(MemoryInit, WithoutUsableRamItPanicsBeforeBuildingTables)
{
    boot_with({
        {page(0), 8 * page_size, bootproto::region_bootloader_reclaimable},
        {page(8), page_size / 2, bootproto::region_usable},
    });
    EXPECT_EQ(panic_of([] { memory_init(); }), "no usable RAM");
    EXPECT_EQ(s_vm_init_calls, 0);
}

TEST_F(MemoryInit, PhysicalPageZeroIsNeverGiven)
{
    hhdm = reinterpret_cast<uintptr_t>(arena);  // physical 0 is the arena's start
    boot_with({{0, 4 * page_size, bootproto::region_usable}});
    memory_init();
    EXPECT_EQ(pages_available(), 3u);
    EXPECT_EQ(reinterpret_cast<span_record*>(arena + page_size)->pages, 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(page_alloc(1), 0u);
    EXPECT_EQ(page_alloc(1), 0u);
}

TEST_F(MemoryInit, OverlappingUsableEntriesPanic)
{
    boot_with({
        {page(0), 4 * page_size, bootproto::region_usable},
        {page(2), 4 * page_size, bootproto::region_usable},
    });
    EXPECT_EQ(panic_of([] { memory_init(); }), "overlapping free");
    EXPECT_EQ(s_vm_init_calls, 0);
}

} // namespace
