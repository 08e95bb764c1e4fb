// Firmware memory map to boot-protocol regions. Memory the firmware only
// needed for boot services becomes usable; what the loader allocated (the
// answers, the device tree, the page tables) becomes bootloader-reclaimable,
// and the kernel image keeps its own type. Device windows are left out.
#include "boot/memmap.h"

#include "boot/efi.h"
#include "kernel/string.h"

namespace {

using bootproto::region;

constexpr uint64_t page_mask = efi::page_size - 1;
constexpr uint64_t omit = ~0ull;

uint64_t region_type_of(uint32_t efi_type)
{
    switch (efi_type) {
    case efi::conventional_memory:
    case efi::boot_services_code:
    case efi::boot_services_data:
        return bootproto::region_usable;
    case efi::loader_code:
    case efi::loader_data:
        return bootproto::region_bootloader_reclaimable;
    case efi::kernel_image_memory:
        return bootproto::region_executable_and_modules;
    case efi::acpi_reclaim_memory:
        return bootproto::region_acpi_reclaimable;
    case efi::acpi_memory_nvs:
        return bootproto::region_acpi_nvs;
    case efi::unusable_memory:
        return bootproto::region_bad_memory;
    case efi::memory_mapped_io:
    case efi::memory_mapped_io_port_space:
        return omit;
    default:
        // Reserved, runtime services, PAL code, persistent memory and any
        // type this loader does not know: the kernel must leave it alone.
        return bootproto::region_reserved;
    }
}

bool push(region* out, uint64_t capacity, uint64_t& n, uint64_t base, uint64_t length,
          uint64_t type)
{
    if (length == 0)
        return true;
    if (n == capacity)
        return false;
    out[n++] = {base, length, type};
    return true;
}

void sort_by_base(region* r, uint64_t n)
{
    for (uint64_t i = 1; i < n; ++i) {
        const region key = r[i];
        uint64_t j = i;
        while (j > 0 && r[j - 1].base > key.base) {
            r[j] = r[j - 1];
            --j;
        }
        r[j] = key;
    }
}

uint64_t merge_neighbours(region* r, uint64_t n)
{
    if (n == 0)
        return 0;
    uint64_t w = 0;
    for (uint64_t i = 1; i < n; ++i) {
        if (r[i].type == r[w].type && r[w].base + r[w].length == r[i].base)
            r[w].length += r[i].length;
        else
            r[++w] = r[i];
    }
    return w + 1;
}

} // namespace

int memmap_translate(const uint8_t* map, uint64_t map_size, uint64_t descriptor_size,
                     uint64_t fb_base, uint64_t fb_size, region* out, uint64_t capacity,
                     uint64_t* count)
{
    if (descriptor_size < sizeof(efi::memory_descriptor) || (map == nullptr && map_size != 0))
        return -1;
    if (fb_base > ~0ull - page_mask || fb_size > ~0ull - page_mask - fb_base)
        return -1;
    // Whole pages around the framebuffer, so no page is both RAM and screen.
    const uint64_t fb_lo = fb_base & ~page_mask;
    const uint64_t fb_hi = fb_size == 0 ? fb_lo : (fb_base + fb_size + page_mask) & ~page_mask;

    uint64_t n = 0;
    for (uint64_t off = 0; map_size - off >= descriptor_size && off < map_size;
         off += descriptor_size) {
        efi::memory_descriptor d;
        memcpy(&d, map + off, sizeof(d));
        const uint64_t type = region_type_of(d.type);
        if (type == omit || d.number_of_pages == 0)
            continue;
        // A descriptor running past the top of the address space is nonsense.
        if (d.number_of_pages > (~0ull - d.physical_start) / efi::page_size)
            return -1;
        const uint64_t lo = d.physical_start;
        const uint64_t hi = lo + d.number_of_pages * efi::page_size;
        if (hi <= fb_lo || lo >= fb_hi) {
            if (!push(out, capacity, n, lo, hi - lo, type))
                return -1;
            continue;
        }
        // Keep what lies either side of the framebuffer under the entry's own type.
        if (lo < fb_lo && !push(out, capacity, n, lo, fb_lo - lo, type))
            return -1;
        if (hi > fb_hi && !push(out, capacity, n, fb_hi, hi - fb_hi, type))
            return -1;
    }
    if (!push(out, capacity, n, fb_lo, fb_hi - fb_lo, bootproto::region_framebuffer))
        return -1;
    sort_by_base(out, n);
    *count = merge_neighbours(out, n);
    return 0;
}
