// File contents: reading the start of a file (or its size) and writing a
// whole file, created or replaced in place. A write first makes sure the
// volume has room for every block it will need, so a full volume leaves the
// old file as it was; a new file that cannot be completed is taken back.
#include <stddef.h>
#include <stdint.h>

#include "fs/zuzoviva_internal.h"
#include "kernel/string.h"

namespace {


uint8_t s_file_buf[zuzoviva_max_block_size];

// Writes `len` bytes of `data` over logical blocks 0.. of the inode,
// allocating as it goes. The inode changes in memory only.
int store(zuzoviva_inode* ino, const uint8_t* data, size_t len)
{
    const uint32_t B = s_zv.block_size;
    for (size_t pos = 0, l = 0; pos < len; pos += B, ++l) {
        uint32_t disk = 0;
        if (zuzoviva_get_file_block(ino, static_cast<uint32_t>(l), true, &disk) != 0 || disk == 0)
            return -1;
        const size_t chunk = len - pos < B ? len - pos : B;
        const void* src = data + pos;
        if (chunk < B) {
            memset(s_file_buf, 0, B);
            memcpy(s_file_buf, data + pos, chunk);
            src = s_file_buf;
        }
        if (zuzoviva_write_block(disk, src) != 0)
            return -1;
    }
    return 0;
}

void set_size(zuzoviva_inode* ino, size_t len)
{
    ino->i_size_lo = static_cast<uint32_t>(len);
    ino->i_size_hi = 0;
}

} // namespace

int zuzoviva_read_file(const char* path, void* buf, size_t max_len, size_t* out_len)
{
    if (!path || !path[0] || !s_zv.mounted)
        return -1;
    uint32_t n = 0;
    zuzoviva_inode ino;
    if (zuzoviva_resolve_path(path, &n, &ino) != 0)
        return -1;
    if (zuzoviva_is_dir_mode(ino.i_mode))
        return -2;
    const uint64_t size = zuzoviva_inode_file_size(ino);
    if (out_len)
        *out_len = static_cast<size_t>(size);
    if (!buf)
        return 0;
    const uint32_t B = s_zv.block_size;
    const size_t want = size < max_len ? static_cast<size_t>(size) : max_len;
    uint8_t* dst = static_cast<uint8_t*>(buf);
    for (size_t pos = 0, l = 0; pos < want; pos += B, ++l) {
        if (l >= zuzoviva_max_file_blocks(B))
            return -1;
        uint32_t disk = 0;
        if (zuzoviva_get_file_block(&ino, static_cast<uint32_t>(l), false, &disk) != 0)
            return -1;
        const size_t chunk = want - pos < B ? want - pos : B;
        if (disk == 0) {
            memset(dst + pos, 0, chunk);
        } else if (chunk == B) {
            if (zuzoviva_read_block(disk, dst + pos) != 0)
                return -1;
        } else {
            if (zuzoviva_read_block(disk, s_file_buf) != 0)
                return -1;
            memcpy(dst + pos, s_file_buf, chunk);
        }
    }
    if (out_len)
        *out_len = want;
    return 0;
}

namespace {

int write_file(const char* path, const void* data, size_t len)
{
    if (!path || !path[0] || !s_zv.mounted || (len && !data))
        return -1;
    const uint32_t B = s_zv.block_size;
    const uint64_t blocks = (static_cast<uint64_t>(len) + B - 1) / B;
    if (len >= zuzoviva_u32_limit || blocks > zuzoviva_max_file_blocks(B))
        return -1;
    uint32_t parent = 0;
    zuzoviva_inode pino;
    char leaf[zuzoviva_max_name + 1];
    if (zuzoviva_resolve_parent_and_leaf(path, &parent, &pino, leaf) != 0 || !leaf[0])
        return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);

    uint32_t n = 0;
    zuzoviva_inode ino;
    uint32_t need = 0;
    if (zuzoviva_dir_lookup(pino, leaf, &n, nullptr) == 0) {
        if (zuzoviva_read_inode(n, &ino) != 0)
            return -1;
        if (zuzoviva_is_dir_mode(ino.i_mode))
            return -2;
        if (zuzoviva_blocks_to_fill(ino, static_cast<uint32_t>(blocks), &need) != 0
            || need > s_zv.sb.s_free_blocks)
            return -1;
        if (store(&ino, bytes, len) != 0) {
            // Keep the old size; blocks added so far stay with the file.
            zuzoviva_write_inode(n, &ino);
            return -1;
        }
        set_size(&ino, len);
        return zuzoviva_write_inode(n, &ino);
    }

    // A new file: contents first, the name last, so a failure leaves no
    // half-written file behind and every block and the inode go back.
    memset(&ino, 0, sizeof(ino));
    if (zuzoviva_blocks_to_fill(ino, static_cast<uint32_t>(blocks), &need) != 0
        || need > s_zv.sb.s_free_blocks)
        return -1;
    if (zuzoviva_alloc_inode(zuzoviva_new_file_mode, &n) != 0)
        return -1;
    if (zuzoviva_read_inode(n, &ino) != 0) {
        zuzoviva_free_inode(n, false);
        return -1;
    }
    if (store(&ino, bytes, len) == 0) {
        set_size(&ino, len);
        if (zuzoviva_write_inode(n, &ino) == 0
            && zuzoviva_dir_add_entry(parent, &pino, leaf, n, zuzoviva_ft_file) == 0)
            return 0;
    }
    zuzoviva_release_blocks(&ino);
    zuzoviva_free_inode(n, false);
    return -1;
}

} // namespace

int zuzoviva_write_file(const char* path, const void* data, size_t len)
{
    const int rc = write_file(path, data, len);
    zuzoviva_settle();
    return rc;
}
