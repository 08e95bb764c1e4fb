// Host tests of the ELF checks and the segment loader: every malformed
// header field the loader guards against, and what ends up in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boot/elf.h"

namespace {

constexpr uint64_t base = 0xffffffff80000000ull;
constexpr size_t ehdr_size = 64;
constexpr size_t phdr_size = 56;

struct phdr {
    uint32_t type, flags;
    uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

// A small kernel-like executable: text (RX), rodata (R), data+bss (RW).
struct elf_builder {
    uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    uint16_t type = 2, machine = 183, phentsize = phdr_size;
    uint32_t version = 1;
    uint64_t entry = base + 0x10;
    uint64_t phoff = ehdr_size;
    int phnum_override = -1;
    std::vector<phdr> ph = {
        {1, elf_pf_r | elf_pf_x, 0x1000, base, base, 0x800, 0x800, 0x1000},
        {1, elf_pf_r, 0x2000, base + 0x1000, base + 0x1000, 0x100, 0x100, 0x1000},
        {1, elf_pf_r | elf_pf_w, 0x3000, base + 0x2000, base + 0x2000, 0x80, 0x5000, 0x1000},
    };
    size_t file_size = 0x4000;

    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> f(file_size, 0);
        auto put = [&](size_t off, const void* p, size_t n) {
            if (off <= f.size() && n <= f.size() - off)
                memcpy(f.data() + off, p, n);
        };
        put(0, ident, 16);
        put(16, &type, 2);
        put(18, &machine, 2);
        put(20, &version, 4);
        put(24, &entry, 8);
        put(32, &phoff, 8);
        put(54, &phentsize, 2);
        const uint16_t phnum = phnum_override >= 0 ? uint16_t(phnum_override) : uint16_t(ph.size());
        put(56, &phnum, 2);
        for (size_t i = 0; i < ph.size(); ++i) {
            uint8_t raw[phdr_size];
            memcpy(raw, &ph[i].type, 4);
            memcpy(raw + 4, &ph[i].flags, 4);
            memcpy(raw + 8, &ph[i].offset, 8);
            memcpy(raw + 16, &ph[i].vaddr, 8);
            memcpy(raw + 24, &ph[i].paddr, 8);
            memcpy(raw + 32, &ph[i].filesz, 8);
            memcpy(raw + 40, &ph[i].memsz, 8);
            memcpy(raw + 48, &ph[i].align, 8);
            if (phoff <= f.size())
                put(phoff + i * phdr_size, raw, phdr_size);
        }
        // Recognisable segment contents.
        for (const phdr& p : ph)
            for (uint64_t i = 0; p.offset < f.size() && i < p.filesz && i < f.size() - p.offset; ++i)
                f[p.offset + i] = uint8_t(0x40 + (p.vaddr >> 12) + i);
        return f;
    }
};

elf_error check(const elf_builder& b, elf_image& img)
{
    const std::vector<uint8_t> f = b.build();
    return elf_check(f.data(), f.size(), img);
}

TEST(elf, accepts_a_kernel_shaped_executable)
{
    elf_builder b;
    elf_image img;
    ASSERT_EQ(check(b, img), elf_error::none);
    EXPECT_EQ(img.count, 3u);
    EXPECT_EQ(img.entry, base + 0x10);
    EXPECT_EQ(img.low, base);
    EXPECT_EQ(img.high, base + 0x7000);
    EXPECT_EQ(img.segments[2].flags, elf_pf_r | elf_pf_w);
}

struct bad_case {
    const char* name;
    std::function<void(elf_builder&)> spoil;
    elf_error expected;
};

const bad_case bad_cases[] = {
    {"bad_magic", [](elf_builder& b) { b.ident[1] = 'X'; }, elf_error::bad_magic},
    {"class32", [](elf_builder& b) { b.ident[4] = 1; }, elf_error::not_64bit},
    {"big_endian", [](elf_builder& b) { b.ident[5] = 2; }, elf_error::not_little_endian},
    {"ident_version", [](elf_builder& b) { b.ident[6] = 0; }, elf_error::bad_version},
    {"header_version", [](elf_builder& b) { b.version = 2; }, elf_error::bad_version},
    {"x86_64", [](elf_builder& b) { b.machine = 62; }, elf_error::not_aarch64},
    {"shared_object", [](elf_builder& b) { b.type = 3; }, elf_error::not_executable},
    {"relocatable", [](elf_builder& b) { b.type = 1; }, elf_error::not_executable},
    {"phentsize", [](elf_builder& b) { b.phentsize = 32; }, elf_error::bad_program_headers},
    {"no_phdrs", [](elf_builder& b) { b.phnum_override = 0; }, elf_error::bad_program_headers},
    {"too_many_phdrs", [](elf_builder& b) { b.phnum_override = 65; },
     elf_error::bad_program_headers},
    {"phdrs_past_end", [](elf_builder& b) { b.phoff = 0x3fd0; }, elf_error::bad_program_headers},
    {"phoff_wraps", [](elf_builder& b) { b.phoff = ~0ull - 8; }, elf_error::bad_program_headers},
    {"segment_past_end", [](elf_builder& b) { b.ph[1].filesz = 0x2001; },
     elf_error::segment_outside_file},
    {"segment_offset_wraps",
     [](elf_builder& b) {
         b.ph[1].offset = ~0ull - 0x10;
         b.ph[1].filesz = 0x20;
     },
     elf_error::segment_outside_file},
    {"filesz_over_memsz", [](elf_builder& b) { b.ph[2].memsz = 0x40; },
     elf_error::segment_bad_size},
    {"huge_memsz", [](elf_builder& b) { b.ph[2].memsz = 1ull << 40; },
     elf_error::segment_bad_size},
    {"wraps_address_space",
     [](elf_builder& b) {
         b.ph[2].vaddr = 0xfffffffffffff800ull;
         b.ph[2].memsz = 0x1000;
     },
     elf_error::segment_bad_size},
    {"lower_half",
     [](elf_builder& b) {
         for (auto& p : b.ph)
             p.vaddr -= base - 0x40000000;
         b.entry = 0x40000010;
     },
     elf_error::not_higher_half},
    {"inside_direct_map", [](elf_builder& b) { b.ph[1].vaddr = 0xffff000040000000ull; },
     elf_error::not_higher_half},
    {"overlapping", [](elf_builder& b) { b.ph[1].vaddr = base + 0x7f0; },
     elf_error::segment_overlap},
    {"span_too_large", [](elf_builder& b) { b.ph[2].vaddr = base + elf_max_span; },
     elf_error::too_large},
    {"no_load_segments",
     [](elf_builder& b) {
         for (auto& p : b.ph)
             p.type = 6;
     },
     elf_error::no_segments},
    {"entry_in_data", [](elf_builder& b) { b.entry = base + 0x2000; }, elf_error::bad_entry},
    {"entry_past_text", [](elf_builder& b) { b.entry = base + 0x800; }, elf_error::bad_entry},
};

class elf_refuses : public ::testing::TestWithParam<bad_case> {};

TEST_P(elf_refuses, malformed_file)
{
    elf_builder b;
    GetParam().spoil(b);
    elf_image img;
    EXPECT_EQ(check(b, img), GetParam().expected);
    EXPECT_STRNE(elf_error_text(GetParam().expected), "");
}

INSTANTIATE_TEST_SUITE_P(cases, elf_refuses, ::testing::ValuesIn(bad_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the loader prints after the file's name for files a user may put in
// the kernel's place: the system tests boot one of these, the rest are here.
std::vector<uint8_t> bare_header(uint16_t machine, uint16_t type, uint8_t ei_class)
{
    std::vector<uint8_t> h(ehdr_size, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', ei_class, 1, 1};
    memcpy(h.data(), ident, sizeof ident);
    memcpy(h.data() + 16, &type, 2);
    memcpy(h.data() + 18, &machine, 2);
    const uint32_t version = 1;
    memcpy(h.data() + 20, &version, 4);
    return h;
}

struct refusal_text_case {
    const char* name;
    std::vector<uint8_t> file;
    const char* says;
};

TEST(elf, refusals_name_the_cause_in_words)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "This is a text file, not a kernel.\n";
    const refusal_text_case cases[] = {
        {"empty", {}, "is too short to be an ELF file"},
        {"text", std::vector<uint8_t>(text.begin(), text.end()), "is not an ELF file"},
        {"x86_64", bare_header(62, 2, 2), "is not an AArch64 executable"},
        {"elf32", bare_header(183, 2, 1), "is not a 64-bit ELF file"},
        {"shared_object", bare_header(183, 3, 2), "is not an ELF executable (ET_EXEC)"},
    };
    for (const refusal_text_case& c : cases) {
        elf_image img;
        EXPECT_STREQ(elf_error_text(elf_check(c.file.data(), c.file.size(), img)), c.says) << c.name;
    }
    EXPECT_STREQ(elf_error_text(elf_error::segment_outside_file), "has a segment outside the file");
}

TEST(elf, refuses_files_shorter_than_a_header)
{
    const std::vector<uint8_t> f = elf_builder().build();
    elf_image img;
    for (size_t n : {size_t(0), size_t(4), size_t(63)})
        EXPECT_EQ(elf_check(f.data(), n, img), elf_error::truncated) << n;
    EXPECT_EQ(elf_check(nullptr, 100, img), elf_error::truncated);
}

TEST(elf, truncated_file_is_refused_at_every_cut)
{
    const std::vector<uint8_t> f = elf_builder().build();
    elf_image img;
    // Any cut that loses header or segment bytes must be refused (ASan catches overreads).
    for (size_t n = 64; n < 0x3080; n += 8) {
        std::vector<uint8_t> cut(f.begin(), f.begin() + n);
        EXPECT_NE(elf_check(cut.data(), cut.size(), img), elf_error::none) << n;
    }
}

TEST(elf, skips_empty_and_non_load_headers)
{
    elf_builder b;
    b.ph.push_back({1, elf_pf_r, 0, base + 0x100000, 0, 0, 0, 0});       // empty PT_LOAD
    b.ph.push_back({2, elf_pf_r, 0x3f00, base + 0x9000, 0, 0x10, 0x10, 8});  // PT_DYNAMIC
    elf_image img;
    ASSERT_EQ(check(b, img), elf_error::none);
    EXPECT_EQ(img.count, 3u);
    EXPECT_EQ(img.high, base + 0x7000);
}

TEST(elf, unaligned_segment_start_rounds_span_to_pages)
{
    elf_builder b;
    b.ph[0].vaddr = base + 0x123;
    b.entry = base + 0x200;
    elf_image img;
    ASSERT_EQ(check(b, img), elf_error::none);
    EXPECT_EQ(img.low, base);
}

TEST(elf, load_copies_file_bytes_and_zeroes_the_rest)
{
    elf_builder b;
    const std::vector<uint8_t> f = b.build();
    elf_image img;
    ASSERT_EQ(elf_check(f.data(), f.size(), img), elf_error::none);
    std::vector<uint8_t> mem(img.high - img.low, 0xcc);
    elf_load(f.data(), img, mem.data());
    for (const phdr& p : b.ph) {
        const uint64_t at = p.vaddr - img.low;
        for (uint64_t i = 0; i < p.memsz; ++i) {
            const uint8_t want = i < p.filesz ? f[p.offset + i] : 0;
            ASSERT_EQ(mem[at + i], want) << std::hex << p.vaddr << "+" << i;
        }
    }
    // Gaps between segments are zero too, never left with old contents.
    EXPECT_EQ(mem[0x900], 0);
    EXPECT_EQ(mem[0x1800], 0);
}

} // namespace
