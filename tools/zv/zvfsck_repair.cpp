// zvfsck --repair: after a full check, mends the damage a power cut or a
// failed write may leave (orphan inodes, lost blocks, stale records and
// counts) by rebuilding the bitmaps and counts from what the tree reaches.
// It refuses to write when the check found anything else.
#include <stdio.h>
#include <string.h>

#include "tools/zv/zvfsck_internal.h"

namespace {

// Problems that the rebuild below mends.
const char* const mendable[] = {
    "marked in use but nothing owns it",
    "but marked free",
    "that no directory reaches (orphan)",
    "marked in use but empty",
    "marked free but its record is not cleared",
    "free block count",
    "free inode count",
    "directory count",
    "free blocks, the groups count",
    "free inodes, the groups count",
};

bool is_mendable(const std::string& p)
{
    if (p.find("past the volume's end") != std::string::npos || p.find("metadata marked free") != std::string::npos)
        return false;
    for (const char* m : mendable)
        if (p.find(m) != std::string::npos)
            return true;
    return false;
}

void set_bit(std::vector<uint8_t>& map, uint32_t i, bool on)
{
    if (on)
        map[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    else
        map[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
}

bool bit(const std::vector<uint8_t>& map, uint32_t i) { return (map[i / 8] >> (i % 8)) & 1; }

// Writes `bytes` at byte `offset`, reading first whatever the device blocks
// hold around them.
bool write_bytes(zvfsck_run& r, uint64_t offset, uint32_t bytes, const void* buf)
{
    const uint32_t d = r.dev->block_size;
    const uint64_t lba = offset / d;
    const uint32_t n = static_cast<uint32_t>((offset % d + bytes + d - 1) / d);
    if (lba + n > r.dev->block_count)
        return false;
    std::vector<uint8_t> tmp(static_cast<size_t>(n) * d);
    if (r.dev->read(r.dev, lba, n, tmp.data()) != 0)
        return false;
    memcpy(tmp.data() + offset % d, buf, bytes);
    return r.dev->write(r.dev, lba, n, tmp.data()) == 0;
}

} // namespace

int zvfsck_repair(block_device* dev, zvfsck_report& out, std::vector<std::string>& mended)
{
    mended.clear();
    zvfsck_run r;
    r.dev = dev;
    r.rep = &out;
    if (!dev || !dev->write) {
        out.problems.push_back("device: not writable");
        return -1;
    }
    if (!zvfsck_run_checks(r))
        return -1;
    if (out.problems.empty())
        return 0;
    for (uint32_t g = 0; g < r.groups; ++g)
        if (!r.group_ok[g])
            return -1;
    for (const std::string& p : out.problems)
        if (!is_mendable(p)) {
            mended.push_back("not repairing: " + p);
            return -1;
        }

    // Which inodes stay: in use, readable, a file or directory the tree reaches.
    std::vector<bool> keep(r.total_inodes + 1, false);
    for (uint32_t n = 1; n <= r.total_inodes; ++n) {
        const zvfsck_inode& in = r.inodes[n - 1];
        keep[n] = n == 1 || (in.used && in.readable && in.reached && in.raw.i_mode != 0);
    }
    std::vector<uint8_t> map, table;
    uint64_t free_blocks = 0, free_inodes = 0;
    char line[160];
    for (uint32_t g = 0; g < r.groups; ++g) {
        zuzoviva_group_desc& gd = r.gdt[g];
        // Inode bitmap and the records of inodes that go.
        if (!r.read_block(gd.bg_inode_bitmap, map))
            return -1;
        uint32_t clear = 0, dirs = 0;
        const uint32_t per_block = r.B / zuzoviva_inode_size;
        for (uint32_t i = 0; i < r.ipg; ++i) {
            const uint32_t n = g * r.ipg + i + 1;
            const zvfsck_inode& in = r.inodes[n - 1];
            const bool stays = keep[n] || (g == 0 && i < zuzoviva_root_ino && in.used);
            if (bit(map, i) && !stays) {
                snprintf(line, sizeof(line), "inode %u released", n);
                mended.push_back(line);
            }
            if (!stays && in.readable && in.raw.i_mode != 0) {
                const uint64_t blk = gd.bg_inode_table + i / per_block;
                if (!r.read_block(blk, table))
                    return -1;
                memset(table.data() + (i % per_block) * zuzoviva_inode_size, 0, zuzoviva_inode_size);
                if (!write_bytes(r, blk * r.B, r.B, table.data()))
                    return -1;
            }
            set_bit(map, i, stays);
            if (!stays)
                ++clear;
            else if (in.readable && zuzoviva_is_dir_mode(in.raw.i_mode))
                ++dirs;
        }
        if (!write_bytes(r, static_cast<uint64_t>(gd.bg_inode_bitmap) * r.B, r.B, map.data()))
            return -1;
        gd.bg_free_inodes_count = clear;
        gd.bg_used_dirs_count = dirs;
        free_inodes += clear;

        // Block bitmap: metadata, the blocks of inodes that stay, and
        // everything past the volume's end are in use; nothing else.
        if (!r.read_block(gd.bg_block_bitmap, map))
            return -1;
        clear = 0;
        const uint64_t start = static_cast<uint64_t>(g) * r.bpg;
        uint32_t lost = 0;
        for (uint32_t i = 0; i < r.bpg; ++i) {
            const uint64_t b = start + i;
            bool used = true;
            if (b < r.covered) {
                const uint32_t own = r.owner[b];
                used = own == zvfsck_meta || (own != 0 && keep[own]);
            }
            if (bit(map, i) && !used)
                ++lost;
            set_bit(map, i, used);
            if (!used)
                ++clear;
        }
        if (lost) {
            snprintf(line, sizeof(line), "group %u: %u lost blocks returned", g, lost);
            mended.push_back(line);
        }
        if (!write_bytes(r, static_cast<uint64_t>(gd.bg_block_bitmap) * r.B, r.B, map.data()))
            return -1;
        gd.bg_free_blocks_count = clear;
        free_blocks += clear;
    }
    r.sb.s_free_blocks = free_blocks;
    r.sb.s_free_inodes = static_cast<uint32_t>(free_inodes);
    if (!write_bytes(r, zuzoviva_gdt_offset(r.B), r.groups * sizeof(zuzoviva_group_desc), r.gdt.data()))
        return -1;
    if (!write_bytes(r, zuzoviva_superblock_offset, sizeof(r.sb), &r.sb))
        return -1;
    mended.push_back("free counts rebuilt from the bitmaps");
    return zvfsck_check(dev, out) == 0 ? 0 : -1;
}
