// ZuzoviVA's on-disk records and the numbers that place them: superblock,
// group descriptor, inode and directory record, all little-endian and packed.
// Shared by the kernel and the host tools (mkfs-style), so it includes
// nothing but the fixed-width integer headers and holds no code with state.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- volume -------------------------------------------------------------
constexpr uint32_t zuzoviva_magic = 0x53544246;          // bytes "FBTS" on disk
constexpr uint32_t zuzoviva_version = 1;
constexpr uint32_t zuzoviva_superblock_offset = 1024;    // bytes from the volume start
constexpr uint32_t zuzoviva_superblock_area = 1024;      // written as one 1024-byte area
constexpr uint32_t zuzoviva_gdt_offset_1k = 2048;        // descriptor table when B = 1024
constexpr uint32_t zuzoviva_min_block_size = 512;
constexpr uint32_t zuzoviva_max_block_size = 4096;
constexpr uint32_t zuzoviva_max_groups = 64;
constexpr uint32_t zuzoviva_root_ino = 2;
constexpr uint64_t zuzoviva_u32_limit = 0xFFFFFFFFu;     // block numbers and sizes stay 32-bit
constexpr uint32_t zuzoviva_first_free_ino = 3;          // inodes 1 and 2 are taken
constexpr uint32_t zuzoviva_state_clean = 1;
constexpr uint16_t zuzoviva_default_max_mounts = 32;

// What the format lays out (mount accepts other geometries within bounds).
constexpr uint32_t zuzoviva_format_block_size = 1024;
constexpr uint32_t zuzoviva_format_blocks_per_group = 8192;
constexpr uint32_t zuzoviva_format_inodes_per_group = 1024;
constexpr uint32_t zuzoviva_inode_table_blocks = 128;    // 1024 inodes x 128 B / 1 KiB
constexpr uint32_t zuzoviva_group_meta_blocks = 2 + zuzoviva_inode_table_blocks;
constexpr uint64_t zuzoviva_one_group_limit = 0x800000;  // volumes below 8 MiB are one group
constexpr uint64_t zuzoviva_min_device_blocks = 2000;

// ---- inodes -------------------------------------------------------------
constexpr uint32_t zuzoviva_inode_size = 128;            // slot size in the table
constexpr uint16_t zuzoviva_mode_type_mask = 0xF000;
constexpr uint16_t zuzoviva_mode_dir = 0x4000;
constexpr uint16_t zuzoviva_mode_file = 0x8000;
constexpr uint16_t zuzoviva_new_dir_mode = 0x41ED;       // directory, rwxr-xr-x
constexpr uint16_t zuzoviva_new_file_mode = 0x81A4;      // regular file, rw-r--r--
constexpr uint32_t zuzoviva_direct_blocks = 12;
constexpr uint32_t zuzoviva_single_indirect = 12;        // index into i_block
constexpr uint32_t zuzoviva_double_indirect = 13;
constexpr uint32_t zuzoviva_block_pointers = 15;         // entry 14 is never used
constexpr uint32_t zuzoviva_sector = 512;                // unit of i_blocks

// ---- directories --------------------------------------------------------
constexpr uint32_t zuzoviva_dirent_header = 8;
constexpr uint32_t zuzoviva_name_area = 256;             // last byte always 0
constexpr uint32_t zuzoviva_dirent_len = zuzoviva_dirent_header + zuzoviva_name_area; // 264
constexpr uint32_t zuzoviva_max_name = 127;              // longest name the system creates
constexpr uint8_t zuzoviva_ft_file = 1;
constexpr uint8_t zuzoviva_ft_dir = 2;

struct [[gnu::packed]] zuzoviva_superblock {
    uint32_t s_magic;
    uint32_t s_version;
    uint32_t s_block_size;
    uint32_t s_blocks_per_group;
    uint32_t s_inodes_per_group;
    uint32_t s_inode_size;
    uint64_t s_total_blocks;
    uint64_t s_free_blocks;
    uint32_t s_total_inodes;
    uint32_t s_free_inodes;
    uint32_t s_root_inode;
    uint32_t s_state;
    uint64_t s_mtime;
    uint64_t s_wtime;
    uint16_t s_mount_count;
    uint16_t s_max_mount_count;
    char s_volume_name[32];
    uint8_t s_uuid[16];
    uint8_t s_reserved[896];
};
static_assert(sizeof(zuzoviva_superblock) == 1020);
static_assert(offsetof(zuzoviva_superblock, s_block_size) == 8);
static_assert(offsetof(zuzoviva_superblock, s_total_blocks) == 24);
static_assert(offsetof(zuzoviva_superblock, s_free_blocks) == 32);
static_assert(offsetof(zuzoviva_superblock, s_total_inodes) == 40);
static_assert(offsetof(zuzoviva_superblock, s_root_inode) == 48);
static_assert(offsetof(zuzoviva_superblock, s_mtime) == 56);
static_assert(offsetof(zuzoviva_superblock, s_mount_count) == 72);
static_assert(offsetof(zuzoviva_superblock, s_volume_name) == 76);
static_assert(offsetof(zuzoviva_superblock, s_uuid) == 108);
static_assert(offsetof(zuzoviva_superblock, s_reserved) == 124);

struct [[gnu::packed]] zuzoviva_group_desc {
    uint32_t bg_block_bitmap;
    uint32_t bg_inode_bitmap;
    uint32_t bg_inode_table;
    uint32_t bg_free_blocks_count;
    uint32_t bg_free_inodes_count;
    uint32_t bg_used_dirs_count;
    uint8_t bg_reserved[40];
};
static_assert(sizeof(zuzoviva_group_desc) == 64);
static_assert(offsetof(zuzoviva_group_desc, bg_free_blocks_count) == 12);
static_assert(offsetof(zuzoviva_group_desc, bg_used_dirs_count) == 20);
static_assert(offsetof(zuzoviva_group_desc, bg_reserved) == 24);

struct [[gnu::packed]] zuzoviva_inode {
    uint16_t i_mode;
    uint16_t i_uid;
    uint32_t i_size_lo;
    uint32_t i_size_hi;
    uint64_t i_atime;
    uint64_t i_ctime;
    uint64_t i_mtime;
    uint16_t i_links_count;
    uint16_t i_flags;
    uint32_t i_blocks;
    uint32_t i_block[zuzoviva_block_pointers];
    uint32_t i_generation;
    uint8_t i_reserved[20];
};
static_assert(sizeof(zuzoviva_inode) == zuzoviva_inode_size);
static_assert(offsetof(zuzoviva_inode, i_size_lo) == 4);
static_assert(offsetof(zuzoviva_inode, i_size_hi) == 8);
static_assert(offsetof(zuzoviva_inode, i_atime) == 12);
static_assert(offsetof(zuzoviva_inode, i_mtime) == 28);
static_assert(offsetof(zuzoviva_inode, i_links_count) == 36);
static_assert(offsetof(zuzoviva_inode, i_blocks) == 40);
static_assert(offsetof(zuzoviva_inode, i_block) == 44);
static_assert(offsetof(zuzoviva_inode, i_generation) == 104);
static_assert(offsetof(zuzoviva_inode, i_reserved) == 108);

// The fixed header of a directory record; the name follows at +8.
struct [[gnu::packed]] zuzoviva_dirent {
    uint32_t inode;     // 0 = free record
    uint16_t rec_len;   // bytes to the next record, at least 8, within the block
    uint8_t name_len;   // 0 = free record
    uint8_t file_type;  // zuzoviva_ft_file or zuzoviva_ft_dir
    char name[zuzoviva_name_area];
};
static_assert(sizeof(zuzoviva_dirent) == zuzoviva_dirent_len);
static_assert(offsetof(zuzoviva_dirent, rec_len) == 4);
static_assert(offsetof(zuzoviva_dirent, name_len) == 6);
static_assert(offsetof(zuzoviva_dirent, file_type) == 7);
static_assert(offsetof(zuzoviva_dirent, name) == zuzoviva_dirent_header);

// ---- numbering rules shared by the kernel and the tools -----------------
constexpr bool zuzoviva_is_dir_mode(uint16_t mode)
{
    return (mode & zuzoviva_mode_type_mask) == zuzoviva_mode_dir;
}
constexpr bool zuzoviva_is_file_mode(uint16_t mode)
{
    return (mode & zuzoviva_mode_type_mask) == zuzoviva_mode_file;
}
constexpr uint64_t zuzoviva_inode_file_size(const zuzoviva_inode& ino)
{
    return (static_cast<uint64_t>(ino.i_size_hi) << 32) | ino.i_size_lo;
}
// Logical blocks a file can map with B-byte blocks: 12 + P + P^2, P = B/4.
constexpr uint64_t zuzoviva_max_file_blocks(uint32_t block_size)
{
    const uint64_t p = block_size / 4;
    return zuzoviva_direct_blocks + p + p * p;
}
static_assert(zuzoviva_max_file_blocks(1024) == 65804);
// Byte offset of the descriptor table: 2048 for 1 KiB blocks, else block 1.
constexpr uint64_t zuzoviva_gdt_offset(uint32_t block_size)
{
    return block_size == 1024 ? zuzoviva_gdt_offset_1k : block_size;
}
// Blocks of the format's descriptor table, counted in 1 KiB blocks.
constexpr uint32_t zuzoviva_format_gdt_blocks(uint32_t groups)
{
    return (groups * sizeof(zuzoviva_group_desc) + 1023) / 1024;
}
