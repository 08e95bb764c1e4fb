// Block mapping: a file's logical blocks through twelve direct pointers, a
// single and a double indirect block, allocating on demand; counting what a
// mapping would still allocate; releasing all of a file's blocks. A pointer
// that is not a data block of the volume is an error, never followed.
// Releasing gathers the blocks and returns them a bitmap block at a time.
#include <stddef.h>
#include <stdint.h>

#include "fs/zuzoviva_internal.h"
#include "kernel/string.h"

namespace {

uint8_t s_map_outer[zuzoviva_max_block_size];   // single or double indirect block
uint8_t s_map_inner[zuzoviva_max_block_size];   // second-level block

uint32_t get_entry(const uint8_t* block, uint32_t i)
{
    uint32_t v;
    memcpy(&v, block + i * 4, 4);
    return v;
}

void put_entry(uint8_t* block, uint32_t i, uint32_t v) { memcpy(block + i * 4, &v, 4); }

uint32_t sectors() { return s_zv.block_size / zuzoviva_sector; }

// Reads a pointer block; a fresh one is known to be zero and is not read.
int load(uint32_t n, bool fresh, uint8_t* buf)
{
    if (fresh) {
        memset(buf, 0, s_zv.block_size);
        return 0;
    }
    if (!zuzoviva_is_data_block(n))
        return -1;
    return zuzoviva_read_block(n, buf);
}

// Makes sure the inode's pointer `slot` refers to a block: allocates one when
// it is 0 and `create` is set. `fresh` tells whether it was just allocated.
int ensure_slot(zuzoviva_inode* ino, uint32_t slot, bool create, uint32_t* out, bool* fresh)
{
    *fresh = false;
    uint32_t b = ino->i_block[slot];
    if (b == 0 && create) {
        if (zuzoviva_alloc_block(&b) != 0)
            return -1;
        ino->i_block[slot] = b;
        ino->i_blocks += sectors();
        *fresh = true;
    }
    if (b != 0 && !zuzoviva_is_data_block(b))
        return -1;
    *out = b;
    return 0;
}

// Entry `i` of the pointer block `holder` (in `buf`), allocating it when 0 and
// `create` is set; the holder is written back after a change.
int ensure_entry(zuzoviva_inode* ino, uint32_t holder, uint8_t* buf, uint32_t i, bool create,
                 uint32_t* out, bool* fresh)
{
    *fresh = false;
    uint32_t b = get_entry(buf, i);
    if (b == 0 && create) {
        if (zuzoviva_alloc_block(&b) != 0)
            return -1;
        put_entry(buf, i, b);
        if (zuzoviva_write_block(holder, buf) != 0) {
            put_entry(buf, i, 0);
            zuzoviva_free_block(b);
            return -1;
        }
        ino->i_blocks += sectors();
        *fresh = true;
    }
    if (b != 0 && !zuzoviva_is_data_block(b))
        return -1;
    *out = b;
    return 0;
}

uint32_t zeros_in(const uint8_t* block, uint32_t count)
{
    uint32_t z = 0;
    for (uint32_t i = 0; i < count; ++i)
        if (get_entry(block, i) == 0)
            ++z;
    return z;
}

void release_pointer_block(uint32_t n, uint32_t count, uint8_t* buf)
{
    if (!zuzoviva_is_data_block(n) || zuzoviva_read_block(n, buf) != 0)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t e = get_entry(buf, i);
        if (e)
            zuzoviva_release_add(e);
    }
}

} // namespace

int zuzoviva_get_file_block(zuzoviva_inode* ino, uint32_t l, bool create, uint32_t* out)
{
    if (!ino || !out || !s_zv.mounted)
        return -1;
    const uint32_t p = s_zv.block_size / 4;
    bool fresh = false;
    if (l < zuzoviva_direct_blocks)
        return ensure_slot(ino, l, create, out, &fresh);
    l -= zuzoviva_direct_blocks;
    uint32_t outer;
    if (l < p) {
        if (ensure_slot(ino, zuzoviva_single_indirect, create, &outer, &fresh) != 0)
            return -1;
        if (outer == 0) {
            *out = 0;
            return 0;
        }
        if (load(outer, fresh, s_map_outer) != 0)
            return -1;
        return ensure_entry(ino, outer, s_map_outer, l, create, out, &fresh);
    }
    l -= p;
    if (static_cast<uint64_t>(l) >= static_cast<uint64_t>(p) * p)
        return -1;
    if (ensure_slot(ino, zuzoviva_double_indirect, create, &outer, &fresh) != 0)
        return -1;
    if (outer == 0) {
        *out = 0;
        return 0;
    }
    if (load(outer, fresh, s_map_outer) != 0)
        return -1;
    uint32_t inner;
    if (ensure_entry(ino, outer, s_map_outer, l / p, create, &inner, &fresh) != 0)
        return -1;
    if (inner == 0) {
        *out = 0;
        return 0;
    }
    if (load(inner, fresh, s_map_inner) != 0)
        return -1;
    return ensure_entry(ino, inner, s_map_inner, l % p, create, out, &fresh);
}

int zuzoviva_blocks_to_fill(const zuzoviva_inode& ino, uint32_t count, uint32_t* out)
{
    if (!out || !s_zv.mounted || count > zuzoviva_max_file_blocks(s_zv.block_size))
        return -1;
    const uint32_t p = s_zv.block_size / 4;
    uint32_t need = 0;
    for (uint32_t l = 0; l < count && l < zuzoviva_direct_blocks; ++l)
        if (ino.i_block[l] == 0)
            ++need;
    if (count > zuzoviva_direct_blocks) {
        const uint32_t n1 = count - zuzoviva_direct_blocks < p ? count - zuzoviva_direct_blocks : p;
        const uint32_t ind = ino.i_block[zuzoviva_single_indirect];
        if (ind == 0) {
            need += 1 + n1;
        } else {
            if (load(ind, false, s_map_outer) != 0)
                return -1;
            need += zeros_in(s_map_outer, n1);
        }
    }
    if (count > zuzoviva_direct_blocks + p) {
        const uint32_t n2 = count - zuzoviva_direct_blocks - p;
        const uint32_t inners = (n2 + p - 1) / p;
        const uint32_t dind = ino.i_block[zuzoviva_double_indirect];
        if (dind == 0) {
            need += 1 + inners + n2;
        } else {
            if (load(dind, false, s_map_outer) != 0)
                return -1;
            for (uint32_t j = 0; j < inners; ++j) {
                const uint32_t m = n2 - j * p < p ? n2 - j * p : p;
                const uint32_t inner = get_entry(s_map_outer, j);
                if (inner == 0) {
                    need += 1 + m;
                    continue;
                }
                if (load(inner, false, s_map_inner) != 0)
                    return -1;
                need += zeros_in(s_map_inner, m);
            }
        }
    }
    *out = need;
    return 0;
}

void zuzoviva_release_blocks(zuzoviva_inode* ino)
{
    if (!ino || !s_zv.mounted)
        return;
    const uint32_t p = s_zv.block_size / 4;
    for (uint32_t l = 0; l < zuzoviva_direct_blocks; ++l)
        if (ino->i_block[l])
            zuzoviva_release_add(ino->i_block[l]);
    const uint32_t ind = ino->i_block[zuzoviva_single_indirect];
    if (ind) {
        release_pointer_block(ind, p, s_map_outer);
        zuzoviva_release_add(ind);
    }
    const uint32_t dind = ino->i_block[zuzoviva_double_indirect];
    if (dind && zuzoviva_is_data_block(dind) && zuzoviva_read_block(dind, s_map_outer) == 0) {
        for (uint32_t j = 0; j < p; ++j) {
            const uint32_t inner = get_entry(s_map_outer, j);
            if (!inner)
                continue;
            release_pointer_block(inner, p, s_map_inner);
            zuzoviva_release_add(inner);
        }
    }
    if (dind)
        zuzoviva_release_add(dind);
    zuzoviva_release_flush();
    for (uint32_t i = 0; i < zuzoviva_block_pointers; ++i)
        ino->i_block[i] = 0;
    ino->i_blocks = 0;
}
