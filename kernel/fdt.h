// The flattened device tree's header, as the loader checks and copies it
// and the kernel walks it: ten big-endian 32-bit words at the blob's start.
// Fields are read at their offsets with a big-endian load, never through
// the structure (the blob need not be aligned and its words are not ours).
#pragma once

#include <stddef.h>
#include <stdint.h>

struct fdt_header {
    uint32_t magic;              // fdt_magic
    uint32_t totalsize;          // bytes of the whole blob
    uint32_t off_dt_struct;      // the structure block
    uint32_t off_dt_strings;     // the strings block
    uint32_t off_mem_rsvmap;
    uint32_t version;
    uint32_t last_comp_version;
    uint32_t boot_cpuid_phys;
    uint32_t size_dt_strings;
    uint32_t size_dt_struct;
};

static_assert(sizeof(fdt_header) == 40);
static_assert(offsetof(fdt_header, magic) == 0);
static_assert(offsetof(fdt_header, totalsize) == 4);
static_assert(offsetof(fdt_header, off_dt_struct) == 8);
static_assert(offsetof(fdt_header, off_dt_strings) == 12);
static_assert(offsetof(fdt_header, size_dt_strings) == 32);
static_assert(offsetof(fdt_header, size_dt_struct) == 36);

constexpr uint32_t fdt_magic = 0xd00dfeed;
