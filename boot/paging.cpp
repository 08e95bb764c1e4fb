// Translation-table construction for the hand-over. Ranges are mapped with
// the largest block their alignment allows (1 GiB, 2 MiB, else 4 KiB); an
// existing finer table is descended into rather than replaced, and a clash
// with a different mapping is refused instead of silently overwritten.
#include "boot/paging.h"

#include "boot/elf.h"

namespace {

constexpr unsigned entries_per_table = 512;
constexpr uint64_t page = 4096;
constexpr uint64_t page_mask = page - 1;
constexpr unsigned leaf_level = 3;
constexpr unsigned level_shift[4] = {39, 30, 21, 12};
// Everything mapped here must lie below this physical address, so the direct
// map ends before the upper quarter where executables are linked.
constexpr uint64_t max_physical = 1ull << 47;

// TCR_EL1 fields, as the Arm ARM names them.
constexpr uint64_t tcr_t0sz = 16;
constexpr uint64_t tcr_t1sz = 16ull << 16;
constexpr uint64_t tcr_irgn0_wb = 1ull << 8;
constexpr uint64_t tcr_orgn0_wb = 1ull << 10;
constexpr uint64_t tcr_sh0_inner = 3ull << 12;
constexpr uint64_t tcr_tg0_4k = 0ull << 14;
constexpr uint64_t tcr_irgn1_wb = 1ull << 24;
constexpr uint64_t tcr_orgn1_wb = 1ull << 26;
constexpr uint64_t tcr_sh1_inner = 3ull << 28;
constexpr uint64_t tcr_tg1_4k = 2ull << 30;
constexpr uint64_t tcr_ips_shift = 32;
constexpr uint64_t parange_48_bits = 5;

constexpr uint64_t normal_leaf =
    pte_valid | pte_af | pte_inner_shareable | (uint64_t(paging_attr_normal) << pte_attr_shift);
constexpr uint64_t noncacheable_leaf = pte_valid | pte_af | pte_inner_shareable |
                                       (uint64_t(paging_attr_noncacheable) << pte_attr_shift);

uint64_t* table_at(uint64_t pa) { return reinterpret_cast<uint64_t*>(pa); }

unsigned index_of(uint64_t va, unsigned level)
{
    return static_cast<unsigned>((va >> level_shift[level]) & (entries_per_table - 1));
}

uint64_t reach(unsigned level) { return 1ull << level_shift[level]; }

// The entry for `va` at `level`, creating the tables above it. Null when a
// block already covers the way down or no table page is left.
uint64_t* entry_at(const page_tables& t, uint64_t root, uint64_t va, unsigned level)
{
    uint64_t* table = table_at(root);
    for (unsigned l = 0; l < level; ++l) {
        uint64_t& e = table[index_of(va, l)];
        if (e == 0) {
            const uint64_t fresh = t.source();
            if (fresh == 0)
                return nullptr;
            e = fresh | pte_table | pte_valid;
        } else if ((e & (pte_valid | pte_table)) != (pte_valid | pte_table)) {
            return nullptr;
        }
        table = table_at(e & pte_address_mask);
    }
    return &table[index_of(va, level)];
}

// True when the slot at `level` for `va` is free for a block (nothing there yet).
bool block_slot_free(const page_tables& t, uint64_t root, uint64_t va, unsigned level)
{
    uint64_t* e = entry_at(t, root, va, level);
    return e != nullptr && *e == 0;
}

// Installs one leaf. A page already holding the same frame with the same
// memory type takes the union of both permissions.
int set_leaf(uint64_t* e, uint64_t desc)
{
    if (*e == 0) {
        *e = desc;
        return 0;
    }
    const uint64_t same = pte_address_mask | pte_attr_mask | pte_valid | pte_table;
    if ((*e & same) != (desc & same))
        return -1;
    uint64_t merged = *e | desc;
    if (!(*e & pte_read_only) || !(desc & pte_read_only))
        merged &= ~pte_read_only;
    if (!(*e & pte_pxn) || !(desc & pte_pxn))
        merged &= ~pte_pxn;
    *e = merged;
    return 0;
}

int map_range(const page_tables& t, uint64_t root, uint64_t va, uint64_t pa, uint64_t size,
              uint64_t leaf_bits, bool blocks)
{
    if (((va | pa | size) & page_mask) != 0)
        return -1;
    while (size != 0) {
        unsigned level = leaf_level;
        if (blocks) {
            for (unsigned l = 1; l < leaf_level; ++l) {
                const uint64_t r = reach(l);
                if (((va | pa) & (r - 1)) == 0 && size >= r && block_slot_free(t, root, va, l)) {
                    level = l;
                    break;
                }
            }
        }
        uint64_t* e = entry_at(t, root, va, level);
        if (e == nullptr)
            return -1;
        // Blocks have bit 1 clear; level-3 pages have it set.
        const uint64_t kind = level == leaf_level ? (pte_valid | pte_table) : pte_valid;
        if (set_leaf(e, (pa & pte_address_mask) | leaf_bits | kind) != 0)
            return -1;
        const uint64_t step = reach(level);
        va += step;
        pa += step;
        size -= step;
    }
    return 0;
}

enum class run_kind { normal, framebuffer };

int map_run(const page_tables& t, uint64_t base, uint64_t end, run_kind kind)
{
    if (end > max_physical)
        return -1;
    const uint64_t size = end - base;
    const uint64_t ident_bits =
        kind == run_kind::normal ? (normal_leaf | pte_uxn) : (noncacheable_leaf | pte_uxn | pte_pxn);
    const uint64_t direct_bits =
        (kind == run_kind::normal ? normal_leaf : noncacheable_leaf) | pte_uxn | pte_pxn;
    if (map_range(t, t.low_root, base, base, size, ident_bits, true) != 0)
        return -1;
    return map_range(t, t.high_root, bootproto::hhdm_offset + base, base, size, direct_bits, true);
}

} // namespace

uint64_t paging_tcr_value(uint64_t parange)
{
    // Output addresses beyond 48 bits would need the 52-bit descriptor format.
    const uint64_t ips = parange > parange_48_bits ? parange_48_bits : parange;
    return tcr_t0sz | tcr_irgn0_wb | tcr_orgn0_wb | tcr_sh0_inner | tcr_tg0_4k | tcr_t1sz |
           tcr_irgn1_wb | tcr_orgn1_wb | tcr_sh1_inner | tcr_tg1_4k | (ips << tcr_ips_shift);
}

int paging_init(page_tables& t, table_source source)
{
    t.source = source;
    t.low_root = source();
    t.high_root = source();
    return (t.low_root == 0 || t.high_root == 0) ? -1 : 0;
}

int paging_map_regions(page_tables& t, const bootproto::region* regions, uint64_t count)
{
    // Neighbouring regions of one memory kind form a single run, so that RAM
    // split into many firmware types is still mapped with large blocks.
    bool open = false;
    uint64_t run_base = 0, run_end = 0;
    run_kind run = run_kind::normal;
    for (uint64_t i = 0; i < count; ++i) {
        const bootproto::region& r = regions[i];
        if (r.type == bootproto::region_bad_memory || r.length == 0)
            continue;
        const uint64_t base = r.base & ~page_mask;
        const uint64_t end = (r.base + r.length + page_mask) & ~page_mask;
        if (end < base)
            return -1;
        const run_kind kind =
            r.type == bootproto::region_framebuffer ? run_kind::framebuffer : run_kind::normal;
        if (open && kind == run && base <= run_end) {
            if (end > run_end)
                run_end = end;
            continue;
        }
        if (open && map_run(t, run_base, run_end, run) != 0)
            return -1;
        open = true;
        run_base = base;
        run_end = end;
        run = kind;
    }
    if (open && map_run(t, run_base, run_end, run) != 0)
        return -1;
    return 0;
}

int paging_map_segment(page_tables& t, uint64_t vaddr, uint64_t size, uint64_t phys,
                       uint32_t flags)
{
    if (size == 0 || (phys & page_mask) != 0)
        return -1;
    const uint64_t first = vaddr & ~page_mask;
    const uint64_t last = (vaddr + size - 1) & ~page_mask;
    uint64_t bits = normal_leaf | pte_uxn;
    if (!(flags & elf_pf_w))
        bits |= pte_read_only;
    if (!(flags & elf_pf_x))
        bits |= pte_pxn;
    return map_range(t, t.high_root, first, phys, last - first + page, bits, false);
}

uint64_t paging_lookup(uint64_t root, uint64_t va, uint64_t* block_size)
{
    const uint64_t* table = table_at(root);
    for (unsigned l = 0; l <= leaf_level; ++l) {
        const uint64_t e = table[index_of(va, l)];
        if (!(e & pte_valid))
            return 0;
        const bool is_table = (e & pte_table) != 0;
        if (l == leaf_level || !is_table) {
            if (l == 0 || (l == leaf_level && !is_table))
                return 0;  // no blocks at level 0; a level-3 entry must be a page
            if (block_size != nullptr)
                *block_size = reach(l);
            return e;
        }
        table = table_at(e & pte_address_mask);
    }
    return 0;
}
