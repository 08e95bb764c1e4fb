// The filesystem switch: which volume is current (FAT32 or ZuzoviVA, on
// which device), recognising a volume, the start-up mount, format, and
// forwarding every file operation to the current filesystem. The current
// volume changes only when a mount or format succeeds; a format that fails
// on the current device leaves nothing mounted rather than a half volume.
#include "fs/vfs.h"

#include "fs/fat32.h"
#include "fs/partition.h"
#include "fs/zuzoviva.h"
#include "kernel/format.h"
#include "kernel/string.h"

namespace {

constexpr uint32_t zuzoviva_magic = 0x53544246;  // "FBTS" on disk
constexpr uint32_t superblock_offset = 1024;
constexpr uint32_t max_probe_block = 4096;

fs_type s_current_fs = FS_TYPE_NONE;
block_device* s_current_bdev;
uint8_t s_probe[max_probe_block];

// Whether the bytes at offset 1024 carry the ZuzoviVA magic. Devices whose
// blocks are no power of two up to 4 KiB are not probed.
bool has_zuzoviva_magic(block_device* dev)
{
    uint32_t bs = dev->block_size;
    if (bs == 0 || bs > max_probe_block || (bs & (bs - 1)) != 0)
        return false;
    uint64_t lba = superblock_offset / bs;
    uint32_t count = bs <= superblock_offset ? superblock_offset / bs : 1;
    if (lba + count > dev->block_count || dev->read(dev, lba, count, s_probe) != 0)
        return false;
    uint32_t magic;
    memcpy(&magic, s_probe + superblock_offset % bs, sizeof magic);
    return magic == zuzoviva_magic;
}

fs_type recognise(block_device* dev)
{
    if (has_zuzoviva_magic(dev) && zuzoviva_mount(dev) == 0)
        return FS_TYPE_ZUZOVIVA;
    if (fat32_mount(dev) == 0)
        return FS_TYPE_FAT32;
    return FS_TYPE_NONE;
}

} // namespace

void fs_init()
{
    partition_scan_all();
    static constexpr const char* candidates[] = {"sda1", "vda1", "sda", "vda"};
    for (const char* name : candidates) {
        block_device* dev = block_find_device(name);
        if (dev == nullptr)
            continue;
        if (dev->read != nullptr) {
            fs_type t = recognise(dev);
            if (t != FS_TYPE_NONE) {
                s_current_fs = t;
                s_current_bdev = dev;
            }
        }
        return;
    }
}

int fs_mount(block_device* dev)
{
    if (dev == nullptr || dev->read == nullptr)
        return -1;
    fs_type t = recognise(dev);
    if (t == FS_TYPE_NONE)
        return -1;
    s_current_fs = t;
    s_current_bdev = dev;
    return 0;
}

int fs_format(block_device* dev, const char* type, const char* label)
{
    if (dev == nullptr)
        return -1;
    int result;
    fs_type t;
    if (type == nullptr || strcmp(type, "zuzoviva") == 0 || strcmp(type, "ext4") == 0) {
        t = FS_TYPE_ZUZOVIVA;
        result = zuzoviva_format(dev, label);
    } else if (strcmp(type, "fat32") == 0 || strcmp(type, "vfat") == 0) {
        t = FS_TYPE_FAT32;
        result = fat32_format(dev, label);
    } else {
        kprintf("fs_format: unsupported filesystem type '%s'\n", type);
        return -1;
    }
    if (result == 0) {
        s_current_fs = t;
        s_current_bdev = dev;
    } else if (dev == s_current_bdev && recognise(dev) == FS_TYPE_NONE) {
        // The format may have got half-way through the current volume.
        s_current_fs = FS_TYPE_NONE;
        s_current_bdev = nullptr;
    }
    return result;
}

fs_type fs_get_type() { return s_current_fs; }

const char* fs_type_name()
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return "fat32";
    case FS_TYPE_ZUZOVIVA:
        return "zuzoviva";
    default:
        return "none";
    }
}

block_device* fs_get_bdev() { return s_current_bdev; }

const char* fs_pwd()
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return fat32_pwd();
    case FS_TYPE_ZUZOVIVA:
        return zuzoviva_pwd();
    default:
        return "/";
    }
}

int fs_cd(const char* path)
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return fat32_cd(path);
    case FS_TYPE_ZUZOVIVA:
        return zuzoviva_cd(path);
    default:
        return -1;
    }
}

int fs_ls(const char* path, fs_ls_fn cb)
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return fat32_ls(path, cb);
    case FS_TYPE_ZUZOVIVA:
        return zuzoviva_ls(path, cb);
    default:
        return -1;
    }
}

int fs_read_file(const char* path, void* buf, size_t max_len, size_t* out_len)
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return fat32_read_file(path, buf, max_len, out_len);
    case FS_TYPE_ZUZOVIVA:
        return zuzoviva_read_file(path, buf, max_len, out_len);
    default:
        return -1;
    }
}

int fs_write_file(const char* path, const void* data, size_t len)
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return fat32_write_file(path, data, len);
    case FS_TYPE_ZUZOVIVA:
        return zuzoviva_write_file(path, data, len);
    default:
        return -1;
    }
}

int fs_unlink(const char* path)
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return fat32_unlink(path);
    case FS_TYPE_ZUZOVIVA:
        return zuzoviva_unlink(path);
    default:
        return -1;
    }
}

int fs_mkdir(const char* path)
{
    switch (s_current_fs) {
    case FS_TYPE_FAT32:
        return fat32_mkdir(path);
    case FS_TYPE_ZUZOVIVA:
        return zuzoviva_mkdir(path);
    default:
        return -1;
    }
}

#ifdef TAVREL_HOST_TEST
void fs_reset_for_tests()
{
    s_current_fs = FS_TYPE_NONE;
    s_current_bdev = nullptr;
}
#endif
