// FAT32 on-disk records, as Microsoft's FAT32 paper lays them out: the
// boot sector, the FSInfo sector, short and long directory entries, and the
// values a FAT entry can hold. Layout only: no code, no state.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t fat_sector_size = 512;
constexpr uint32_t fat_entry_bytes = 4;
constexpr uint32_t fat_entries_per_sector = fat_sector_size / fat_entry_bytes;  // 128
constexpr uint32_t dir_entry_size = 32;
constexpr uint32_t dir_entries_per_sector = fat_sector_size / dir_entry_size;   // 16

// FAT entry values: only the low 28 bits count; the top 4 are kept as found.
constexpr uint32_t fat_value_mask = 0x0FFFFFFF;
constexpr uint32_t fat_free = 0;
constexpr uint32_t fat_first_cluster = 2;
constexpr uint32_t fat_bad_cluster = 0x0FFFFFF7;
constexpr uint32_t fat_eoc_min = 0x0FFFFFF8;
constexpr uint32_t fat_eoc = 0x0FFFFFFF;
constexpr uint32_t fat_media_entry = 0x0FFFFFF8;  // entry 0: media byte 0xF8
constexpr uint32_t fat_max_clusters = 0x0FFFFFF5; // clusters 2..0x0FFFFFF6
constexpr uint32_t fat32_min_clusters = 65525;    // fewer makes it FAT16 for everyone

struct [[gnu::packed]] fat32_bpb {
    uint8_t jmp[3];
    char oem[8];
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved_sectors;
    uint8_t fats_count;
    uint16_t root_entries_count;
    uint16_t total_sectors_16;
    uint8_t media_type;
    uint16_t sectors_per_fat_16;
    uint16_t sectors_per_track;
    uint16_t head_count;
    uint32_t hidden_sectors;
    uint32_t total_sectors_32;
    uint32_t sectors_per_fat_32;
    uint16_t ext_flags;
    uint16_t fs_version;
    uint32_t root_cluster;
    uint16_t fs_info_sector;
    uint16_t backup_boot_sector;
    uint8_t reserved[12];
    uint8_t drive_number;
    uint8_t reserved1;
    uint8_t boot_signature;
    uint32_t volume_id;
    char volume_label[11];
    char fs_type[8];
};
static_assert(sizeof(fat32_bpb) == 90);
static_assert(offsetof(fat32_bpb, bytes_per_sector) == 11 && offsetof(fat32_bpb, reserved_sectors) == 14 &&
              offsetof(fat32_bpb, total_sectors_32) == 32 && offsetof(fat32_bpb, sectors_per_fat_32) == 36 &&
              offsetof(fat32_bpb, ext_flags) == 40 && offsetof(fat32_bpb, root_cluster) == 44 &&
              offsetof(fat32_bpb, fs_info_sector) == 48 && offsetof(fat32_bpb, volume_id) == 67 &&
              offsetof(fat32_bpb, volume_label) == 71 && offsetof(fat32_bpb, fs_type) == 82);

constexpr size_t boot_signature_offset = 510;
constexpr uint8_t boot_signature_0 = 0x55;
constexpr uint8_t boot_signature_1 = 0xAA;
constexpr uint16_t ext_flags_no_mirror = 1u << 7;   // only the active FAT is in use
constexpr uint16_t ext_flags_active_mask = 0x0F;

struct [[gnu::packed]] fat32_fsinfo {
    uint32_t lead_signature;     // 0x41615252 "RRaA"
    uint8_t reserved1[480];
    uint32_t struct_signature;   // 0x61417272 "rrAa"
    uint32_t free_count;         // 0xFFFFFFFF = unknown
    uint32_t next_free;          // 0xFFFFFFFF = no hint
    uint8_t reserved2[12];
    uint32_t trail_signature;    // 0xAA550000
};
static_assert(sizeof(fat32_fsinfo) == fat_sector_size);
static_assert(offsetof(fat32_fsinfo, struct_signature) == 484 && offsetof(fat32_fsinfo, free_count) == 488 &&
              offsetof(fat32_fsinfo, next_free) == 492 && offsetof(fat32_fsinfo, trail_signature) == 508);

constexpr uint32_t fsinfo_lead_signature = 0x41615252;
constexpr uint32_t fsinfo_struct_signature = 0x61417272;
constexpr uint32_t fsinfo_trail_signature = 0xAA550000;
constexpr uint32_t fsinfo_unknown = 0xFFFFFFFF;

struct [[gnu::packed]] fat_dir_entry {
    uint8_t name[11];
    uint8_t attr;
    uint8_t nt_res;
    uint8_t create_time_tenth;
    uint16_t create_time;
    uint16_t create_date;
    uint16_t last_access_date;
    uint16_t cluster_high;
    uint16_t write_time;
    uint16_t write_date;
    uint16_t cluster_low;
    uint32_t file_size;
};
static_assert(sizeof(fat_dir_entry) == dir_entry_size);
static_assert(offsetof(fat_dir_entry, attr) == 11 && offsetof(fat_dir_entry, cluster_high) == 20 &&
              offsetof(fat_dir_entry, cluster_low) == 26 && offsetof(fat_dir_entry, file_size) == 28);

struct [[gnu::packed]] fat_lfn_entry {
    uint8_t order;
    uint16_t name1[5];
    uint8_t attr;
    uint8_t type;
    uint8_t checksum;
    uint16_t name2[6];
    uint16_t cluster;
    uint16_t name3[2];
};
static_assert(sizeof(fat_lfn_entry) == dir_entry_size);
static_assert(offsetof(fat_lfn_entry, attr) == 11 && offsetof(fat_lfn_entry, checksum) == 13 &&
              offsetof(fat_lfn_entry, name2) == 14 && offsetof(fat_lfn_entry, cluster) == 26 &&
              offsetof(fat_lfn_entry, name3) == 28);

constexpr uint8_t attr_read_only = 0x01;
constexpr uint8_t attr_hidden = 0x02;
constexpr uint8_t attr_system = 0x04;
constexpr uint8_t attr_volume_id = 0x08;
constexpr uint8_t attr_directory = 0x10;
constexpr uint8_t attr_archive = 0x20;
constexpr uint8_t attr_long_name = 0x0F;
constexpr uint8_t attr_long_name_mask = 0x3F;

constexpr uint8_t dir_entry_free = 0xE5;     // first name byte of a deleted entry
constexpr uint8_t dir_entry_end = 0x00;      // first name byte: no entries follow
constexpr uint8_t dir_entry_kanji_e5 = 0x05; // stands for a real 0xE5 first byte
constexpr uint8_t lfn_last_flag = 0x40;
constexpr uint8_t lfn_order_mask = 0x1F;
constexpr unsigned lfn_chars_per_entry = 13;
constexpr unsigned lfn_max_entries = 20;     // 255 UTF-16 code units
constexpr unsigned lfn_max_units = 255;

// A directory holds at most 65536 entries (2 MiB).
constexpr uint32_t dir_max_entries = 65536;
