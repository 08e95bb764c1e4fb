// ELF64 executables for the loader: checks that a file is a loadable AArch64
// executable linked into the higher half, describes its PT_LOAD segments and
// copies them into one contiguous run. Pure, no firmware calls; elf_load may
// only be given an image that elf_check accepted, with its own file.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Program-header permission bits.
constexpr uint32_t elf_pf_x = 1;
constexpr uint32_t elf_pf_w = 2;
constexpr uint32_t elf_pf_r = 4;

constexpr unsigned elf_max_segments = 16;
// Larger images are refused rather than eating the machine's memory.
constexpr uint64_t elf_max_span = 256ull << 20;
// Executables must live in the top half of the upper range, clear of the direct map.
constexpr uint64_t elf_lowest_vaddr = 0xffff800000000000ull;

struct elf_segment {
    uint64_t vaddr;
    uint64_t memsz;
    uint64_t offset;
    uint64_t filesz;
    uint32_t flags;
};

struct elf_image {
    uint64_t entry;
    uint64_t low;   // lowest segment address, rounded down to a page
    uint64_t high;  // end of the highest segment, rounded up to a page
    unsigned count;
    elf_segment segments[elf_max_segments];
};

enum class elf_error {
    none,
    truncated,
    bad_magic,
    not_64bit,
    not_little_endian,
    bad_version,
    not_aarch64,
    not_executable,
    bad_program_headers,
    segment_outside_file,
    segment_bad_size,
    segment_overlap,
    too_many_segments,
    no_segments,
    not_higher_half,
    too_large,
    bad_entry,
};

[[nodiscard]] elf_error elf_check(const uint8_t* file, uint64_t size, elf_image& out);

// A short phrase for the failure line ("not an AArch64 executable").
const char* elf_error_text(elf_error e);

// Zeroes `dest` (high - low bytes) and copies every segment's file bytes to
// dest + (vaddr - low).
void elf_load(const uint8_t* file, const elf_image& image, uint8_t* dest);
