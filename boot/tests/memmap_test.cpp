// Host tests of the firmware-map translation: types, the framebuffer carve
// out, sorting and merging, and the bounds on input and output.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boot/efi.h"
#include "boot/memmap.h"

namespace {

using bootproto::region;

// Firmware descriptors are usually larger than the structure; use its stride.
constexpr uint64_t stride = 48;

struct fw_map {
    std::vector<uint8_t> bytes;
    void add(uint32_t type, uint64_t base, uint64_t pages)
    {
        efi::memory_descriptor d = {type, 0, base, 0, pages, 0};
        const size_t at = bytes.size();
        bytes.resize(at + stride, 0xee);
        memcpy(bytes.data() + at, &d, sizeof(d));
    }
    uint64_t count() const { return bytes.size() / stride; }
};

std::vector<region> translate(const fw_map& m, uint64_t fb_base = 0, uint64_t fb_size = 0)
{
    std::vector<region> out(memmap_capacity(m.count()));
    uint64_t n = 0;
    EXPECT_EQ(memmap_translate(m.bytes.data(), m.bytes.size(), stride, fb_base, fb_size, out.data(),
                               out.size(), &n),
              0);
    out.resize(n);
    return out;
}

struct type_case {
    uint32_t efi_type;
    uint64_t region_type;
};

const type_case type_cases[] = {
    {efi::conventional_memory, bootproto::region_usable},
    {efi::boot_services_code, bootproto::region_usable},
    {efi::boot_services_data, bootproto::region_usable},
    {efi::loader_code, bootproto::region_bootloader_reclaimable},
    {efi::loader_data, bootproto::region_bootloader_reclaimable},
    {efi::kernel_image_memory, bootproto::region_executable_and_modules},
    {efi::reserved_memory, bootproto::region_reserved},
    {efi::runtime_services_code, bootproto::region_reserved},
    {efi::runtime_services_data, bootproto::region_reserved},
    {efi::acpi_reclaim_memory, bootproto::region_acpi_reclaimable},
    {efi::acpi_memory_nvs, bootproto::region_acpi_nvs},
    {efi::unusable_memory, bootproto::region_bad_memory},
    {efi::pal_code, bootproto::region_reserved},
    {efi::persistent_memory, bootproto::region_reserved},
    {0x70000000, bootproto::region_reserved},  // OEM type
    {0x80000002, bootproto::region_reserved},  // another loader's type
};

TEST(memmap, translates_every_firmware_type)
{
    for (const type_case& c : type_cases) {
        fw_map m;
        m.add(c.efi_type, 0x40000000, 4);
        const auto r = translate(m);
        ASSERT_EQ(r.size(), 1u) << c.efi_type;
        EXPECT_EQ(r[0].type, c.region_type) << c.efi_type;
        EXPECT_EQ(r[0].base, 0x40000000u);
        EXPECT_EQ(r[0].length, 4u * 4096);
    }
}

TEST(memmap, device_windows_and_empty_entries_are_left_out)
{
    fw_map m;
    m.add(efi::memory_mapped_io, 0x04000000, 16);
    m.add(efi::memory_mapped_io_port_space, 0x3eff0000, 16);
    m.add(efi::conventional_memory, 0x40000000, 0);
    m.add(efi::conventional_memory, 0x40001000, 1);
    const auto r = translate(m);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].base, 0x40001000u);
}

TEST(memmap, sorts_and_merges_same_type_neighbours_only)
{
    fw_map m;
    m.add(efi::boot_services_data, 0x40003000, 1);
    m.add(efi::conventional_memory, 0x40000000, 2);
    m.add(efi::boot_services_code, 0x40002000, 1);  // usable 0x40000000..0x40004000
    m.add(efi::loader_data, 0x40004000, 1);
    m.add(efi::conventional_memory, 0x40006000, 1);  // gap before it: not merged
    m.add(efi::conventional_memory, 0x40005000, 1);  // fills the gap: merged with it
    const auto r = translate(m);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].base, 0x40000000u);
    EXPECT_EQ(r[0].length, 0x4000u);
    EXPECT_EQ(r[0].type, bootproto::region_usable);
    EXPECT_EQ(r[1].type, bootproto::region_bootloader_reclaimable);
    EXPECT_EQ(r[2].base, 0x40005000u);
    EXPECT_EQ(r[2].length, 0x2000u);
    EXPECT_EQ(r[2].type, bootproto::region_usable);
}

TEST(memmap, framebuffer_inside_a_reserved_entry_splits_it_in_three)
{
    fw_map m;
    m.add(efi::conventional_memory, 0x40000000, 0x100);
    m.add(efi::reserved_memory, 0x40100000, 0x400);  // 4 MiB
    const uint64_t fb = 0x40180000, fb_size = 1024 * 768 * 4;
    const auto r = translate(m, fb, fb_size);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].type, bootproto::region_reserved);
    EXPECT_EQ(r[1].base + r[1].length, fb);
    EXPECT_EQ(r[2].type, bootproto::region_framebuffer);
    EXPECT_EQ(r[2].base, fb);
    EXPECT_EQ(r[2].length, fb_size);
    EXPECT_EQ(r[3].type, bootproto::region_reserved);
    EXPECT_EQ(r[3].base, fb + fb_size);
    EXPECT_EQ(r[3].base + r[3].length, 0x40500000u);
}

TEST(memmap, framebuffer_filling_its_entry_replaces_it)
{
    fw_map m;
    m.add(efi::reserved_memory, 0x7c430000, 0x300);
    const auto r = translate(m, 0x7c430000, 0x300000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, bootproto::region_framebuffer);
}

TEST(memmap, framebuffer_outside_the_map_is_added)
{
    fw_map m;
    m.add(efi::conventional_memory, 0x40000000, 16);
    m.add(efi::memory_mapped_io, 0x10000000, 0x1000);  // a PCI window the screen lives in
    const auto r = translate(m, 0x10000000, 0x300000);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].base, 0x10000000u);
    EXPECT_EQ(r[0].type, bootproto::region_framebuffer);
}

TEST(memmap, unaligned_framebuffer_is_widened_to_whole_pages)
{
    fw_map m;
    m.add(efi::reserved_memory, 0x40000000, 16);
    const auto r = translate(m, 0x40001800, 0x1000);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].base, 0x40001000u);
    EXPECT_EQ(r[1].length, 0x2000u);
    EXPECT_EQ(r[2].base, 0x40003000u);
}

TEST(memmap, framebuffer_spanning_two_entries_trims_both)
{
    fw_map m;
    m.add(efi::reserved_memory, 0x40000000, 4);
    m.add(efi::runtime_services_data, 0x40004000, 4);
    const auto r = translate(m, 0x40002000, 0x4000);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].length, 0x2000u);
    EXPECT_EQ(r[1].type, bootproto::region_framebuffer);
    EXPECT_EQ(r[2].base, 0x40006000u);
    EXPECT_EQ(r[2].length, 0x2000u);
}

TEST(memmap, refuses_output_that_does_not_fit)
{
    fw_map m;
    for (uint64_t i = 0; i < 8; ++i)
        m.add(i % 2 ? efi::loader_data : efi::conventional_memory, 0x40000000 + i * 0x2000, 1);
    std::vector<region> out(8);
    uint64_t n = 0;
    // Eight separate regions plus no framebuffer fit exactly in eight.
    EXPECT_EQ(memmap_translate(m.bytes.data(), m.bytes.size(), stride, 0, 0, out.data(), 8, &n), 0);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(memmap_translate(m.bytes.data(), m.bytes.size(), stride, 0, 0, out.data(), 7, &n), -1);
    // The split around a framebuffer needs the two extra slots memmap_capacity promises.
    fw_map one;
    one.add(efi::reserved_memory, 0x40000000, 16);
    std::vector<region> three(memmap_capacity(1));
    EXPECT_EQ(memmap_translate(one.bytes.data(), one.bytes.size(), stride, 0x40004000, 0x1000,
                               three.data(), three.size(), &n),
              0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(memmap_translate(one.bytes.data(), one.bytes.size(), stride, 0x40004000, 0x1000,
                               three.data(), 2, &n),
              -1);
}

TEST(memmap, refuses_impossible_input)
{
    fw_map m;
    m.add(efi::conventional_memory, 0xfffffffffffff000ull, 2);  // runs past the top
    std::vector<region> out(4);
    uint64_t n = 0;
    EXPECT_EQ(memmap_translate(m.bytes.data(), m.bytes.size(), stride, 0, 0, out.data(), 4, &n), -1);
    fw_map ok;
    ok.add(efi::conventional_memory, 0x40000000, 1);
    EXPECT_EQ(memmap_translate(ok.bytes.data(), ok.bytes.size(), 32, 0, 0, out.data(), 4, &n), -1);
    EXPECT_EQ(memmap_translate(nullptr, 48, stride, 0, 0, out.data(), 4, &n), -1);
    EXPECT_EQ(memmap_translate(ok.bytes.data(), ok.bytes.size(), stride, ~0ull - 100, 0x1000,
                               out.data(), 4, &n),
              -1);
}

TEST(memmap, partial_trailing_descriptor_is_not_read)
{
    fw_map m;
    m.add(efi::conventional_memory, 0x40000000, 1);
    m.add(efi::loader_data, 0x50000000, 1);
    std::vector<region> out(4);
    uint64_t n = 0;
    ASSERT_EQ(memmap_translate(m.bytes.data(), m.bytes.size() - 8, stride, 0, 0, out.data(), 4, &n),
              0);
    EXPECT_EQ(n, 1u);
}

} // namespace
