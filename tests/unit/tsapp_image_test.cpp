// The application image checks and the relocation pass, on images crafted
// byte by byte (well-formed and malformed) and on the applications the build
// produced: what is accepted, where it lands, what each relocation writes,
// and the message that names each refused image.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/host_rename.h"
#include "tests/host/fakes.h"
#include "apps/sdk/tsapp.h"
#include "kernel/elf.h"
#include "kernel/string.h"
#include "kernel/tsapp/image.h"

namespace {

constexpr uint64_t window_addr = 0xffff900000000000ull;
constexpr uint64_t data_offset = 0x1000;  // where crafted segments start in the file

std::string printed()
{
    std::string s;
    for (auto& p : fake::prints)
        s += p;
    return s;
}

template <typename T> void put(std::vector<uint8_t>& f, uint64_t at, const T& v)
{
    if (f.size() < at + sizeof(T))
        f.resize(at + sizeof(T));
    memcpy(f.data() + at, &v, sizeof(T));
}

template <typename T> T get(const std::vector<uint8_t>& w, uint64_t at)
{
    T v;
    memcpy(&v, w.data() + at, sizeof(T));
    return v;
}

// A crafted ELF: header, program headers right after it, segment bytes from
// data_offset in the file. Fields are public so each case can spoil one.
struct elf_image {
    elf64_ehdr eh{};
    std::vector<elf64_phdr> ph;
    std::vector<uint8_t> payload;  // placed at data_offset

    elf_image()
    {
        memcpy(eh.e_ident, elf_magic, sizeof(elf_magic));
        eh.e_ident[ei_class] = elfclass64;
        eh.e_ident[5] = 1;
        eh.e_type = 3;
        eh.e_machine = em_aarch64;
        eh.e_phoff = sizeof(elf64_ehdr);
        eh.e_phentsize = sizeof(elf64_phdr);
    }
    elf64_phdr& add(uint32_t type, uint64_t offset, uint64_t vaddr, uint64_t filesz, uint64_t memsz)
    {
        elf64_phdr p{};
        p.p_type = type;
        p.p_offset = offset;
        p.p_vaddr = vaddr;
        p.p_filesz = filesz;
        p.p_memsz = memsz;
        ph.push_back(p);
        return ph.back();
    }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> f(data_offset + payload.size(), 0);
        elf64_ehdr h = eh;
        if (h.e_phnum == 0 && !ph.empty())
            h.e_phnum = static_cast<uint16_t>(ph.size());
        put(f, 0, h);
        for (size_t i = 0; i < ph.size(); ++i)
            put(f, eh.e_phoff + i * sizeof(elf64_phdr), ph[i]);
        memcpy(f.data() + data_offset, payload.data(), payload.size());
        return f;
    }
};

// One PT_LOAD at `vaddr` holding 0x200 bytes of code, then a dynamic section
// (at +0x200) and a relocation table (at +0x300), with room for data up to
// +0x400 and 0x1000 bytes of zero-fill after the file part.
struct relocatable {
    static constexpr uint64_t code = 0x200;
    static constexpr uint64_t dynamic = 0x200;
    static constexpr uint64_t table = 0x300;
    static constexpr uint64_t data = 0x380;
    static constexpr uint64_t file_part = 0x400;
    static constexpr uint64_t mem_part = 0x1400;

    elf_image img;
    uint64_t vaddr;
    std::vector<elf64_dyn> dyn;
    std::vector<elf64_rela> rela;

    explicit relocatable(uint64_t at) : vaddr(at)
    {
        img.eh.e_entry = at + 0x10;
    }
    void standard_dynamic()
    {
        dyn = {{dt_rela, vaddr + table},
               {dt_relasz, rela.size() * sizeof(elf64_rela)},
               {dt_relaent, sizeof(elf64_rela)},
               {dt_null, 0}};
    }
    std::vector<uint8_t> bytes()
    {
        img.payload.assign(file_part, 0);
        for (uint64_t i = 0; i < code; ++i)
            img.payload[i] = static_cast<uint8_t>(0xc0 + i);
        for (size_t i = 0; i < dyn.size(); ++i)
            memcpy(img.payload.data() + dynamic + i * sizeof(elf64_dyn), &dyn[i], sizeof(elf64_dyn));
        for (size_t i = 0; i < rela.size(); ++i)
            memcpy(img.payload.data() + table + i * sizeof(elf64_rela), &rela[i], sizeof(elf64_rela));
        img.ph.clear();
        img.add(pt_load, data_offset, vaddr, file_part, mem_part);
        img.add(pt_dynamic, data_offset + dynamic, vaddr + dynamic, dyn.size() * sizeof(elf64_dyn),
                dyn.size() * sizeof(elf64_dyn));
        return img.bytes();
    }
};

std::vector<uint8_t> raw_image(uint32_t entry, uint32_t text, uint32_t bss, size_t code_bytes)
{
    std::vector<uint8_t> f(sizeof(tsapp_header) + code_bytes);
    const tsapp_header h{tsapp_magic, entry, text, bss, 0};
    memcpy(f.data(), &h, sizeof(h));
    for (size_t i = 0; i < code_bytes; ++i)
        f[sizeof(h) + i] = static_cast<uint8_t>(i + 1);
    return f;
}

// Plans and places `file` the way the loader does. 0 on acceptance.
struct outcome {
    int result;
    tsapp_plan plan;
    std::vector<uint8_t> window;
    std::string message;
};

outcome load(const std::vector<uint8_t>& file, const char* path = "/app.tsapp")
{
    fake::reset();
    outcome o{};
    o.result = tsapp_image_plan(file.data(), file.size(), path, o.plan);
    if (o.result == 0) {
        o.window.assign(o.plan.pages * tsapp_page_size, 0);
        o.result = tsapp_image_place(o.plan, file.data(), path, o.window.data(), window_addr);
    }
    o.message = printed();
    return o;
}

// ---- accepted images ------------------------------------------------------

TEST(TsappImage, ElfLowestSegmentAtPageBoundaryOpensTheWindow)
{
    relocatable r(0x1000);
    const outcome o = load(r.bytes());
    ASSERT_EQ(o.result, 0) << o.message;
    EXPECT_EQ(o.message, "");
    EXPECT_EQ(o.plan.format, tsapp_format::elf);
    EXPECT_EQ(o.plan.base, 0x1000u);
    EXPECT_EQ(o.plan.pages, 2u);  // 0x1400 bytes
    EXPECT_EQ(o.plan.entry, 0x10u);
    EXPECT_EQ(o.window[0], 0xc0);  // virtual address 0x1000 is the window's first byte
    EXPECT_EQ(o.window[0x1ff], static_cast<uint8_t>(0xc0 + 0x1ff));
    for (uint64_t i = relocatable::file_part; i < relocatable::mem_part; ++i)
        ASSERT_EQ(o.window[i], 0) << "zero-fill at " << i;
}

TEST(TsappImage, ElfBaseIsTheLowestSegmentRoundedDown)
{
    elf_image img;
    img.payload.assign(0x2000, 0x11);
    img.add(pt_load, data_offset, 0x3100, 0x100, 0x100);
    img.add(pt_load, data_offset + 0x1000, 0x5000, 0x10, 0x2000);
    img.eh.e_entry = 0x3100;
    const outcome o = load(img.bytes());
    ASSERT_EQ(o.result, 0) << o.message;
    EXPECT_EQ(o.plan.base, 0x3000u);
    EXPECT_EQ(o.plan.span, 0x4000u);
    EXPECT_EQ(o.plan.pages, 4u);
    EXPECT_EQ(o.plan.entry, 0x100u);
    EXPECT_EQ(o.window[0xff], 0);
    EXPECT_EQ(o.window[0x100], 0x11);
    EXPECT_EQ(o.window[0x2000], 0x11);
    EXPECT_EQ(o.window[0x2010], 0);
}

TEST(TsappImage, RelativeRelocationsGetTheWindowAddress)
{
    relocatable r(0x1000);
    r.rela = {{0x1000 + relocatable::data, r_aarch64_relative, 0x1234},
              {0x1000 + relocatable::data + 8, r_aarch64_relative, 0x1000},
              {0x1000 + relocatable::data + 16, 0x101 /* R_AARCH64_ABS64: ignored */, 0x55},
              {0x1000 + relocatable::data + 28, r_aarch64_relative, -0x1000}};
    r.standard_dynamic();
    const outcome o = load(r.bytes());
    ASSERT_EQ(o.result, 0) << o.message;
    EXPECT_EQ(o.message, "");
    const uint64_t d = relocatable::data;
    EXPECT_EQ(get<uint64_t>(o.window, d), window_addr - 0x1000 + 0x1234);
    EXPECT_EQ(get<uint64_t>(o.window, d + 8), window_addr);
    EXPECT_EQ(get<uint64_t>(o.window, d + 16), 0u);
    EXPECT_EQ(get<uint64_t>(o.window, d + 28), window_addr - 0x2000);  // unaligned target
}

TEST(TsappImage, DynamicSectionsThatAskForNoRelocationChangeNothing)
{
    struct variant {
        const char* what;
        std::vector<elf64_dyn> dyn;
    };
    const uint64_t table = 0x1000 + relocatable::table;
    const std::vector<variant> variants = {
        {"no DT_RELA", {{dt_relasz, 24}, {dt_relaent, 24}, {dt_null, 0}}},
        {"first tag DT_NULL", {{dt_null, 0}, {dt_rela, table}, {dt_relasz, 24}}},
        {"DT_RELASZ 0", {{dt_rela, table}, {dt_relasz, 0}, {dt_null, 0}}},
        {"DT_RELAENT 0", {{dt_rela, table}, {dt_relasz, 24}, {dt_relaent, 0}, {dt_null, 0}}},
        {"DT_RELAENT above DT_RELASZ", {{dt_rela, table}, {dt_relasz, 24}, {dt_relaent, 48}, {dt_null, 0}}},
    };
    for (const variant& v : variants) {
        relocatable r(0x1000);
        r.rela = {{0x1000 + relocatable::data, r_aarch64_relative, 0x77}};
        r.dyn = v.dyn;
        const outcome o = load(r.bytes());
        ASSERT_EQ(o.result, 0) << v.what << ": " << o.message;
        EXPECT_EQ(get<uint64_t>(o.window, relocatable::data), 0u) << v.what;
    }
}

TEST(TsappImage, RelocationEntrySizeDefaultsToTwentyFour)
{
    relocatable r(0x1000);
    r.rela = {{0x1000 + relocatable::data, r_aarch64_relative, 8},
              {0x1000 + relocatable::data + 8, r_aarch64_relative, 16}};
    r.dyn = {{dt_rela, 0x1000 + relocatable::table}, {dt_relasz, 48}, {dt_null, 0}};
    const outcome o = load(r.bytes());
    ASSERT_EQ(o.result, 0) << o.message;
    EXPECT_EQ(get<uint64_t>(o.window, relocatable::data), window_addr - 0x1000 + 8);
    EXPECT_EQ(get<uint64_t>(o.window, relocatable::data + 8), window_addr - 0x1000 + 16);
}

TEST(TsappImage, RawImageGetsCodeThenZeroFill)
{
    const outcome o = load(raw_image(0, 8, 5000, 8));
    ASSERT_EQ(o.result, 0) << o.message;
    EXPECT_EQ(o.plan.format, tsapp_format::raw);
    EXPECT_EQ(o.plan.pages, 2u);
    EXPECT_EQ(o.plan.entry, 0u);
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(o.window[i], i + 1);
    for (size_t i = 8; i < o.window.size(); ++i)
        ASSERT_EQ(o.window[i], 0) << i;
}

TEST(TsappImage, RawImageIgnoresBytesAfterItsText)
{
    const outcome o = load(raw_image(4, 16, 0, 64));
    ASSERT_EQ(o.result, 0) << o.message;
    EXPECT_EQ(o.plan.pages, 1u);
    EXPECT_EQ(o.plan.entry, 4u);
    EXPECT_EQ(o.window[15], 16);
    EXPECT_EQ(o.window[16], 0);
}

// ---- refused images ---------------------------------------------------------

struct refusal {
    const char* what;
    std::vector<uint8_t> file;
    std::string message;
};

std::vector<uint8_t> spoiled(void (*spoil)(relocatable&))
{
    relocatable r(0x1000);
    r.rela = {{0x1000 + relocatable::data, r_aarch64_relative, 0}};
    r.standard_dynamic();
    spoil(r);
    return r.bytes();
}

std::vector<uint8_t> spoiled_file(void (*spoil)(std::vector<uint8_t>&))
{
    relocatable r(0x1000);
    r.rela = {{0x1000 + relocatable::data, r_aarch64_relative, 0}};
    r.standard_dynamic();
    std::vector<uint8_t> f = r.bytes();
    spoil(f);
    return f;
}

TEST(TsappImage, MalformedImagesAreRefusedWithTheirReason)
{
    const std::string p = "tsapp: '/app.tsapp'";
    const std::vector<refusal> cases = {
        {"23 bytes, not an image", std::vector<uint8_t>(23, 'x'),
         "tsapp: '/app.tsapp' is not a valid .tsapp or ELF executable\n"},
        {"ELF magic but under 64 bytes", {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0},
         "tsapp: '/app.tsapp' is not a valid .tsapp or ELF executable\n"},
        {"raw with a wrong magic", [] { auto f = raw_image(0, 8, 0, 8); f[0] ^= 1; return f; }(),
         "tsapp: '/app.tsapp' is not a valid .tsapp or ELF executable\n"},
        {"32-bit ELF", spoiled([](relocatable& r) { r.img.eh.e_ident[ei_class] = 1; }),
         "tsapp: unsupported ELF architecture (64-bit ARM64 only)\n"},
        {"x86-64 ELF", spoiled([](relocatable& r) { r.img.eh.e_machine = 62; }),
         "tsapp: unsupported ELF architecture (64-bit ARM64 only)\n"},
        {"no program headers", spoiled_file([](std::vector<uint8_t>& f) { f[56] = f[57] = 0; }),
         "tsapp: no loadable PT_LOAD segments found\n"},
        {"program headers beyond the file",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint64_t>(f, 32, f.size() - 60); }),
         p + ": program headers lie outside the file\n"},
        {"program header offset wraps",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint64_t>(f, 32, ~uint64_t(0) - 8); }),
         p + ": program headers lie outside the file\n"},
        {"program header entries too small",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint16_t>(f, 54, 16); }),
         p + ": program headers lie outside the file\n"},
        {"too many program headers",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint16_t>(f, 56, 0xffff); }),
         p + ": program headers lie outside the file\n"},
        {"segment runs past the end of the file",
         spoiled_file([](std::vector<uint8_t>& f) { f.resize(data_offset + 0x100); }),
         p + ": segment 0 runs past the end of the file\n"},
        {"segment with more file bytes than memory",
         spoiled_file([](std::vector<uint8_t>& f) {
             put<uint64_t>(f, 64 + 40, 0x100);  // p_memsz of the PT_LOAD
         }),
         p + ": segment 0 holds more file data than memory\n"},
        {"segment wraps the address space",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint64_t>(f, 64 + 16, ~uint64_t(0) - 0x10); }),
         p + ": segment 0 wraps around the address space\n"},
        {"entry below the image", spoiled([](relocatable& r) { r.img.eh.e_entry = 0x10; }),
         p + ": entry point outside the image\n"},
        {"entry past the image", spoiled([](relocatable& r) { r.img.eh.e_entry = 0x1000 + 0x1400; }),
         p + ": entry point outside the image\n"},
        {"dynamic section outside the image",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint64_t>(f, 64 + 56 + 16, 0x9000); }),
         p + ": dynamic section outside the image\n"},
        {"dynamic section running off the image",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint64_t>(f, 64 + 56 + 40, 0x2000); }),
         p + ": dynamic section outside the image\n"},
        {"relocation table past the image",
         spoiled([](relocatable& r) { r.dyn[0].d_val = 0x1000 + 0x13f0; }),
         p + ": relocation table outside the image\n"},
        {"relocation table below the image", spoiled([](relocatable& r) { r.dyn[0].d_val = 0x10; }),
         p + ": relocation table outside the image\n"},
        {"relocation table too long", spoiled([](relocatable& r) { r.dyn[1].d_val = 24 * 0x1000; }),
         p + ": relocation table outside the image\n"},
        {"relocation table of absurd length",
         spoiled([](relocatable& r) { r.dyn[1].d_val = ~uint64_t(0) - 7; r.dyn[2].d_val = 1; }),
         p + ": relocation table outside the image\n"},
        {"relocation target past the image", spoiled([](relocatable& r) { r.rela[0].r_offset = 0x1000 + 0x1400; }),
         p + ": relocation 0 targets memory outside the image\n"},
        {"relocation target straddling the end",
         spoiled([](relocatable& r) { r.rela[0].r_offset = 0x1000 + 0x1400 - 4; }),
         p + ": relocation 0 targets memory outside the image\n"},
        {"relocation target below the image", spoiled([](relocatable& r) { r.rela[0].r_offset = 0x800; }),
         p + ": relocation 0 targets memory outside the image\n"},
        {"raw text beyond the file", raw_image(0, 9, 0, 8),
         p + ": text size 9 exceeds the file (8 bytes follow the header)\n"},
        {"raw text size absurd", raw_image(0, 0xffffffffu, 0, 8),
         p + ": text size 4294967295 exceeds the file (8 bytes follow the header)\n"},
        {"raw entry beyond the text", raw_image(8, 8, 4096, 8), p + ": entry point outside the image\n"},
        {"raw header without text", raw_image(0, 0, 0, 0), p + ": entry point outside the image\n"},
        {"raw bss beyond any window", raw_image(0, 8, 0xffffffffu, 8),
         p + ": image spans 4294967303 bytes, more than 268435456\n"},
        {"segment spanning nearly 2^64",
         spoiled_file([](std::vector<uint8_t>& f) { put<uint64_t>(f, 64 + 40, ~uint64_t(0) - 0x2000); }),
         ""},
    };
    for (const refusal& c : cases) {
        const outcome o = load(c.file);
        EXPECT_EQ(o.result, -1) << c.what;
        if (!c.message.empty())
            EXPECT_EQ(o.message, c.message) << c.what;
        else
            EXPECT_NE(o.message.find("more than 268435456"), std::string::npos) << c.what << ": " << o.message;
    }
}

std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Found by the fuzzer: a PT_LOAD at 0 with p_memsz 2^64 - 160 spans so much
// that rounding it up to pages wrapped to none; the image was accepted with
// a zero-page window and its bytes would have been copied past it.
TEST(TsappImage, FuzzedSpanThatRoundedToNoPagesIsRefused)
{
    const auto file = read_all(TAVREL_SOURCE_DIR "/tests/fuzz/regressions/tsapp_image/span_wraps_to_no_pages");
    ASSERT_GT(file.size(), 64u);
    fake::reset();
    tsapp_plan plan{};
    EXPECT_EQ(tsapp_image_plan(file.data(), file.size(), "/fuzzed", plan), -1);
    EXPECT_NE(printed().find("tsapp: '/fuzzed': image spans"), std::string::npos) << printed();
}

TEST(TsappImage, ImagesWithoutLoadableBytesAreRefused)
{
    struct variant {
        const char* what;
        void (*spoil)(elf_image&);
    };
    const variant variants[] = {
        {"only a dynamic segment", [](elf_image& i) { i.add(pt_dynamic, data_offset, 0, 16, 16); }},
        {"an empty PT_LOAD", [](elf_image& i) { i.add(pt_load, data_offset, 0x1000, 0, 0); }},
    };
    for (const variant& v : variants) {
        elf_image img;
        img.payload.assign(16, 0);
        v.spoil(img);
        const outcome o = load(img.bytes());
        EXPECT_EQ(o.result, -1) << v.what;
        EXPECT_EQ(o.message, "tsapp: no loadable PT_LOAD segments found\n") << v.what;
    }
}

// ---- what the build produced --------------------------------------------------

std::vector<std::string> built_images()
{
    std::vector<std::string> out;
    for (const char* dir : {"/apps", "/test-apps"}) {
        const std::string d = std::string(TAVREL_BUILD_DIR) + dir;
        DIR* h = opendir(d.c_str());
        if (h == nullptr)
            continue;
        while (dirent* e = readdir(h)) {
            const std::string n = e->d_name;
            if (n.size() > 6 && n.compare(n.size() - 6, 6, ".tsapp") == 0)
                out.push_back(d + "/" + n);
        }
        closedir(h);
    }
    return out;
}

TEST(TsappImage, EveryBuiltApplicationLoads)
{
    const auto images = built_images();
    ASSERT_FALSE(images.empty()) << "no applications in " << TAVREL_BUILD_DIR;
    for (const std::string& path : images) {
        const auto file = read_all(path);
        const outcome o = load(file, path.c_str());
        ASSERT_EQ(o.result, 0) << path << ": " << o.message;
        EXPECT_LT(o.plan.entry, o.plan.span) << path;
        if (o.plan.format == tsapp_format::raw)
            continue;
        // Every relocated word must point into the image.
        const tsapp_plan& plan = o.plan;
        for (unsigned i = 0; i < plan.phnum; ++i) {
            elf64_phdr ph;
            memcpy(&ph, file.data() + plan.phoff + i * plan.phentsize, sizeof(ph));
            if (ph.p_type != pt_dynamic)
                continue;
            uint64_t rela = 0;
            uint64_t relasz = 0;
            for (uint64_t at = 0; at + 16 <= ph.p_memsz; at += 16) {
                const auto d = get<elf64_dyn>(o.window, ph.p_vaddr - plan.base + at);
                if (d.d_tag == dt_null)
                    break;
                if (d.d_tag == dt_rela)
                    rela = d.d_val;
                if (d.d_tag == dt_relasz)
                    relasz = d.d_val;
            }
            for (uint64_t r = 0; r < relasz; r += sizeof(elf64_rela)) {
                const auto rel = get<elf64_rela>(o.window, rela - plan.base + r);
                ASSERT_EQ(rel.r_info & 0xffffffff, r_aarch64_relative) << path;
                const auto v = get<uint64_t>(o.window, rel.r_offset - plan.base);
                EXPECT_GE(v, window_addr) << path;
                EXPECT_LT(v, window_addr + plan.span) << path;
            }
        }
    }
}

} // namespace
