// ELF64 checking and loading. Every header field is range-checked before it
// is used as an offset, with sums tested for wrap-around, so a hostile or
// truncated file is refused instead of read out of bounds.
#include "boot/elf.h"

#include "boot/memops.h"

namespace {

constexpr uint8_t elf_magic[4] = {0x7f, 'E', 'L', 'F'};
constexpr unsigned ei_class = 4;
constexpr unsigned ei_data = 5;
constexpr unsigned ei_version = 6;
constexpr uint8_t elfclass64 = 2;
constexpr uint8_t elfdata2lsb = 1;
constexpr uint8_t ev_current = 1;
constexpr uint16_t et_exec = 2;
constexpr uint16_t em_aarch64 = 183;
constexpr uint32_t pt_load = 1;
constexpr uint16_t max_program_headers = 64;
constexpr uint64_t page_size = 4096;
constexpr uint64_t page_mask = page_size - 1;
constexpr uint64_t highest_page = ~page_mask;  // 0xfffffffffffff000

struct [[gnu::packed]] elf64_ehdr {
    uint8_t ident[16];
    uint16_t type;
    uint16_t machine;
    uint32_t version;
    uint64_t entry;
    uint64_t phoff;
    uint64_t shoff;
    uint32_t flags;
    uint16_t ehsize;
    uint16_t phentsize;
    uint16_t phnum;
    uint16_t shentsize;
    uint16_t shnum;
    uint16_t shstrndx;
};
static_assert(sizeof(elf64_ehdr) == 64);
static_assert(offsetof(elf64_ehdr, entry) == 24);
static_assert(offsetof(elf64_ehdr, phoff) == 32);
static_assert(offsetof(elf64_ehdr, phentsize) == 54);
static_assert(offsetof(elf64_ehdr, phnum) == 56);

struct [[gnu::packed]] elf64_phdr {
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t paddr;
    uint64_t filesz;
    uint64_t memsz;
    uint64_t align;
};
static_assert(sizeof(elf64_phdr) == 56);
static_assert(offsetof(elf64_phdr, offset) == 8);
static_assert(offsetof(elf64_phdr, filesz) == 32);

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
    if (memcmp(eh.ident, elf_magic, sizeof(elf_magic)) != 0)
        return elf_error::bad_magic;
    if (eh.ident[ei_class] != elfclass64)
        return elf_error::not_64bit;
    if (eh.ident[ei_data] != elfdata2lsb)
        return elf_error::not_little_endian;
    if (eh.ident[ei_version] != ev_current || eh.version != ev_current)
        return elf_error::bad_version;
    if (eh.machine != em_aarch64)
        return elf_error::not_aarch64;
    if (eh.type != et_exec)
        return elf_error::not_executable;
    if (eh.phentsize != sizeof(elf64_phdr) || eh.phnum == 0 || eh.phnum > max_program_headers ||
        !fits(eh.phoff, uint64_t(eh.phnum) * sizeof(elf64_phdr), size))
        return elf_error::bad_program_headers;

    uint64_t low = ~0ull;
    uint64_t high = 0;
    for (uint16_t i = 0; i < eh.phnum; ++i) {
        const auto ph = read_at<elf64_phdr>(file, eh.phoff + uint64_t(i) * sizeof(elf64_phdr));
        if (ph.type != pt_load || ph.memsz == 0)
            continue;
        if (!fits(ph.offset, ph.filesz, size))
            return elf_error::segment_outside_file;
        if (ph.filesz > ph.memsz || ph.memsz > elf_max_span)
            return elf_error::segment_bad_size;
        if (ph.vaddr < elf_lowest_vaddr)
            return elf_error::not_higher_half;
        // The page-rounded end must stay representable: nothing on the last page.
        if (ph.vaddr >= highest_page || ph.memsz > highest_page - ph.vaddr)
            return elf_error::segment_bad_size;
        const uint64_t last = ph.vaddr + (ph.memsz - 1);
        for (unsigned j = 0; j < out.count; ++j) {
            const elf_segment& s = out.segments[j];
            const uint64_t s_last = s.vaddr + (s.memsz - 1);
            if (ph.vaddr <= s_last && s.vaddr <= last)
                return elf_error::segment_overlap;
        }
        if (out.count == elf_max_segments)
            return elf_error::too_many_segments;
        out.segments[out.count++] = {ph.vaddr, ph.memsz, ph.offset, ph.filesz, ph.flags};
        if (ph.vaddr < low)
            low = ph.vaddr;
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
        if ((s.flags & elf_pf_x) && eh.entry >= s.vaddr && eh.entry - s.vaddr < s.memsz)
            entry_ok = true;
    }
    if (!entry_ok)
        return elf_error::bad_entry;
    out.entry = eh.entry;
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
