// Host tests of the loadable-prefix rule: a kernel-like file is read only up
// to the end of its last segment's file bytes, and anything odd in the
// headers asks for the whole file, where elf_check judges it as before.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boot/elf.h"
#include "boot/elf_prefix.h"

namespace {

constexpr uint64_t base = 0xffffffff80000000ull;
constexpr uint64_t head_bytes = 1024;

struct segment {
    uint32_t type;
    uint32_t flags;
    uint64_t offset, vaddr, filesz, memsz;
};

// An executable of `size` bytes with the given program headers at `phoff`,
// the bytes past the segments standing for symbols and debugging sections.
std::vector<uint8_t> make_file(const std::vector<segment>& segs, uint64_t size = 0x9000,
                               uint64_t phoff = 64, uint16_t phentsize = 56)
{
    std::vector<uint8_t> f(size, 0xdb);
    const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    const uint16_t type = 2, machine = 183, phnum = uint16_t(segs.size());
    const uint32_t version = 1;
    const uint64_t entry = base + 0x10;
    memcpy(f.data(), ident, 16);
    memcpy(f.data() + 16, &type, 2);
    memcpy(f.data() + 18, &machine, 2);
    memcpy(f.data() + 20, &version, 4);
    memcpy(f.data() + 24, &entry, 8);
    memcpy(f.data() + 32, &phoff, 8);
    memcpy(f.data() + 54, &phentsize, 2);
    memcpy(f.data() + 56, &phnum, 2);
    for (size_t i = 0; i < segs.size(); ++i) {
        uint8_t raw[56] = {};
        memcpy(raw, &segs[i].type, 4);
        memcpy(raw + 4, &segs[i].flags, 4);
        memcpy(raw + 8, &segs[i].offset, 8);
        memcpy(raw + 16, &segs[i].vaddr, 8);
        memcpy(raw + 24, &segs[i].vaddr, 8);
        memcpy(raw + 32, &segs[i].filesz, 8);
        memcpy(raw + 40, &segs[i].memsz, 8);
        if (phoff + (i + 1) * 56 <= f.size())
            memcpy(f.data() + phoff + i * 56, raw, 56);
    }
    return f;
}

uint64_t prefix_of(const std::vector<uint8_t>& f)
{
    const uint64_t head = f.size() < head_bytes ? f.size() : head_bytes;
    return elf_file_prefix(f.data(), head, f.size());
}

const std::vector<segment> kernel_like = {
    {1, elf_pf_r | elf_pf_x, 0x1000, base, 0x800, 0x800},
    {1, elf_pf_r, 0x2000, base + 0x1000, 0x100, 0x100},
    {1, elf_pf_r | elf_pf_w, 0x3000, base + 0x2000, 0x80, 0x5000},
};

} // namespace

TEST(ElfPrefix, EndsWithTheLastSegmentsFileBytesAndLoadsTheSameImage)
{
    const std::vector<uint8_t> f = make_file(kernel_like);
    const uint64_t need = prefix_of(f);
    EXPECT_EQ(need, 0x3080u);
    elf_image whole, part;
    ASSERT_EQ(elf_check(f.data(), f.size(), whole), elf_error::none);
    ASSERT_EQ(elf_check(f.data(), need, part), elf_error::none);
    EXPECT_EQ(part.entry, whole.entry);
    EXPECT_EQ(part.low, whole.low);
    EXPECT_EQ(part.high, whole.high);
    EXPECT_EQ(part.count, whole.count);
    std::vector<uint8_t> a(whole.high - whole.low), b(a.size());
    elf_load(f.data(), whole, a.data());
    elf_load(f.data(), part, b.data());
    EXPECT_EQ(a, b);
}

TEST(ElfPrefix, SegmentsInAnyOrderAndOtherHeaderTypes)
{
    std::vector<segment> segs = {kernel_like[2], {4, 0, 0x8000, 0, 0x800, 0}, kernel_like[0]};
    EXPECT_EQ(prefix_of(make_file(segs)), 0x3080u);  // a note past the segments is not needed
}

TEST(ElfPrefix, AnythingOddAsksForTheWholeFile)
{
    struct odd {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<segment> past_end = kernel_like;
    past_end[2].filesz = 0x10000;
    std::vector<segment> wraps = kernel_like;
    wraps[1].offset = ~0ull - 8;
    std::vector<uint8_t> not_elf = make_file(kernel_like);
    not_elf[1] = 'X';
    const odd cases[] = {
        {"not ELF", not_elf},
        {"segment beyond the file", make_file(past_end)},
        {"segment offset wraps", make_file(wraps)},
        {"program headers beyond the head", make_file(kernel_like, 0x9000, 0x1000)},
        {"program headers overrun the head", make_file(kernel_like, 0x9000, head_bytes - 100)},
        {"unknown program header size", make_file(kernel_like, 0x9000, 64, 64)},
        {"shorter than a header", std::vector<uint8_t>(40, 0)},
    };
    for (const odd& c : cases)
        EXPECT_EQ(prefix_of(c.file), c.file.size()) << c.what;
    EXPECT_EQ(elf_file_prefix(nullptr, 0, 123), 123u);
}

TEST(ElfPrefix, NeverLessThanTheHeaders)
{
    // No loadable segment at all: the headers are still read, and elf_check
    // then refuses the file for having nothing to load.
    const std::vector<uint8_t> f = make_file({{4, 0, 0x100, 0, 0x10, 0}});
    const uint64_t need = prefix_of(f);
    EXPECT_EQ(need, 64u + 56u);
    elf_image img;
    EXPECT_EQ(elf_check(f.data(), need, img), elf_error::no_segments);
}
