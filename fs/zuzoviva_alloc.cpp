// Block and inode allocation: first fit from group 0, one bitmap block per
// group, free counts kept in the superblock and descriptors and written
// through after every change, or once per batch of reservations or of
// releases. Releasing something already free is ignored, so a double
// release cannot inflate the free counts; a release whose bitmap write
// fails is kept and tried again before the operation ends. A batch must be
// committed or cancelled before anything else allocates.
#include <stddef.h>
#include <stdint.h>

#include "fs/zuzoviva_internal.h"
#include "kernel/string.h"

namespace {

uint8_t s_bitmap_buf[zuzoviva_max_block_size];
uint8_t s_zero_block[zuzoviva_max_block_size];   // never written: stays zero

bool test_bit(const uint8_t* map, uint32_t bit) { return (map[bit / 8] >> (bit % 8)) & 1; }
void set_bit(uint8_t* map, uint32_t bit) { map[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8)); }
void clear_bit(uint8_t* map, uint32_t bit) { map[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8))); }

// First clear bit below `limit`, or -1.
int64_t first_clear(const uint8_t* map, uint32_t limit)
{
    for (uint32_t byte = 0; byte * 8 < limit; ++byte) {
        if (map[byte] == 0xFF)
            continue;
        for (uint32_t bit = byte * 8; bit < byte * 8 + 8 && bit < limit; ++bit)
            if (!test_bit(map, bit))
                return bit;
    }
    return -1;
}

// The batch being reserved: blocks in the order they were handed out (so in
// rising group order), and the bitmap of the group being scanned with the
// batch's bits already set.
uint32_t s_batch[zuzoviva_max_batch];
uint32_t s_batch_count;
uint8_t s_scan_buf[zuzoviva_max_block_size];
uint32_t s_scan_group;
uint32_t s_scan_from;            // every bit below is known to be set
bool s_scan_valid;

// Sets (or clears) the batch's bits of each group it touched, one bitmap
// read and write per group, and moves the free counts to match. Stops at
// the first failure and reports the number of blocks whose group was
// written in *done.
int apply_batch(bool mark, uint32_t* done)
{
    const uint32_t per_group = s_zv.sb.s_blocks_per_group;
    uint32_t i = 0;
    *done = 0;
    while (i < s_batch_count) {
        const uint32_t g = s_batch[i] / per_group;
        uint32_t end = i;
        while (end < s_batch_count && s_batch[end] / per_group == g)
            ++end;
        zuzoviva_group_desc& gd = s_zv.gdt[g];
        if (zuzoviva_read_block(gd.bg_block_bitmap, s_bitmap_buf) != 0)
            return -1;
        for (uint32_t k = i; k < end; ++k) {
            if (mark)
                set_bit(s_bitmap_buf, s_batch[k] - g * per_group);
            else
                clear_bit(s_bitmap_buf, s_batch[k] - g * per_group);
        }
        if (zuzoviva_write_block(gd.bg_block_bitmap, s_bitmap_buf) != 0)
            return -1;
        const uint32_t n = end - i;
        if (mark) {
            gd.bg_free_blocks_count = gd.bg_free_blocks_count > n ? gd.bg_free_blocks_count - n : 0;
            s_zv.sb.s_free_blocks = s_zv.sb.s_free_blocks > n ? s_zv.sb.s_free_blocks - n : 0;
        } else {
            gd.bg_free_blocks_count += n;
            s_zv.sb.s_free_blocks += n;
        }
        i = end;
        *done = i;
    }
    return 0;
}

// Blocks waiting to be released together. A group whose bitmap could not
// be written keeps its blocks here; the next flush (at the latest the one
// at the end of the operation) tries them again.
uint32_t s_release[zuzoviva_max_batch];
uint32_t s_release_count;
uint32_t s_release_kept[zuzoviva_max_batch];

// Inodes whose release could not be written yet.
struct pending_inode {
    uint32_t n;
    bool is_dir;
    bool with_blocks;       // its blocks go once it is released
    zuzoviva_inode ino;     // the pointers to release then
};
constexpr uint32_t max_pending_inodes = 8;
pending_inode s_pending_inodes[max_pending_inodes];
uint32_t s_pending_inode_count;

// Clears the inode's bitmap bit and counts it free: 0, or -1 when the
// bitmap could not be read or written (nothing changed then).
int release_inode(uint32_t n, bool is_dir)
{
    const uint32_t per_group = s_zv.sb.s_inodes_per_group;
    const uint32_t g = (n - 1) / per_group;
    zuzoviva_group_desc& gd = s_zv.gdt[g];
    if (zuzoviva_read_block(gd.bg_inode_bitmap, s_bitmap_buf) != 0)
        return -1;
    const uint32_t bit = (n - 1) % per_group;
    if (!test_bit(s_bitmap_buf, bit))
        return 0;
    clear_bit(s_bitmap_buf, bit);
    if (zuzoviva_write_block(gd.bg_inode_bitmap, s_bitmap_buf) != 0)
        return -1;
    ++s_zv.sb.s_free_inodes;
    ++gd.bg_free_inodes_count;
    if (is_dir && gd.bg_used_dirs_count > 0)
        --gd.bg_used_dirs_count;
    return 0;
}

// A free inode's record is cleared; a stale one is harmless (the next
// allocation writes a fresh record), so this write is only tried twice.
void clear_inode_record(uint32_t n)
{
    zuzoviva_inode blank;
    memset(&blank, 0, sizeof(blank));
    if (zuzoviva_write_inode(n, &blank) != 0)
        zuzoviva_write_inode(n, &blank);
}

} // namespace

void zuzoviva_release_add(uint32_t n)
{
    if (!s_zv.mounted || !zuzoviva_is_data_block(n))
        return;
    if (s_release_count == zuzoviva_max_batch)
        zuzoviva_release_flush();
    if (s_release_count == zuzoviva_max_batch)
        return;   // the device refuses every bitmap write: the block stays in use
    s_release[s_release_count++] = n;
}

void zuzoviva_release_flush()
{
    const uint32_t per_group = s_zv.sb.s_blocks_per_group;
    bool changed = false;
    uint32_t kept = 0;
    for (uint32_t i = 0; s_zv.mounted && i < s_release_count; ++i) {
        if (s_release[i] == 0)
            continue;
        const uint32_t g = s_release[i] / per_group;
        zuzoviva_group_desc& gd = s_zv.gdt[g];
        const bool loaded = zuzoviva_read_block(gd.bg_block_bitmap, s_bitmap_buf) == 0;
        uint32_t freed = 0;
        for (uint32_t k = i; k < s_release_count; ++k) {
            if (s_release[k] == 0 || s_release[k] / per_group != g)
                continue;
            const uint32_t bit = s_release[k] - g * per_group;
            // A block named twice (or already free) is released once.
            if (loaded && test_bit(s_bitmap_buf, bit)) {
                clear_bit(s_bitmap_buf, bit);
                ++freed;
            }
        }
        const bool written = loaded && (!freed || zuzoviva_write_block(gd.bg_block_bitmap, s_bitmap_buf) == 0);
        for (uint32_t k = i; k < s_release_count; ++k) {
            if (s_release[k] == 0 || s_release[k] / per_group != g)
                continue;
            if (!written)
                s_release_kept[kept++] = s_release[k];
            s_release[k] = 0;
        }
        if (written && freed) {
            gd.bg_free_blocks_count += freed;
            s_zv.sb.s_free_blocks += freed;
            changed = true;
        }
    }
    if (!s_zv.mounted)
        kept = 0;
    memcpy(s_release, s_release_kept, kept * sizeof(s_release[0]));
    s_release_count = kept;
    if (changed)
        zuzoviva_sync_metadata();
}

bool zuzoviva_release_pending()
{
    return s_release_count != 0 || s_pending_inode_count != 0;
}

void zuzoviva_release_forget()
{
    s_release_count = 0;
    s_pending_inode_count = 0;
    zuzoviva_alloc_cancel();
}

void zuzoviva_release_retry()
{
    if (!s_zv.mounted) {
        s_release_count = s_pending_inode_count = 0;
        return;
    }
    if (s_release_count)
        zuzoviva_release_flush();
    uint32_t kept = 0;
    bool changed = false;
    for (uint32_t i = 0; i < s_pending_inode_count; ++i) {
        pending_inode& p = s_pending_inodes[i];
        if (release_inode(p.n, p.is_dir) == 0) {
            zuzoviva_sync_metadata();
            clear_inode_record(p.n);
            if (p.with_blocks)
                zuzoviva_release_blocks(&p.ino);
            changed = true;
        } else
            s_pending_inodes[kept++] = s_pending_inodes[i];
    }
    s_pending_inode_count = kept;
    if (changed)
        zuzoviva_sync_metadata();
}

int zuzoviva_alloc_reserve(uint32_t* out)
{
    if (!s_zv.mounted || !out || s_batch_count >= zuzoviva_max_batch)
        return -1;
    const uint32_t per_group = s_zv.sb.s_blocks_per_group;
    uint32_t g = s_scan_valid ? s_scan_group : 0;
    for (; g < s_zv.num_groups; ++g) {
        if (!s_scan_valid || s_scan_group != g) {
            s_scan_valid = false;
            if (s_zv.gdt[g].bg_free_blocks_count == 0)
                continue;
            if (zuzoviva_read_block(s_zv.gdt[g].bg_block_bitmap, s_scan_buf) != 0)
                continue;
            s_scan_group = g;
            s_scan_from = 0;
            s_scan_valid = true;
        }
        // Bits below s_scan_from are set, so the first clear one is at or past it.
        const uint32_t skip = s_scan_from / 8;
        const int64_t bit = first_clear(s_scan_buf + skip, per_group - skip * 8);
        if (bit < 0)
            continue;
        const uint32_t b = static_cast<uint32_t>(bit) + skip * 8;
        set_bit(s_scan_buf, b);
        s_scan_from = b + 1;
        const uint64_t block = static_cast<uint64_t>(g) * per_group + b;
        if (!zuzoviva_is_data_block(block))
            continue;
        s_batch[s_batch_count++] = static_cast<uint32_t>(block);
        *out = static_cast<uint32_t>(block);
        return 0;
    }
    s_scan_valid = false;
    return -1;
}

int zuzoviva_alloc_commit()
{
    s_scan_valid = false;
    if (!s_zv.mounted)
        return -1;
    if (s_batch_count == 0)
        return 0;
    uint32_t done = 0;
    if (apply_batch(true, &done) != 0) {
        // Take back the groups already marked; the rest never changed.
        const uint32_t all = s_batch_count;
        s_batch_count = done;
        uint32_t undone = 0;
        apply_batch(false, &undone);
        s_batch_count = all;
        zuzoviva_sync_metadata();
        zuzoviva_alloc_cancel();
        return -1;
    }
    zuzoviva_sync_metadata();
    return 0;
}

void zuzoviva_alloc_cancel()
{
    s_batch_count = 0;
    s_scan_valid = false;
}

void zuzoviva_alloc_undo()
{
    uint32_t done = 0;
    if (s_zv.mounted && s_batch_count) {
        apply_batch(false, &done);
        zuzoviva_sync_metadata();
    }
    zuzoviva_alloc_cancel();
}

int zuzoviva_alloc_block(uint32_t* out)
{
    if (!s_zv.mounted || !out)
        return -1;
    const uint32_t per_group = s_zv.sb.s_blocks_per_group;
    for (uint32_t g = 0; g < s_zv.num_groups; ++g) {
        zuzoviva_group_desc& gd = s_zv.gdt[g];
        if (gd.bg_free_blocks_count == 0)
            continue;
        if (zuzoviva_read_block(gd.bg_block_bitmap, s_bitmap_buf) != 0)
            continue;
        const int64_t bit = first_clear(s_bitmap_buf, per_group);
        if (bit < 0)
            continue;
        const uint64_t block = static_cast<uint64_t>(g) * per_group + static_cast<uint64_t>(bit);
        // A clear bit for metadata or past the end would be a damaged bitmap;
        // mount refuses those, and nothing here hands such a block out.
        if (!zuzoviva_is_data_block(block))
            continue;
        set_bit(s_bitmap_buf, static_cast<uint32_t>(bit));
        if (zuzoviva_write_block(gd.bg_block_bitmap, s_bitmap_buf) != 0)
            return -1;
        --gd.bg_free_blocks_count;
        if (s_zv.sb.s_free_blocks)
            --s_zv.sb.s_free_blocks;
        zuzoviva_sync_metadata();
        zuzoviva_write_block(static_cast<uint32_t>(block), s_zero_block);
        *out = static_cast<uint32_t>(block);
        return 0;
    }
    return -1;
}

void zuzoviva_free_block(uint32_t n)
{
    zuzoviva_release_add(n);
    zuzoviva_release_flush();
}

int zuzoviva_alloc_inode(uint16_t mode, uint32_t* out)
{
    if (!s_zv.mounted || !out)
        return -1;
    const uint32_t per_group = s_zv.sb.s_inodes_per_group;
    for (uint32_t g = 0; g < s_zv.num_groups; ++g) {
        zuzoviva_group_desc& gd = s_zv.gdt[g];
        if (gd.bg_free_inodes_count == 0)
            continue;
        if (zuzoviva_read_block(gd.bg_inode_bitmap, s_bitmap_buf) != 0)
            continue;
        const int64_t bit = first_clear(s_bitmap_buf, per_group);
        if (bit < 0)
            continue;
        const uint32_t n = g * per_group + static_cast<uint32_t>(bit) + 1;
        if (n < zuzoviva_first_free_ino || n > s_zv.sb.s_total_inodes)
            continue;
        set_bit(s_bitmap_buf, static_cast<uint32_t>(bit));
        if (zuzoviva_write_block(gd.bg_inode_bitmap, s_bitmap_buf) != 0)
            return -1;
        --gd.bg_free_inodes_count;
        if (s_zv.sb.s_free_inodes)
            --s_zv.sb.s_free_inodes;
        const bool dir = zuzoviva_is_dir_mode(mode);
        if (dir)
            ++gd.bg_used_dirs_count;
        zuzoviva_sync_metadata();
        zuzoviva_inode fresh;
        memset(&fresh, 0, sizeof(fresh));
        fresh.i_mode = mode;
        fresh.i_links_count = dir ? 2 : 1;
        if (zuzoviva_write_inode(n, &fresh) != 0) {
            zuzoviva_free_inode(n, dir);
            return -1;
        }
        *out = n;
        return 0;
    }
    return -1;
}

namespace {

// Releases inode n; with `ino`, its blocks follow, but only once the
// inode itself is released: until then they stay owned by it, so no
// record ever points at blocks the bitmap calls free.
void free_inode_then_blocks(uint32_t n, bool is_dir, zuzoviva_inode* ino)
{
    if (!s_zv.mounted || n < zuzoviva_first_free_ino || n > s_zv.sb.s_total_inodes)
        return;
    if ((n - 1) / s_zv.sb.s_inodes_per_group >= s_zv.num_groups)
        return;
    if (release_inode(n, is_dir) != 0) {
        // Tried again when the operation settles; the inode stays in use
        // (and its content with it) until then.
        if (s_pending_inode_count < max_pending_inodes) {
            pending_inode& p = s_pending_inodes[s_pending_inode_count++];
            p.n = n;
            p.is_dir = is_dir;
            p.with_blocks = ino != nullptr;
            if (ino)
                p.ino = *ino;
        }
        return;
    }
    zuzoviva_sync_metadata();
    clear_inode_record(n);
    if (ino)
        zuzoviva_release_blocks(ino);
}

} // namespace

void zuzoviva_free_inode(uint32_t n, bool is_dir) { free_inode_then_blocks(n, is_dir, nullptr); }

void zuzoviva_free_inode_and_blocks(uint32_t n, bool is_dir, zuzoviva_inode* ino)
{
    free_inode_then_blocks(n, is_dir, ino);
}
