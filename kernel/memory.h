// The physical page allocator and the page-granular heap. Pages are handed
// out by physical address and reached at hhdm + physical; kmalloc rounds
// every request up to whole pages behind a 16-byte header. Nothing here is
// locked: call it from the boot processor only, never from an interrupt.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t page_size = 4096;

// Seeds the allocator with the usable RAM of the memory map, then builds and
// switches to the kernel's own page tables. Once, from start-up.
void memory_init();

// `count` contiguous pages (not cleared), or 0 when `count` is 0 or no free
// run is long enough.
[[nodiscard]] uint64_t page_alloc(size_t count);

// Returns `count` pages at `address`. Any page-aligned range that is not
// already free may be given. Panics on a zero, unaligned or overlapping range.
void page_free(uint64_t address, size_t count);

size_t pages_available();

// At least `size` bytes, 16-byte aligned, not cleared; null for 0 bytes or
// when no memory is left.
[[nodiscard]] void* kmalloc(size_t size);

// Frees a kmalloc block; null is ignored, anything else panics.
void kfree(void* p);

// The start-up check of the heap: 9000 bytes must cost exactly three pages
// and give all three back. Panics "kmalloc", "heap test" or "heap leak";
// returns the free-page count it started from.
size_t heap_self_test();
