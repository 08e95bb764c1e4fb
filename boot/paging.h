// The kernel's first translation tables: the lower half maps every region at
// its own address (so the switch keeps running), the upper half holds the
// direct map and the kernel's segments; plus the matching MAIR and TCR.
// Table pages come from the caller's source and are written through their
// physical address: use only while physical addresses work as pointers.
#pragma once

#include <stdint.h>

#include "kernel/bootproto.h"

// Returns the physical address of a zeroed 4 KiB page, or 0 when none is left.
using table_source = uint64_t (*)();

struct page_tables {
    uint64_t low_root;   // for TTBR0_EL1
    uint64_t high_root;  // for TTBR1_EL1
    table_source source;
};

// Memory attribute slots: 0 normal write-back, 1 normal non-cacheable
// (the framebuffer), 2 Device-nGnRnE.
constexpr uint64_t paging_mair_value = 0x00'44'ffull;
constexpr unsigned paging_attr_normal = 0;
constexpr unsigned paging_attr_noncacheable = 1;
constexpr unsigned paging_attr_device = 2;

// Descriptor bits (stage 1, 4 KiB granule).
constexpr uint64_t pte_valid = 1ull << 0;
constexpr uint64_t pte_table = 1ull << 1;  // table at levels 0-2, page at level 3
constexpr uint64_t pte_read_only = 1ull << 7;  // AP[2]
constexpr uint64_t pte_inner_shareable = 3ull << 8;
constexpr uint64_t pte_af = 1ull << 10;
constexpr uint64_t pte_pxn = 1ull << 53;
constexpr uint64_t pte_uxn = 1ull << 54;
constexpr uint64_t pte_address_mask = 0x0000fffffffff000ull;
constexpr uint64_t pte_attr_shift = 2;
constexpr uint64_t pte_attr_mask = 7ull << pte_attr_shift;

// TCR_EL1 for two 48-bit halves with 4 KiB granules and write-back, inner
// shareable walks; `parange` is ID_AA64MMFR0_EL1.PARange.
uint64_t paging_tcr_value(uint64_t parange);

// Takes the two root tables from `source`.
[[nodiscard]] int paging_init(page_tables& t, table_source source);

// Maps `regions` (sorted by base) in both halves: normal memory executable in
// the identity map and never-executable in the direct map, the framebuffer
// non-cacheable and never-executable in both. Bad memory is left unmapped.
[[nodiscard]] int paging_map_regions(page_tables& t, const bootproto::region* regions,
                                     uint64_t count);

// Maps [vaddr, vaddr + size) of the kernel (page-rounded outward) onto the
// physical run starting at `phys`, with the ELF segment permissions `flags`.
// Pages shared by two segments get the union of their permissions.
[[nodiscard]] int paging_map_segment(page_tables& t, uint64_t vaddr, uint64_t size,
                                     uint64_t phys, uint32_t flags);

// Walks the tables like the processor would: the leaf descriptor for `va`
// under `root`, or 0 when unmapped. *block_size is set to its reach.
uint64_t paging_lookup(uint64_t root, uint64_t va, uint64_t* block_size);
