// Firmware page allocation for the loader. Table pages come from chunks of
// several pages so that building the tables costs a handful of firmware
// calls, not one per table.
#include "boot/pages.h"

#include "kernel/string.h"

namespace {

constexpr uint64_t table_chunk_pages = 32;
constexpr unsigned max_tracked = 32;

struct page_run {
    uint64_t phys;
    uint64_t count;
};

efi::boot_services* s_boot;
uint64_t s_chunk_next;
uint64_t s_chunk_left;
efi::status s_table_status = efi::success;
page_run s_runs[max_tracked];
unsigned s_run_count;

} // namespace

void pages_init(efi::boot_services* boot) { s_boot = boot; }

efi::status pages_alloc(uint64_t count, uint32_t memory_type, bool zero, uint64_t* phys)
{
    efi::physical_address pa = 0;
    const efi::status st = s_boot->allocate_pages(efi::allocate_any_pages, memory_type, count, &pa);
    if (efi::is_error(st))
        return st;
    if (zero)
        memset(reinterpret_cast<void*>(pa), 0, count * efi::page_size);
    // Beyond the log's capacity a run is simply kept on failure.
    if (s_run_count < max_tracked)
        s_runs[s_run_count++] = {pa, count};
    *phys = pa;
    return efi::success;
}

uint64_t pages_table()
{
    if (s_chunk_left == 0) {
        uint64_t pa = 0;
        const efi::status st = pages_alloc(table_chunk_pages, efi::loader_data, true, &pa);
        if (efi::is_error(st)) {
            s_table_status = st;
            return 0;
        }
        s_chunk_next = pa;
        s_chunk_left = table_chunk_pages;
    }
    const uint64_t pa = s_chunk_next;
    s_chunk_next += efi::page_size;
    --s_chunk_left;
    return pa;
}

efi::status pages_table_status() { return s_table_status; }

void pages_release_all()
{
    while (s_run_count != 0) {
        const page_run& r = s_runs[--s_run_count];
        s_boot->free_pages(r.phys, r.count);
    }
    s_chunk_left = 0;
}
