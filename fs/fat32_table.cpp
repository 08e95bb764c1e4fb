// The FAT of the mounted volume: a small cache of FAT sector windows, chain
// steps that treat every impossible link as an error, next-fit cluster
// allocation, chain release, and the free count kept in the FSInfo sector
// (counting it also brings FAT copies that a power cut left different back
// in line with the one that is read).
// Changes wait in the cache until fat_flush writes them to every FAT copy;
// callers flush before a directory entry may point at what they changed. A
// window whose write failed stays dirty and is written again by the next
// flush.
#include "fs/fat32_volume.h"

#include "kernel/format.h"
#include "kernel/string.h"

namespace {

constexpr uint32_t window_sectors = 8;
constexpr uint32_t window_entries = window_sectors * fat_entries_per_sector;
constexpr unsigned window_count = 2;
constexpr uint32_t no_window = 0xFFFFFFFF;
constexpr uint32_t top_bits = ~fat_value_mask;

struct fat_window {
    uint32_t first;     // FAT sector index (within one copy) of entry 0, or no_window
    uint32_t sectors;   // sectors held
    uint32_t dirty_lo;  // dirty sectors [dirty_lo, dirty_hi) of the window
    uint32_t dirty_hi;
    uint32_t stamp;     // last use, for eviction
    uint32_t entries[window_entries];
};

fat_window s_windows[window_count];
uint32_t s_clock;

// The free-cluster count reads the FAT in large pieces, past the cache.
constexpr uint32_t count_sectors = 128;
uint32_t s_count_buf[count_sectors * fat_entries_per_sector];
uint32_t s_mirror_buf[count_sectors * fat_entries_per_sector];

// A power cut between the writes of two FAT copies leaves them different;
// the copy that is read is the truth, and the others are brought back in
// line with it before anything changes. Returns whether it rewrote any.
bool mirror_chunk(uint64_t offset, uint32_t n)
{
    if (!g_fs.mirrored || g_fs.fats_count < 2)
        return false;
    bool rewrote = false;
    for (uint32_t f = 0; f < g_fs.fats_count; ++f) {
        if (f == g_fs.active_fat)
            continue;
        uint64_t lba = g_fs.fat_start_lba + uint64_t(f) * g_fs.sectors_per_fat + offset;
        if (vol_read(lba, n, s_mirror_buf) != 0 ||
            memcmp(s_mirror_buf, s_count_buf, size_t(n) * fat_sector_size) == 0)
            continue;
        if (vol_write(lba, n, s_count_buf) != 0)
            kprintf("FAT32: bringing FAT copy %u in line failed\n", f);
        rewrote = true;
    }
    return rewrote;
}

fat32_fsinfo s_fsinfo;           // the FSInfo sector as last read or written
bool s_fsinfo_valid;

int write_window(fat_window& w)
{
    if (w.dirty_lo >= w.dirty_hi)
        return 0;
    uint32_t first_copy = g_fs.mirrored ? 0 : g_fs.active_fat;
    uint32_t last_copy = g_fs.mirrored ? g_fs.fats_count : g_fs.active_fat + 1;
    for (uint32_t f = first_copy; f < last_copy; ++f) {
        uint64_t lba = g_fs.fat_start_lba + uint64_t(f) * g_fs.sectors_per_fat + w.first + w.dirty_lo;
        if (vol_write(lba, w.dirty_hi - w.dirty_lo, &w.entries[w.dirty_lo * fat_entries_per_sector]) != 0) {
            // The window stays dirty: the next flush writes the whole range
            // to every copy again, so the copies end up equal once the
            // device takes the write.
            kprintf("FAT32: writing FAT copy %u failed\n", f);
            return -1;
        }
    }
    w.dirty_lo = w.dirty_hi = 0;
    return 0;
}

// The window holding FAT sector `sector` (within one copy), or null.
fat_window* window_for(uint32_t sector)
{
    if (sector >= g_fs.sectors_per_fat)
        return nullptr;
    uint32_t first = sector - sector % window_sectors;
    fat_window* victim = &s_windows[0];
    for (fat_window& w : s_windows) {
        if (w.first == first) {
            w.stamp = ++s_clock;
            return &w;
        }
        if (w.first == no_window || (victim->first != no_window && w.stamp < victim->stamp))
            victim = &w;
    }
    if (write_window(*victim) != 0)
        return nullptr;
    uint32_t count = g_fs.sectors_per_fat - first < window_sectors ? g_fs.sectors_per_fat - first
                                                                   : window_sectors;
    uint64_t lba = g_fs.fat_start_lba + uint64_t(g_fs.active_fat) * g_fs.sectors_per_fat + first;
    victim->first = no_window;
    if (vol_read(lba, count, victim->entries) != 0) {
        kprintf("FAT32: reading the FAT failed (sector %u)\n", g_fs.fat_start_lba + first);
        return nullptr;
    }
    victim->first = first;
    victim->sectors = count;
    victim->dirty_lo = victim->dirty_hi = 0;
    victim->stamp = ++s_clock;
    return victim;
}

// First free cluster in [from, to), 0 for none; sets `failed` on a read error.
uint32_t find_free(uint32_t from, uint32_t to, bool& failed)
{
    uint32_t c = from;
    while (c < to) {
        fat_window* w = window_for(c / fat_entries_per_sector);
        if (w == nullptr) {
            failed = true;
            return 0;
        }
        uint32_t base = w->first * fat_entries_per_sector;
        uint32_t end = base + w->sectors * fat_entries_per_sector;
        if (end > to)
            end = to;
        for (; c < end; ++c)
            if ((w->entries[c - base] & fat_value_mask) == fat_free)
                return c;
    }
    return 0;
}

} // namespace

void fat_cache_reset()
{
    for (fat_window& w : s_windows) {
        w.first = no_window;
        w.sectors = 0;
        w.dirty_lo = w.dirty_hi = 0;
        w.stamp = 0;
    }
    s_clock = 0;
    s_fsinfo_valid = false;
}

int fat_read_entry(uint32_t cluster, uint32_t* value)
{
    fat_window* w = window_for(cluster / fat_entries_per_sector);
    if (w == nullptr)
        return -1;
    *value = w->entries[cluster - w->first * fat_entries_per_sector] & fat_value_mask;
    return 0;
}

int fat_write_entry(uint32_t cluster, uint32_t value)
{
    uint32_t sector = cluster / fat_entries_per_sector;
    fat_window* w = window_for(sector);
    if (w == nullptr)
        return -1;
    uint32_t& slot = w->entries[cluster - w->first * fat_entries_per_sector];
    slot = (slot & top_bits) | (value & fat_value_mask);
    uint32_t rel = sector - w->first;
    if (w->dirty_lo >= w->dirty_hi) {
        w->dirty_lo = rel;
        w->dirty_hi = rel + 1;
    } else {
        if (rel < w->dirty_lo)
            w->dirty_lo = rel;
        if (rel + 1 > w->dirty_hi)
            w->dirty_hi = rel + 1;
    }
    return 0;
}

int fat_flush()
{
    int result = 0;
    for (fat_window& w : s_windows)
        if (w.first != no_window && write_window(w) != 0)
            result = -1;
    return result;
}

chain_step fat_next(uint32_t cluster, uint32_t* next)
{
    uint32_t v;
    if (fat_read_entry(cluster, &v) != 0)
        return chain_step::error;
    if (v >= fat_eoc_min)
        return chain_step::end;
    if (fat_valid_cluster(v)) {
        *next = v;
        return chain_step::next;
    }
    kprintf("FAT32: broken cluster chain: cluster %u links to %x\n", cluster, v);
    return chain_step::error;
}

int fat_count_free()
{
    if (g_fs.free_count != fsinfo_unknown)
        return 0;
    // Changes waiting in the cache must be on disk before the disk is counted.
    if (fat_flush() != 0)
        return -1;
    uint32_t end = g_fs.total_clusters + fat_first_cluster;
    uint32_t sectors = (end + fat_entries_per_sector - 1) / fat_entries_per_sector;
    uint64_t base = g_fs.fat_start_lba + uint64_t(g_fs.active_fat) * g_fs.sectors_per_fat;
    uint32_t free = 0;
    bool mirrored_again = false;
    for (uint32_t sector = 0; sector < sectors; sector += count_sectors) {
        uint32_t n = sectors - sector < count_sectors ? sectors - sector : count_sectors;
        if (vol_read(base + sector, n, s_count_buf) != 0) {
            kprintf("FAT32: reading the FAT failed (sector %lu)\n", base + sector);
            return -1;
        }
        mirrored_again |= mirror_chunk(sector, n);
        uint32_t first = sector * fat_entries_per_sector;
        uint32_t from = first < fat_first_cluster ? fat_first_cluster : first;
        uint32_t to = first + n * fat_entries_per_sector < end ? first + n * fat_entries_per_sector : end;
        for (uint32_t c = from; c < to; ++c)
            free += (s_count_buf[c - first] & fat_value_mask) == fat_free;
    }
    if (mirrored_again)
        kprintf("FAT32: the FAT copies differed; the others now match copy %u\n", g_fs.active_fat);
    g_fs.free_count = free;
    return 0;
}

uint32_t fat_alloc_cluster(uint32_t prev)
{
    if (g_fs.free_count == 0)
        return 0;
    uint32_t end = g_fs.total_clusters + fat_first_cluster;
    uint32_t start = g_fs.last_alloc_cluster;
    if (start <= fat_first_cluster || start >= end)
        start = fat_first_cluster;
    bool failed = false;
    uint32_t c = find_free(start, end, failed);
    if (c == 0 && !failed && start > fat_first_cluster)
        c = find_free(fat_first_cluster, start, failed);
    if (c == 0)
        return 0;
    if (fat_write_entry(c, fat_eoc) != 0)
        return 0;
    if (prev != 0 && fat_write_entry(prev, c) != 0) {
        (void)fat_write_entry(c, fat_free);
        return 0;
    }
    if (g_fs.free_count != fsinfo_unknown)
        --g_fs.free_count;
    g_fs.last_alloc_cluster = c;
    return c;
}

int fat_free_chain(uint32_t first)
{
    uint32_t c = first;
    for (uint32_t steps = 0; fat_valid_cluster(c); ++steps) {
        uint32_t v;
        if (steps >= g_fs.total_clusters || fat_read_entry(c, &v) != 0)
            return -1;
        if (v == fat_free) {
            kprintf("FAT32: broken cluster chain: cluster %u is already free\n", c);
            return -1;
        }
        if (fat_write_entry(c, fat_free) != 0)
            return -1;
        if (g_fs.free_count != fsinfo_unknown)
            ++g_fs.free_count;
        if (v >= fat_eoc_min)
            return 0;
        if (!fat_valid_cluster(v)) {
            kprintf("FAT32: broken cluster chain: cluster %u links to %x\n", c, v);
            return -1;
        }
        c = v;
    }
    return 0;
}

int fat_load_fsinfo(uint32_t sector)
{
    s_fsinfo_valid = false;
    if (vol_read(sector, 1, &s_fsinfo) != 0)
        return -1;
    if (s_fsinfo.lead_signature != fsinfo_lead_signature ||
        s_fsinfo.struct_signature != fsinfo_struct_signature ||
        s_fsinfo.trail_signature != fsinfo_trail_signature)
        return -1;
    s_fsinfo_valid = true;
    g_fs.fsinfo_sector = sector;
    if (fat_valid_cluster(s_fsinfo.next_free))
        g_fs.last_alloc_cluster = s_fsinfo.next_free;
    return 0;
}

int fat_sync_fsinfo()
{
    if (!s_fsinfo_valid || g_fs.fsinfo_sector == 0 || g_fs.free_count == fsinfo_unknown)
        return 0;
    uint32_t next = g_fs.last_alloc_cluster + 1;
    if (!fat_valid_cluster(next))
        next = fat_first_cluster;
    if (s_fsinfo.free_count == g_fs.free_count && s_fsinfo.next_free == next)
        return 0;
    s_fsinfo.free_count = g_fs.free_count;
    s_fsinfo.next_free = next;
    if (vol_write(g_fs.fsinfo_sector, 1, &s_fsinfo) != 0) {
        s_fsinfo_valid = false;
        return -1;
    }
    return 0;
}
