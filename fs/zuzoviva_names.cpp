// The namespace operations: making and removing directories and files,
// listing a directory and changing the current one. Removal refuses what
// would leave records pointing at freed inodes: ".", "..", the root, the
// current directory and directories that still hold entries.
#include <stddef.h>
#include <stdint.h>

#include "fs/fs_path.h"
#include "fs/zuzoviva_internal.h"
#include "kernel/format.h"
#include "kernel/string.h"

namespace {

uint8_t s_mkdir_buf[zuzoviva_max_block_size];

bool is_dot_name(const char* s)
{
    const size_t n = strlen(s);
    return fs_is_dot(s, n) || fs_is_dotdot(s, n);
}

// "." and ".." of a new directory, as the format lays out the root.
void lay_out_directory(uint8_t* buf, uint32_t self, uint32_t parent)
{
    const uint32_t B = s_zv.block_size;
    memset(buf, 0, B);
    zuzoviva_dirent rec;
    memset(&rec, 0, sizeof(rec));
    rec.inode = self;
    rec.rec_len = zuzoviva_dirent_len;
    rec.name_len = 1;
    rec.file_type = zuzoviva_ft_dir;
    rec.name[0] = '.';
    memcpy(buf, &rec, zuzoviva_dirent_len);
    rec.inode = parent;
    rec.rec_len = static_cast<uint16_t>(B - zuzoviva_dirent_len);
    rec.name_len = 2;
    rec.name[1] = '.';
    memcpy(buf + zuzoviva_dirent_len, &rec, zuzoviva_dirent_header + 3);
}

struct list_ctx {
    fs_ls_fn cb;
};

zuzoviva_walk list_record(zuzoviva_record& rec, void* p)
{
    if (!rec.in_use)
        return zuzoviva_walk::next;
    fs_dirent e;
    memset(&e, 0, sizeof(e));
    const uint32_t n = rec.length < sizeof(e.name) - 1 ? rec.length : sizeof(e.name) - 1;
    memcpy(e.name, rec.name, n);
    zuzoviva_inode child;
    if (zuzoviva_read_inode(rec.inode, &child) == 0) {
        e.size = child.i_size_lo;
        e.is_dir = zuzoviva_is_dir_mode(child.i_mode);
    } else {
        e.is_dir = rec.file_type == zuzoviva_ft_dir;
    }
    static_cast<list_ctx*>(p)->cb(&e);
    return zuzoviva_walk::next;
}

int make_directory(const char* path)
{
    if (!path || !path[0] || !s_zv.mounted)
        return -1;
    uint32_t parent = 0;
    zuzoviva_inode pino;
    char leaf[zuzoviva_max_name + 1];
    if (zuzoviva_resolve_parent_and_leaf(path, &parent, &pino, leaf) != 0 || !leaf[0])
        return -1;
    uint32_t existing = 0;
    if (zuzoviva_dir_lookup(pino, leaf, &existing, nullptr) == 0 || is_dot_name(leaf))
        return -1;
    if (s_zv.sb.s_free_blocks == 0)
        return -1;

    uint32_t n = 0;
    if (zuzoviva_alloc_inode(zuzoviva_new_dir_mode, &n) != 0)
        return -1;
    zuzoviva_inode ino;
    uint32_t block = 0;
    if (zuzoviva_read_inode(n, &ino) != 0 || zuzoviva_alloc_block(&block) != 0) {
        zuzoviva_free_inode(n, true);
        return -1;
    }
    const uint32_t B = s_zv.block_size;
    ino.i_block[0] = block;
    ino.i_size_lo = B;
    ino.i_size_hi = 0;
    ino.i_blocks = B / zuzoviva_sector;
    ino.i_links_count = 2;
    lay_out_directory(s_mkdir_buf, n, parent);
    if (zuzoviva_write_block(block, s_mkdir_buf) == 0 && zuzoviva_write_inode(n, &ino) == 0
        && zuzoviva_dir_add_entry(parent, &pino, leaf, n, zuzoviva_ft_dir) == 0)
        return 0;
    zuzoviva_free_inode_and_blocks(n, true, &ino);
    return -1;
}

int remove_entry(const char* path)
{
    if (!path || !path[0] || !s_zv.mounted)
        return -1;
    uint32_t parent = 0;
    zuzoviva_inode pino;
    char leaf[zuzoviva_max_name + 1];
    if (zuzoviva_resolve_parent_and_leaf(path, &parent, &pino, leaf) != 0 || !leaf[0] || is_dot_name(leaf))
        return -1;
    uint32_t n = 0;
    zuzoviva_inode ino;
    if (zuzoviva_dir_lookup(pino, leaf, &n, nullptr) != 0 || zuzoviva_read_inode(n, &ino) != 0)
        return -1;
    // A record naming the root, the directory it is in or the current
    // directory would free an inode that stays in use.
    if (n == zuzoviva_root_ino || n == parent || n == s_zv.cwd_ino)
        return -1;
    const bool dir = zuzoviva_is_dir_mode(ino.i_mode);
    if (dir) {
        const int empty = zuzoviva_dir_is_empty(ino);
        if (empty < 0)
            return -1;
        if (empty == 0)
            return -2;
    }
    // The name goes first: if that fails, nothing has been released.
    if (zuzoviva_dir_remove_entry(parent, &pino, leaf) != 0)
        return -1;
    // A file still named elsewhere (a volume made by another tool may link
    // one twice) only loses this name.
    if (!dir && ino.i_links_count > 1) {
        --ino.i_links_count;
        return zuzoviva_write_inode(n, &ino);
    }
    zuzoviva_free_inode_and_blocks(n, dir, &ino);
    return 0;
}

} // namespace

int zuzoviva_mkdir(const char* path)
{
    const int rc = make_directory(path);
    zuzoviva_settle();
    return rc;
}

int zuzoviva_unlink(const char* path)
{
    const int rc = remove_entry(path);
    if (zuzoviva_settle() != 0 && rc == 0) {
        kprintf("ZuzoviVA: %s is gone, but its space could not be given back (device error)\n", path);
        return -1;
    }
    return rc;
}

int zuzoviva_ls(const char* path, fs_ls_fn cb)
{
    if (!cb || !s_zv.mounted)
        return -1;
    uint32_t n = 0;
    zuzoviva_inode dir;
    if (!path || !path[0]) {
        if (zuzoviva_read_inode(s_zv.cwd_ino, &dir) != 0)
            return -1;
    } else if (zuzoviva_resolve_path(path, &n, &dir) != 0) {
        return -1;
    }
    if (!zuzoviva_is_dir_mode(dir.i_mode))
        return -2;
    list_ctx c{cb};
    return zuzoviva_dir_walk(dir, list_record, &c) == 0 ? 0 : -1;
}

int zuzoviva_cd(const char* path)
{
    if (!s_zv.mounted)
        return -1;
    if (!path || !path[0] || (path[0] == '/' && path[1] == 0)) {
        s_zv.cwd_ino = zuzoviva_root_ino;
        s_zv.cwd_path[0] = '/';
        s_zv.cwd_path[1] = 0;
        return 0;
    }
    uint32_t n = 0;
    zuzoviva_inode dir;
    if (zuzoviva_resolve_path(path, &n, &dir) != 0)
        return -1;
    if (!zuzoviva_is_dir_mode(dir.i_mode))
        return -2;

    // The text follows what was typed; a result that would not fit is
    // refused before anything changes, so the text never disagrees with
    // the directory.
    char text[zuzoviva_cwd_capacity];
    const size_t plen = strlen(path);          // resolve refused anything over 255
    if (path[0] == '/') {
        memcpy(text, path, plen + 1);
    } else if (strcmp(path, ".") == 0) {
        strcpy(text, s_zv.cwd_path);
    } else if (strcmp(path, "..") == 0) {
        strcpy(text, s_zv.cwd_path);
        fs_cwd_up(text);
    } else {
        strcpy(text, s_zv.cwd_path);
        if (!fs_cwd_append(text, path, plen, zuzoviva_cwd_append_limit))
            return -1;
    }
    s_zv.cwd_ino = n;
    strcpy(s_zv.cwd_path, text);
    return 0;
}
