// The page allocator keeps its free list inside the free memory: every free
// run carries a `span` record in its first bytes, reached through the direct
// map. Runs are sorted by address and always merged with neighbours they
// touch, so the list stays short and `s_available` is the sum of their pages.
#include "kernel/memory.h"

#include "arch/aarch64/vm.h"
#include "kernel/boot.h"
#include "kernel/format.h"

namespace {

struct span {
    span* next;    // next free run at a higher address, or null
    size_t pages;  // length of this run, at least 1
};
static_assert(sizeof(span) == 16);

struct allocation {
    size_t pages;     // pages of the block, header included
    uint64_t cookie;  // heap_cookie while the block is live, 0 once freed
};
static_assert(sizeof(allocation) == 16);

constexpr uint64_t heap_cookie = 0x4b4d414c4c4f4341ull;  // "ACOLLAMK"
constexpr size_t heap_header = sizeof(allocation);

span* s_free_list;
size_t s_available;

span* span_at(uint64_t pa) { return reinterpret_cast<span*>(hhdm + pa); }
uint64_t span_pa(const span* s) { return reinterpret_cast<uintptr_t>(s) - hhdm; }
uint64_t span_end(const span* s) { return span_pa(s) + s->pages * page_size; }

} // namespace

uint64_t page_alloc(size_t count)
{
    if (count == 0)
        return 0;
    span* prev = nullptr;
    for (span* s = s_free_list; s != nullptr; prev = s, s = s->next) {
        if (s->pages < count)
            continue;
        // Carve from the top: the record at the run's start never moves.
        s->pages -= count;
        const uint64_t pa = span_pa(s) + s->pages * page_size;
        if (s->pages == 0) {
            if (prev != nullptr)
                prev->next = s->next;
            else
                s_free_list = s->next;
        }
        s_available -= count;
        return pa;
    }
    return 0;
}

void page_free(uint64_t address, size_t count)
{
    // A range that wraps past the end of the address space is as invalid as
    // an unaligned one: it could never have been handed out.
    if (address == 0 || address % page_size != 0 || count == 0 ||
        count > (UINT64_MAX - address) / page_size)
        panic("invalid free");
    const uint64_t end = address + count * page_size;

    span* prev = nullptr;
    span* next = s_free_list;
    while (next != nullptr && span_pa(next) < address) {
        prev = next;
        next = next->next;
    }
    if (prev != nullptr && span_end(prev) > address)
        panic("overlapping free");
    if (next != nullptr && end > span_pa(next))
        panic("overlapping free");

    span* run = span_at(address);
    run->pages = count;
    run->next = next;
    if (prev != nullptr)
        prev->next = run;
    else
        s_free_list = run;

    if (next != nullptr && end == span_pa(next)) {
        run->pages += next->pages;
        run->next = next->next;
    }
    if (prev != nullptr && span_end(prev) == address) {
        prev->pages += run->pages;
        prev->next = run->next;
    }
    s_available += count;
}

size_t pages_available() { return s_available; }

void* kmalloc(size_t size)
{
    if (size == 0 || size > SIZE_MAX - heap_header - page_size)
        return nullptr;
    const size_t pages = (size + heap_header + page_size - 1) / page_size;
    const uint64_t pa = page_alloc(pages);
    if (pa == 0)
        return nullptr;
    auto* header = reinterpret_cast<allocation*>(hhdm + pa);
    header->pages = pages;
    header->cookie = heap_cookie;
    return reinterpret_cast<uint8_t*>(header) + heap_header;
}

void kfree(void* p)
{
    if (p == nullptr)
        return;
    const uintptr_t header_va = reinterpret_cast<uintptr_t>(p) - heap_header;
    if (header_va % page_size != 0)
        panic("invalid kfree");
    auto* header = reinterpret_cast<allocation*>(header_va);
    if (header->cookie != heap_cookie)
        panic("invalid kfree");
    header->cookie = 0;  // a second kfree of this block now panics
    page_free(header_va - hhdm, header->pages);
}

size_t heap_self_test()
{
    constexpr size_t test_bytes = 9000;
    constexpr size_t test_pages = 3;  // 9000 bytes and the header, in whole pages
    const size_t before = pages_available();
    auto* block = static_cast<uint8_t*>(kmalloc(test_bytes));
    if (block == nullptr)
        panic("kmalloc");
    block[0] = 0x11;
    block[test_bytes - 1] = 0x5d;
    if (before - pages_available() != test_pages)
        panic("heap test");
    kfree(block);
    if (pages_available() != before)
        panic("heap leak");
    return before;
}

void memory_init()
{
    for (size_t i = 0; i < region_count; ++i) {
        const region& r = *regions[i];
        if (r.type != bootproto::region_usable)
            continue;
        // Only whole pages are given: a ragged start is rounded up, a ragged
        // tail dropped. Physical page 0 stays out, because 0 is the
        // allocator's "no memory" answer.
        uint64_t base = (r.base + page_size - 1) & ~uint64_t(page_size - 1);
        if (base < r.base)
            continue;
        const uint64_t skipped = base - r.base;
        if (r.length < skipped)
            continue;
        size_t pages = (r.length - skipped) / page_size;
        if (base == 0 && pages > 0) {
            base += page_size;
            --pages;
        }
        if (pages > 0)
            page_free(base, pages);
    }
    if (s_available == 0)
        panic("no usable RAM");
    vm_init();
}
