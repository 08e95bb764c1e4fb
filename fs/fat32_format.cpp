// FAT32 format: lays out a new volume over a whole device (512-byte
// clusters while the cluster count allows, larger ones beyond), clears
// every FAT sector, writes the boot sector last so a format that fails
// half-way leaves no volume to mount, and then mounts the result. Devices
// too small for a real FAT32 cluster count are refused untouched.
#include "fs/fat32_volume.h"

#include "kernel/format.h"
#include "kernel/string.h"

namespace {

constexpr uint32_t reserved_sectors = 32;
constexpr uint32_t fat_copies = 2;
constexpr uint32_t min_fat_sectors = 32;
constexpr uint32_t fsinfo_sector = 1;
constexpr uint32_t backup_boot_sector = 6;
constexpr uint32_t backup_fsinfo_sector = 7;
constexpr uint32_t root_cluster = 2;
constexpr uint32_t max_sectors_per_cluster = 128;
constexpr uint8_t media_fixed = 0xF8;
constexpr uint16_t geometry_sectors = 32;
constexpr uint16_t geometry_heads = 32;
constexpr uint8_t drive_hard_disk = 0x80;
constexpr uint8_t extended_boot_signature = 0x29;
constexpr uint32_t volume_id = 0x20261109;
constexpr uint8_t jump_code[3] = {0xEB, 0x58, 0x90};
constexpr uint32_t zero_sectors = 128;

uint8_t s_zeros[zero_sectors * fat_sector_size];  // never written: all zero

struct layout {
    uint32_t total;               // sectors
    uint32_t sectors_per_cluster;
    uint32_t fat_sectors;
    uint32_t clusters;
};

bool plan(uint64_t sectors, layout& out)
{
    uint32_t n = sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(sectors);
    if (n <= reserved_sectors)
        return false;
    uint64_t data = n - reserved_sectors;
    for (uint32_t spc = 1; spc <= max_sectors_per_cluster; spc *= 2) {
        uint64_t per_fat_sector = uint64_t(fat_entries_per_sector) * spc;
        uint64_t fat = (data + per_fat_sector - 1) / per_fat_sector;
        if (fat < min_fat_sectors)
            fat = min_fat_sectors;
        if (fat_copies * fat >= data)
            return false;
        uint64_t clusters = (data - fat_copies * fat) / spc;
        while (fat * fat_entries_per_sector < clusters + fat_first_cluster) {
            ++fat;
            clusters = (data - fat_copies * fat) / spc;
        }
        if (clusters > fat_max_clusters)
            continue;
        out = {n, spc, uint32_t(fat), uint32_t(clusters)};
        return clusters >= fat32_min_clusters;
    }
    return false;
}

bool label_char_ok(unsigned char c)
{
    if (c < 0x20 || c >= 0x7F)
        return false;
    for (const char* p = "\"*+,./:;<=>?[\\]|"; *p != 0; ++p)
        if (c == static_cast<unsigned char>(*p))
            return false;
    return true;
}

// The 11-byte label; false for none ("NO NAME").
bool make_label(const char* label, char (&out)[11])
{
    memset(out, ' ', sizeof out);
    bool any = false;
    for (size_t i = 0; label != nullptr && label[i] != 0 && i < sizeof out; ++i) {
        auto c = static_cast<unsigned char>(label[i]);
        out[i] = label_char_ok(c) ? char(c) : '_';
        any |= out[i] != ' ';
    }
    if (!any)
        memcpy(out, "NO NAME    ", sizeof out);
    return any;
}

int write_zeros(block_device* dev, uint64_t lba, uint64_t count)
{
    while (count > 0) {
        uint32_t n = count < zero_sectors ? uint32_t(count) : zero_sectors;
        if (dev->write(dev, lba, n, s_zeros) != 0)
            return -1;
        lba += n;
        count -= n;
    }
    return 0;
}

} // namespace

int fat32_format(block_device* dev, const char* label)
{
    if (dev == nullptr || dev->write == nullptr || dev->read == nullptr)
        return -1;
    if (dev->block_size != fat_sector_size) {
        kprintf("FAT32: %s: %u-byte blocks are not supported\n", dev->name, dev->block_size);
        return -1;
    }
    layout l;
    if (!plan(dev->block_count, l)) {
        kprintf("FAT32: %s is too small for FAT32 (%u clusters needed)\n", dev->name, fat32_min_clusters);
        return -1;
    }
    char name[11];
    bool has_label = make_label(label, name);

    uint8_t boot[fat_sector_size] = {};
    fat32_bpb b;
    memset(&b, 0, sizeof b);
    memcpy(b.jmp, jump_code, sizeof b.jmp);
    memcpy(b.oem, "MSDOS5.0", sizeof b.oem);
    b.bytes_per_sector = fat_sector_size;
    b.sectors_per_cluster = uint8_t(l.sectors_per_cluster);
    b.reserved_sectors = reserved_sectors;
    b.fats_count = fat_copies;
    b.media_type = media_fixed;
    b.sectors_per_track = geometry_sectors;
    b.head_count = geometry_heads;
    b.total_sectors_32 = l.total;
    b.sectors_per_fat_32 = l.fat_sectors;
    b.root_cluster = root_cluster;
    b.fs_info_sector = fsinfo_sector;
    b.backup_boot_sector = backup_boot_sector;
    b.drive_number = drive_hard_disk;
    b.boot_signature = extended_boot_signature;
    b.volume_id = volume_id;
    memcpy(b.volume_label, name, sizeof b.volume_label);
    memcpy(b.fs_type, "FAT32   ", sizeof b.fs_type);
    memcpy(boot, &b, sizeof b);
    boot[boot_signature_offset] = boot_signature_0;
    boot[boot_signature_offset + 1] = boot_signature_1;

    fat32_fsinfo info;
    memset(&info, 0, sizeof info);
    info.lead_signature = fsinfo_lead_signature;
    info.struct_signature = fsinfo_struct_signature;
    info.free_count = l.clusters - 1;  // all but the root directory
    info.next_free = root_cluster + 1;
    info.trail_signature = fsinfo_trail_signature;

    uint32_t first_fat[fat_entries_per_sector] = {};
    first_fat[0] = fat_media_entry;
    first_fat[1] = fat_eoc;
    first_fat[2] = fat_eoc;  // the root directory, one cluster

    uint8_t root[fat_sector_size] = {};
    if (has_label) {
        fat_dir_entry e;
        memset(&e, 0, sizeof e);
        memcpy(e.name, name, sizeof e.name);
        e.attr = attr_volume_id;
        memcpy(root, &e, sizeof e);
    }

    // From the first write on, whatever was mounted from this device is gone.
    if (g_fs.mounted && g_fs.bdev == dev)
        g_fs.mounted = false;
    uint64_t root_lba = reserved_sectors + uint64_t(fat_copies) * l.fat_sectors;
    bool ok = write_zeros(dev, 0, reserved_sectors) == 0 &&
              dev->write(dev, fsinfo_sector, 1, &info) == 0 &&
              dev->write(dev, backup_fsinfo_sector, 1, &info) == 0;
    for (uint32_t f = 0; ok && f < fat_copies; ++f) {
        uint64_t fat = reserved_sectors + uint64_t(f) * l.fat_sectors;
        ok = dev->write(dev, fat, 1, first_fat) == 0 && write_zeros(dev, fat + 1, l.fat_sectors - 1) == 0;
    }
    ok = ok && write_zeros(dev, root_lba, l.sectors_per_cluster) == 0 &&
         dev->write(dev, root_lba, 1, root) == 0 &&
         dev->write(dev, backup_boot_sector, 1, boot) == 0 && dev->write(dev, 0, 1, boot) == 0;
    if (!ok) {
        kprintf("FAT32: formatting %s failed: write error\n", dev->name);
        return -1;
    }
    return fat32_mount(dev);
}
