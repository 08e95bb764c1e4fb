// Volume creation: plans the group geometry for a device and lays out an
// empty ZuzoviVA volume on it (superblock, descriptor table, bitmaps, inode
// tables, root directory), then mounts it. The boot area (block 0) is left
// as it was. Every write is checked to stay inside the planned volume and
// to succeed; the superblock is cleared first and written last.
#include <stddef.h>
#include <stdint.h>

#include "fs/zuzoviva_internal.h"
#include "kernel/format.h"
#include "kernel/string.h"

namespace {

constexpr uint32_t B = zuzoviva_format_block_size;
constexpr uint32_t zero_run_blocks = 16;              // inode-table blocks per write
constexpr char default_label[] = "ZUZOVIVA";

uint8_t s_mkfs_block[B];
uint8_t s_mkfs_zero[zero_run_blocks * B];             // never written: stays zero
uint8_t s_mkfs_area[zuzoviva_max_groups * sizeof(zuzoviva_group_desc)];
zuzoviva_group_desc s_mkfs_gdt[zuzoviva_max_groups];
zuzoviva_superblock s_mkfs_sb;

// Writes `count` 1 KiB blocks from `first` on, refusing anything past the
// planned volume or the device.
int put_blocks(block_device* dev, uint64_t limit, uint64_t first, uint32_t count, const void* buf)
{
    if (first + count > limit)
        return -1;
    const uint32_t per = B / dev->block_size;
    const uint64_t lba = first * per;
    const uint64_t n = static_cast<uint64_t>(count) * per;
    if (lba + n > dev->block_count)
        return -1;
    return dev->write(dev, lba, static_cast<uint32_t>(n), const_cast<void*>(buf)) == 0 ? 0 : -1;
}

void set_bit(uint8_t* map, uint32_t bit) { map[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }

} // namespace

int zuzoviva_plan_layout(uint64_t bytes, zuzoviva_layout* out)
{
    const uint64_t total = bytes / B;
    const uint64_t per_group = bytes < zuzoviva_one_group_limit ? total : zuzoviva_format_blocks_per_group;
    if (per_group == 0)
        return -1;
    uint64_t groups = (total + per_group - 1) / per_group;
    if (groups < 1)
        groups = 1;
    if (groups > zuzoviva_max_groups)
        groups = zuzoviva_max_groups;
    uint64_t recorded = total;
    // A last group with no room for a data block after its bitmaps and
    // inode table is not made: its metadata would run past the volume's end
    // (over the next partition). The remainder stays unused.
    const uint64_t last_start = (groups - 1) * per_group;
    if (groups > 1 && total < groups * per_group && total - last_start <= zuzoviva_group_meta_blocks) {
        --groups;
        recorded = groups * per_group;
    }
    const uint32_t gdt_blocks = zuzoviva_format_gdt_blocks(static_cast<uint32_t>(groups));
    // Group 0 holds the boot area, superblock, table, metadata and root block.
    if (per_group < gdt_blocks + zuzoviva_group_meta_blocks + 3 || per_group > 8 * B)
        return -1;
    out->total_blocks = recorded;
    out->blocks_per_group = static_cast<uint32_t>(per_group);
    out->groups = static_cast<uint32_t>(groups);
    out->gdt_blocks = gdt_blocks;
    return 0;
}

int zuzoviva_format(block_device* dev, const char* label)
{
    if (!dev || !dev->write || !dev->read || dev->block_count < zuzoviva_min_device_blocks)
        return -1;
    const uint32_t d = dev->block_size;
    if (d < zuzoviva_min_block_size || d > B || B % d != 0) {
        kprintf("ZuzoviVA: %s: device blocks of %u B are not supported\n", dev->name, d);
        return -1;
    }
    zuzoviva_layout lay;
    if (zuzoviva_plan_layout(dev->block_count * d, &lay) != 0)
        return -1;
    const uint32_t G = lay.blocks_per_group;
    const uint64_t covered = static_cast<uint64_t>(lay.groups) * G < lay.total_blocks
                                 ? static_cast<uint64_t>(lay.groups) * G
                                 : lay.total_blocks;
    const uint32_t root_block = lay.gdt_blocks + 4 + zuzoviva_inode_table_blocks;

    // Descriptor table.
    memset(s_mkfs_gdt, 0, sizeof(s_mkfs_gdt));
    uint64_t free_blocks = 0;
    for (uint32_t g = 0; g < lay.groups; ++g) {
        zuzoviva_group_desc& gd = s_mkfs_gdt[g];
        const uint64_t start = static_cast<uint64_t>(g) * G;
        const uint64_t end = start + G < covered ? start + G : covered;
        const uint32_t n = static_cast<uint32_t>(end - start);
        if (g == 0) {
            gd.bg_block_bitmap = lay.gdt_blocks + 2;
            gd.bg_inode_bitmap = lay.gdt_blocks + 3;
            gd.bg_inode_table = lay.gdt_blocks + 4;
            gd.bg_free_blocks_count = n - (root_block + 1);
            gd.bg_free_inodes_count = zuzoviva_format_inodes_per_group - 2;
            gd.bg_used_dirs_count = 1;
        } else {
            gd.bg_block_bitmap = static_cast<uint32_t>(start);
            gd.bg_inode_bitmap = static_cast<uint32_t>(start + 1);
            gd.bg_inode_table = static_cast<uint32_t>(start + 2);
            gd.bg_free_blocks_count = n - (n < zuzoviva_group_meta_blocks ? n : zuzoviva_group_meta_blocks);
            gd.bg_free_inodes_count = zuzoviva_format_inodes_per_group;
            gd.bg_used_dirs_count = 0;
        }
        free_blocks += gd.bg_free_blocks_count;
    }

    // Superblock.
    zuzoviva_superblock& sb = s_mkfs_sb;
    memset(&sb, 0, sizeof(sb));
    sb.s_magic = zuzoviva_magic;
    sb.s_version = zuzoviva_version;
    sb.s_block_size = B;
    sb.s_blocks_per_group = G;
    sb.s_inodes_per_group = zuzoviva_format_inodes_per_group;
    sb.s_inode_size = zuzoviva_inode_size;
    sb.s_total_blocks = lay.total_blocks;
    sb.s_free_blocks = free_blocks;
    sb.s_total_inodes = lay.groups * zuzoviva_format_inodes_per_group;
    sb.s_free_inodes = sb.s_total_inodes - 2;
    sb.s_root_inode = zuzoviva_root_ino;
    sb.s_state = zuzoviva_state_clean;
    sb.s_max_mount_count = zuzoviva_default_max_mounts;
    const char* name = label && label[0] ? label : default_label;
    for (size_t i = 0; i < sizeof(sb.s_volume_name) - 1 && name[i]; ++i)
        sb.s_volume_name[i] = name[i];

    // The superblock goes last: first whatever volume was here stops being
    // one, so a format that fails half-way leaves nothing that mounts.
    memset(s_mkfs_block, 0, B);
    if (dev->write(dev, zuzoviva_superblock_offset / d, zuzoviva_superblock_area / d, s_mkfs_block) != 0)
        return -1;
    if (s_zv.mounted && s_zv.bdev == dev)
        s_zv.mounted = false;
    const uint32_t gdt_bytes = lay.groups * sizeof(zuzoviva_group_desc);
    const uint32_t gdt_dev_blocks = (gdt_bytes + d - 1) / d;
    memset(s_mkfs_area, 0, sizeof(s_mkfs_area));
    memcpy(s_mkfs_area, s_mkfs_gdt, gdt_bytes);
    bool ok = dev->write(dev, zuzoviva_gdt_offset_1k / d, gdt_dev_blocks, s_mkfs_area) == 0;

    for (uint32_t g = 0; ok && g < lay.groups; ++g) {
        const zuzoviva_group_desc& gd = s_mkfs_gdt[g];
        const uint64_t start = static_cast<uint64_t>(g) * G;
        const uint64_t end = start + G < covered ? start + G : covered;
        const uint32_t n = static_cast<uint32_t>(end - start);
        memset(s_mkfs_block, 0, B);
        const uint32_t meta_end = (g == 0 ? root_block + 1 : zuzoviva_group_meta_blocks);
        for (uint32_t i = 0; i < meta_end && i < G; ++i)
            set_bit(s_mkfs_block, i);
        for (uint32_t i = n; i < G; ++i)
            set_bit(s_mkfs_block, i);               // past the volume's end
        ok = ok && put_blocks(dev, covered, gd.bg_block_bitmap, 1, s_mkfs_block) == 0;

        memset(s_mkfs_block, 0, B);
        if (g == 0) {
            set_bit(s_mkfs_block, 0);
            set_bit(s_mkfs_block, 1);
        }
        ok = ok && put_blocks(dev, covered, gd.bg_inode_bitmap, 1, s_mkfs_block) == 0;

        for (uint32_t i = 0; ok && i < zuzoviva_inode_table_blocks; i += zero_run_blocks)
            ok = put_blocks(dev, covered, gd.bg_inode_table + i, zero_run_blocks, s_mkfs_zero) == 0;
    }

    // Root inode: index 1 of group 0's table, in the table's first block.
    zuzoviva_inode root;
    memset(&root, 0, sizeof(root));
    root.i_mode = zuzoviva_new_dir_mode;
    root.i_size_lo = B;
    root.i_links_count = 2;
    root.i_blocks = B / zuzoviva_sector;
    root.i_block[0] = root_block;
    memset(s_mkfs_block, 0, B);
    memcpy(s_mkfs_block + (zuzoviva_root_ino - 1) * zuzoviva_inode_size, &root, sizeof(root));
    ok = ok && put_blocks(dev, covered, s_mkfs_gdt[0].bg_inode_table, 1, s_mkfs_block) == 0;

    // Root directory: "." and "..", both the root itself.
    memset(s_mkfs_block, 0, B);
    zuzoviva_dirent dot;
    memset(&dot, 0, sizeof(dot));
    dot.inode = zuzoviva_root_ino;
    dot.rec_len = zuzoviva_dirent_len;
    dot.name_len = 1;
    dot.file_type = zuzoviva_ft_dir;
    dot.name[0] = '.';
    memcpy(s_mkfs_block, &dot, sizeof(dot));
    dot.rec_len = B - zuzoviva_dirent_len;
    dot.name_len = 2;
    dot.name[1] = '.';
    memcpy(s_mkfs_block + zuzoviva_dirent_len, &dot, zuzoviva_dirent_header + 3);
    ok = ok && put_blocks(dev, covered, root_block, 1, s_mkfs_block) == 0;

    memset(s_mkfs_block, 0, B);
    memcpy(s_mkfs_block, &sb, sizeof(sb));
    ok = ok && dev->write(dev, zuzoviva_superblock_offset / d, zuzoviva_superblock_area / d, s_mkfs_block) == 0;
    if (!ok) {
        kprintf("ZuzoviVA: formatting %s failed: write error\n", dev->name);
        return -1;
    }
    return zuzoviva_mount(dev);
}
