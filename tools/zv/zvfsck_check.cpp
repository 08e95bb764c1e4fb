// zvfsck's volume checks: the superblock's geometry, each group's
// descriptor and metadata placement, and at the end the block and inode
// bitmaps and every free count against what the tree checks found in use.
#include "tools/zv/zvfsck_internal.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr size_t max_problems = 2000;    // further ones are only counted

// Bits count from the low end of each byte: bit 10 is bit 2 of byte 1.
bool bit(const std::vector<uint8_t>& map, uint32_t i) { return (map[i / 8] >> (i % 8)) & 1; }
bool pow2(uint32_t v) { return v && !(v & (v - 1)); }

// Fills in the run's geometry, which the other checks use for sizes and indexes. A false result
// ends the run, while a wrong version, inode size or root number is only reported.
bool check_superblock(zvfsck_run& r)
{
    std::vector<uint8_t> area(zuzoviva_superblock_area);
    if (!r.read_bytes(zuzoviva_superblock_offset, zuzoviva_superblock_area, area.data())) {
        r.problem("superblock: cannot be read");
        return false;
    }
    memcpy(&r.sb, area.data(), sizeof(r.sb));
    const zuzoviva_superblock& sb = r.sb;
    // Faults in the group sizes and the block total are gathered so that one run reports them all.
    // A bad magic or block size returns at once, because the later tests depend on them.
    bool fatal = false;
    if (sb.s_magic != zuzoviva_magic) {
        r.problem("superblock: magic is 0x%08x, not 0x%08x", sb.s_magic, zuzoviva_magic);
        return false;
    }
    if (sb.s_block_size < zuzoviva_min_block_size || sb.s_block_size > zuzoviva_max_block_size
        || !pow2(sb.s_block_size) || sb.s_block_size < r.dev->block_size) {
        r.problem("superblock: block size %u is not usable", sb.s_block_size);
        return false;
    }
    r.B = sb.s_block_size;
    // A group's bitmap is one block of 8 * B bits, so 4096-byte blocks allow at most 32768 blocks
    // per group. Later loops index the bitmap up to this count without another test.
    if (sb.s_blocks_per_group == 0 || sb.s_blocks_per_group > 8 * r.B) {
        r.problem("superblock: %u blocks per group do not fit one bitmap block", sb.s_blocks_per_group);
        fatal = true;
    }
    if (sb.s_inodes_per_group == 0 || sb.s_inodes_per_group > 8 * r.B) {
        r.problem("superblock: %u inodes per group do not fit one bitmap block", sb.s_inodes_per_group);
        fatal = true;
    }
    const uint64_t dev_bytes = r.dev->block_count * r.dev->block_size;
    // The 32-bit limit is tested before the multiplication, so the product fits in 64 bits. It
    // also lets block numbers fit the 32-bit pointers that the tree checks follow.
    if (sb.s_total_blocks == 0 || sb.s_total_blocks > 0xFFFFFFFFull || sb.s_total_blocks * r.B > dev_bytes) {
        r.problem("superblock: %llu blocks of %u B do not fit the device's %llu bytes",
                  static_cast<unsigned long long>(sb.s_total_blocks), r.B,
                  static_cast<unsigned long long>(dev_bytes));
        fatal = true;
    }
    if (fatal)
        return false;
    if (sb.s_version != zuzoviva_version)
        r.problem("superblock: version %u, expected %u", sb.s_version, zuzoviva_version);
    if (sb.s_inode_size != zuzoviva_inode_size)
        r.problem("superblock: inode size %u, expected %u", sb.s_inode_size, zuzoviva_inode_size);
    if (sb.s_root_inode != zuzoviva_root_ino)
        r.problem("superblock: root inode %u, expected %u", sb.s_root_inode, zuzoviva_root_ino);
    if (memchr(sb.s_volume_name, 0, sizeof(sb.s_volume_name)) == nullptr)
        r.problem("superblock: volume name is not terminated");

    r.bpg = sb.s_blocks_per_group;
    r.ipg = sb.s_inodes_per_group;
    // Rounds up, since the last group may be short: 10000 blocks at 8192 per group make 2 groups.
    uint64_t groups = (sb.s_total_blocks + r.bpg - 1) / r.bpg;
    if (groups > zuzoviva_max_groups)
        groups = zuzoviva_max_groups;
    r.groups = static_cast<uint32_t>(groups);
    // When the group limit cuts the count, blocks beyond the last group are not covered, and
    // neither the owner table nor read_block reaches them. Otherwise this is the volume's total,
    // 10000 in the example above.
    r.covered = groups * r.bpg < sb.s_total_blocks ? groups * r.bpg : sb.s_total_blocks;
    r.itable_blocks = (r.ipg * zuzoviva_inode_size + r.B - 1) / r.B;
    r.total_inodes = r.groups * r.ipg;
    if (sb.s_total_inodes != r.total_inodes)
        r.problem("superblock: %u inodes, but %u groups of %u make %u", sb.s_total_inodes, r.groups,
                  r.ipg, r.total_inodes);
    const uint64_t gdt_off = zuzoviva_gdt_offset(r.B);
    const uint64_t gdt_end = gdt_off + r.groups * sizeof(zuzoviva_group_desc);
    // Both areas are half-open ranges, so a table that begins exactly where the superblock area
    // ends does not overlap it.
    if (gdt_off < zuzoviva_superblock_offset + zuzoviva_superblock_area && gdt_end > zuzoviva_superblock_offset) {
        r.problem("superblock: the descriptor table overlaps the superblock");
        return false;
    }
    uint64_t end = zuzoviva_superblock_offset + zuzoviva_superblock_area;
    const uint32_t d = r.dev->block_size;
    // The table is taken to occupy whole device blocks: 40 bytes of descriptors on a 512-byte
    // device reserve 512 bytes.
    const uint64_t gdt_dev_end = gdt_off + (gdt_end - gdt_off + d - 1) / d * d;
    if (gdt_dev_end > end)
        end = gdt_dev_end;
    // The first block wholly behind both areas. An end at byte 5120 with 4096-byte blocks gives
    // block 2, since block 1 is partly taken.
    r.first_block = (end + r.B - 1) / r.B;
    return true;
}

void check_groups(zvfsck_run& r)
{
    const uint32_t bytes = r.groups * sizeof(zuzoviva_group_desc);
    std::vector<uint8_t> raw(bytes + r.dev->block_size);
    r.gdt.assign(r.groups, zuzoviva_group_desc{});
    // Groups start as bad, so if the table cannot be read none of them counts as usable.
    r.group_ok.assign(r.groups, false);
    if (!r.read_bytes(zuzoviva_gdt_offset(r.B), bytes, raw.data())) {
        r.problem("descriptor table: cannot be read");
        return;
    }
    memcpy(r.gdt.data(), raw.data(), bytes);
    // The owner table is sized only once the descriptors have been read; zvfsck_run_checks takes
    // an empty one as the sign to stop.
    r.owner.assign(r.covered, 0);
    for (uint64_t b = 0; b < r.first_block && b < r.covered; ++b)
        r.owner[b] = zvfsck_meta;
    for (uint32_t g = 0; g < r.groups; ++g) {
        const zuzoviva_group_desc& gd = r.gdt[g];
        const uint64_t start = static_cast<uint64_t>(g) * r.bpg;
        // Group 0 shares its range with the superblock and descriptor table, so its own metadata
        // may start only behind them.
        const uint64_t lo = g == 0 ? r.first_block : start;
        const uint64_t hi = start + r.bpg < r.covered ? start + r.bpg : r.covered;
        bool ok = true;
        // Claims a run of blocks for metadata after checking that it lies inside the group. At
        // this stage any non-zero owner is other metadata, because inodes claim their blocks
        // later. An overlap still marks the block, so no inode can claim it.
        auto place = [&](const char* what, uint64_t first, uint64_t count) {
            if (first < lo || first + count > hi) {
                r.problem("group %u: %s at block %llu lies outside the group's blocks %llu..%llu", g, what,
                          static_cast<unsigned long long>(first), static_cast<unsigned long long>(lo),
                          static_cast<unsigned long long>(hi ? hi - 1 : 0));
                ok = false;
                return;
            }
            for (uint64_t b = first; b < first + count; ++b) {
                if (r.owner[b]) {
                    r.problem("group %u: %s block %llu overlaps other metadata", g, what,
                              static_cast<unsigned long long>(b));
                    ok = false;
                }
                r.owner[b] = zvfsck_meta;
            }
        };
        place("block bitmap", gd.bg_block_bitmap, 1);
        place("inode bitmap", gd.bg_inode_bitmap, 1);
        place("inode table", gd.bg_inode_table, r.itable_blocks);
        // load_inodes and check_bitmaps skip a group that is not ok, since its bitmap or table
        // pointers may lead anywhere.
        r.group_ok[g] = ok;
    }
}

// Compares the bitmaps with the owners and inode records gathered before, so it must run after the
// inode and tree checks.
void check_bitmaps(zvfsck_run& r)
{
    std::vector<uint8_t> map;
    uint64_t sum_free_blocks = 0, sum_free_inodes = 0;
    for (uint32_t g = 0; g < r.groups; ++g) {
        const zuzoviva_group_desc& gd = r.gdt[g];
        // Summed before bad groups are skipped, because the superblock's totals are compared with
        // the descriptors of every group.
        sum_free_blocks += gd.bg_free_blocks_count;
        sum_free_inodes += gd.bg_free_inodes_count;
        if (!r.group_ok[g])
            continue;
        const uint64_t start = static_cast<uint64_t>(g) * r.bpg;
        if (!r.read_block(gd.bg_block_bitmap, map)) {
            r.problem("group %u: block bitmap %u cannot be read", g, gd.bg_block_bitmap);
        } else {
            uint32_t clear = 0;
            for (uint32_t i = 0; i < r.bpg; ++i) {
                const uint64_t b = start + i;
                const bool set = bit(map, i);
                if (!set)
                    ++clear;
                // Bits behind the end of a short last group must be set, or those blocks would
                // look free. With 10000 blocks and 8192 per group, bits 1808 to 8191 of group 1
                // are such bits.
                if (b >= r.covered) {
                    if (!set)
                        r.problem("block %llu: past the volume's end but marked free",
                                  static_cast<unsigned long long>(b));
                    continue;
                }
                // The owner is 0 for a block nothing claimed, zvfsck_meta for metadata, and
                // otherwise an inode number. A set bit needs an owner and a clear bit must have
                // none.
                const uint32_t own = r.owner[b];
                if (set && !own)
                    r.problem("block %llu: marked in use but nothing owns it", static_cast<unsigned long long>(b));
                else if (!set && own == zvfsck_meta)
                    r.problem("block %llu: metadata marked free", static_cast<unsigned long long>(b));
                else if (!set && own)
                    r.problem("block %llu: owned by inode %u but marked free", static_cast<unsigned long long>(b),
                              own);
            }
            r.rep->blocks_free += clear;
            if (clear != gd.bg_free_blocks_count)
                r.problem("group %u: free block count %u, bitmap has %u clear", g, gd.bg_free_blocks_count, clear);
        }
        if (!r.read_block(gd.bg_inode_bitmap, map)) {
            r.problem("group %u: inode bitmap %u cannot be read", g, gd.bg_inode_bitmap);
            continue;
        }
        uint32_t clear = 0, dirs = 0;
        for (uint32_t i = 0; i < r.ipg; ++i) {
            const zvfsck_inode& in = r.inodes[static_cast<uint64_t>(g) * r.ipg + i];
            // A directory counts only while its bitmap bit is set, so a stale record of a freed
            // inode does not raise the number.
            if (!bit(map, i))
                ++clear;
            else if (in.readable && zuzoviva_is_dir_mode(in.raw.i_mode))
                ++dirs;
        }
        if (clear != gd.bg_free_inodes_count)
            r.problem("group %u: free inode count %u, bitmap has %u clear", g, gd.bg_free_inodes_count, clear);
        if (dirs != gd.bg_used_dirs_count)
            r.problem("group %u: directory count %u, found %u", g, gd.bg_used_dirs_count, dirs);
    }
    // The totals are held against the descriptors, not the bitmaps; a descriptor that disagrees
    // with its bitmap has already been reported for its group.
    if (sum_free_blocks != r.sb.s_free_blocks)
        r.problem("superblock: %llu free blocks, the groups count %llu",
                  static_cast<unsigned long long>(r.sb.s_free_blocks), static_cast<unsigned long long>(sum_free_blocks));
    if (sum_free_inodes != r.sb.s_free_inodes)
        r.problem("superblock: %u free inodes, the groups count %llu", r.sb.s_free_inodes,
                  static_cast<unsigned long long>(sum_free_inodes));
}

// Inode bitmaps and tables into r.inodes.
void load_inodes(zvfsck_run& r)
{
    // Entries exist for all inodes, even those of groups that are skipped. They stay unused and
    // unreadable, which makes the later checks pass over them.
    r.inodes.assign(r.total_inodes, zvfsck_inode{});
    std::vector<uint8_t> map, table;
    for (uint32_t g = 0; g < r.groups; ++g) {
        if (!r.group_ok[g])
            continue;
        const zuzoviva_group_desc& gd = r.gdt[g];
        // No message is needed here, because check_bitmaps reads the same bitmap again and reports
        // the failure.
        if (!r.read_block(gd.bg_inode_bitmap, map))
            continue;
        for (uint32_t i = 0; i < r.ipg; ++i)
            r.inodes[static_cast<uint64_t>(g) * r.ipg + i].used = bit(map, i);
        const uint32_t per_block = r.B / zuzoviva_inode_size;
        for (uint32_t t = 0; t < r.itable_blocks; ++t) {
            if (!r.read_block(gd.bg_inode_table + t, table)) {
                r.problem("group %u: inode table block %u cannot be read", g, gd.bg_inode_table + t);
                continue;
            }
            for (uint32_t k = 0; k < per_block; ++k) {
                // Index within the group: with 32 records per block, record 5 of table block 2 is
                // index 69, which in group 0 is inode 70.
                const uint64_t i = static_cast<uint64_t>(t) * per_block + k;
                // The last table block may have room for more records than the group has inodes;
                // without this stop they would land in the next group's entries.
                if (i >= r.ipg)
                    break;
                zvfsck_inode& in = r.inodes[static_cast<uint64_t>(g) * r.ipg + i];
                memcpy(&in.raw, table.data() + k * zuzoviva_inode_size, sizeof(in.raw));
                in.readable = true;
            }
        }
    }
}

} // namespace

void zvfsck_run::problem(const char* fmt, ...)
{
    // The list stops at 2000 problems plus one closing notice, so the returned count never exceeds
    // 2001. The notice matches none of the mendable texts, so zvfsck_repair refuses such a volume.
    if (rep->problems.size() >= max_problems) {
        if (rep->problems.size() == max_problems)
            rep->problems.push_back("(more problems follow; only the first ones are listed)");
        return;
    }
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    rep->problems.push_back(line);
}

// Reads whole device blocks into a temporary buffer and copies out only `bytes`, so the caller's
// buffer needs no rounding: 1000 bytes on a 512-byte device read 2 blocks. The offset must be a
// multiple of the device's block size.
bool zvfsck_run::read_bytes(uint64_t offset, uint32_t bytes, void* buf)
{
    const uint32_t d = dev->block_size;
    if (offset % d)
        return false;
    const uint64_t lba = offset / d;
    const uint32_t n = (bytes + d - 1) / d;
    if (lba + n > dev->block_count)
        return false;
    std::vector<uint8_t> tmp(static_cast<size_t>(n) * d);
    if (dev->read(dev, lba, n, tmp.data()) != 0)
        return false;
    memcpy(buf, tmp.data(), bytes);
    return true;
}

bool zvfsck_run::read_block(uint64_t n, std::vector<uint8_t>& buf)
{
    // The limit is the covered part of the volume, not the device, so a bad pointer cannot read
    // what lies behind the volume. On this failure the buffer keeps its former contents.
    if (n >= covered)
        return false;
    buf.assign(B, 0);
    return read_bytes(n * B, B, buf.data());
}

bool zvfsck_run_checks(zvfsck_run& r)
{
    zvfsck_report& out = *r.rep;
    // Starting from an empty report lets zvfsck_repair check again into the same one after
    // writing.
    out = zvfsck_report{};
    if (!r.dev || !r.dev->read || r.dev->block_size == 0) {
        r.problem("device: not readable");
        return false;
    }
    if (!check_superblock(r))
        return false;
    out.blocks_total = r.covered;
    check_groups(r);
    // Without the owner table the inode checks would index an empty vector. The cause was already
    // reported by check_groups.
    if (r.owner.empty())
        return false;
    load_inodes(r);
    // The order matters: the inode checks build the directory maps that the tree walk reads, and
    // both leave results that the bitmap check and the repair use.
    zvfsck_check_inodes(r);
    zvfsck_check_tree(r);
    check_bitmaps(r);
    return true;
}

int zvfsck_check(block_device* dev, zvfsck_report& out)
{
    zvfsck_run r;
    r.dev = dev;
    r.rep = &out;
    // The return value can be dropped, because each way of stopping early has added a problem
    // first.
    zvfsck_run_checks(r);
    return static_cast<int>(out.problems.size());
}
