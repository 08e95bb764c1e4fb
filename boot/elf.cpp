// ELF64 checking and loading. Every header field is range-checked before it
// is used as an offset, with sums tested for wrap-around, so a hostile or
// truncated file is refused instead of read out of bounds.
#include "boot/elf.h"

#include "kernel/string.h"
#include "kernel/elf.h"

namespace {

constexpr uint16_t max_program_headers = 64;
constexpr uint64_t page_size = 4096;
constexpr uint64_t page_mask = page_size - 1;
constexpr uint64_t highest_page = ~page_mask;  // 0xfffffffffffff000

// Reads an unaligned header out of the file; the caller has checked bounds.
template <typename T>
T read_at(const uint8_t* file, uint64_t offset)
{
    T value;
    memcpy(&value, file + offset, sizeof(T));
    return value;
}

bool fits(uint64_t offset, uint64_t length, uint64_t size)
{
    return offset <= size && length <= size - offset;
}

} // namespace

elf_error elf_check(const uint8_t* file, uint64_t size, elf_image& out)
{
    out = {};
    if (file == nullptr || size < sizeof(elf64_ehdr))
        return elf_error::truncated;
    const auto eh = read_at<elf64_ehdr>(file, 0);
    if (memcmp(eh.e_ident, elf_magic, sizeof(elf_magic)) != 0)
        return elf_error::bad_magic;
    if (eh.e_ident[ei_class] != elfclass64)
        return elf_error::not_64bit;
    if (eh.e_ident[ei_data] != elfdata2lsb)
        return elf_error::not_little_endian;
    if (eh.e_ident[ei_version] != ev_current || eh.e_version != ev_current)
        return elf_error::bad_version;
    if (eh.e_machine != em_aarch64)
        return elf_error::not_aarch64;
    if (eh.e_type != et_exec)
        return elf_error::not_executable;
    if (eh.e_phentsize != sizeof(elf64_phdr) || eh.e_phnum == 0 || eh.e_phnum > max_program_headers ||
        !fits(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(elf64_phdr), size))
        return elf_error::bad_program_headers;

    uint64_t low = ~0ull;
    uint64_t high = 0;
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        const auto ph = read_at<elf64_phdr>(file, eh.e_phoff + uint64_t(i) * sizeof(elf64_phdr));
        if (ph.p_type != pt_load || ph.p_memsz == 0)
            continue;
        if (!fits(ph.p_offset, ph.p_filesz, size))
            return elf_error::segment_outside_file;
        if (ph.p_filesz > ph.p_memsz || ph.p_memsz > elf_max_span)
            return elf_error::segment_bad_size;
        if (ph.p_vaddr < elf_lowest_vaddr)
            return elf_error::not_higher_half;
        // The page-rounded end must stay representable: nothing on the last page.
        if (ph.p_vaddr >= highest_page || ph.p_memsz > highest_page - ph.p_vaddr)
            return elf_error::segment_bad_size;
        const uint64_t last = ph.p_vaddr + (ph.p_memsz - 1);
        for (unsigned j = 0; j < out.count; ++j) {
            const elf_segment& s = out.segments[j];
            const uint64_t s_last = s.vaddr + (s.memsz - 1);
            if (ph.p_vaddr <= s_last && s.vaddr <= last)
                return elf_error::segment_overlap;
        }
        if (out.count == elf_max_segments)
            return elf_error::too_many_segments;
        out.segments[out.count++] = {ph.p_vaddr, ph.p_memsz, ph.p_offset, ph.p_filesz, ph.p_flags};
        if (ph.p_vaddr < low)
            low = ph.p_vaddr;
        if (last > high)
            high = last;
    }
    if (out.count == 0)
        return elf_error::no_segments;
    low &= ~page_mask;
    // `high` is an inclusive last byte; the span ends on the page after it.
    const uint64_t span_pages = ((high & ~page_mask) - low) / page_size + 1;
    if (span_pages > elf_max_span / page_size)
        return elf_error::too_large;
    out.low = low;
    out.high = low + span_pages * page_size;

    bool entry_ok = false;
    for (unsigned j = 0; j < out.count; ++j) {
        const elf_segment& s = out.segments[j];
        if ((s.flags & elf_pf_x) && eh.e_entry >= s.vaddr && eh.e_entry - s.vaddr < s.memsz)
            entry_ok = true;
    }
    if (!entry_ok)
        return elf_error::bad_entry;
    out.entry = eh.e_entry;
    return elf_error::none;
}

const char* elf_error_text(elf_error e)
{
    switch (e) {
    case elf_error::none: return "valid";
    case elf_error::truncated: return "is too short to be an ELF file";
    case elf_error::bad_magic: return "is not an ELF file";
    case elf_error::not_64bit: return "is not a 64-bit ELF file";
    case elf_error::not_little_endian: return "is not little-endian";
    case elf_error::bad_version: return "has an unknown ELF version";
    case elf_error::not_aarch64: return "is not an AArch64 executable";
    case elf_error::not_executable: return "is not an ELF executable (ET_EXEC)";
    case elf_error::bad_program_headers: return "has bad program headers";
    case elf_error::segment_outside_file: return "has a segment outside the file";
    case elf_error::segment_bad_size: return "has a segment of impossible size";
    case elf_error::segment_overlap: return "has overlapping segments";
    case elf_error::too_many_segments: return "has too many segments";
    case elf_error::no_segments: return "has nothing to load";
    case elf_error::not_higher_half: return "is not linked into the higher half";
    case elf_error::too_large: return "is too large";
    case elf_error::bad_entry: return "has its entry point outside its code";
    }
    return "is not loadable";
}

void elf_load(const uint8_t* file, const elf_image& image, uint8_t* dest)
{
    memset(dest, 0, image.high - image.low);
    for (unsigned i = 0; i < image.count; ++i) {
        const elf_segment& s = image.segments[i];
        memcpy(dest + (s.vaddr - image.low), file + s.offset, s.filesz);
    }
}
