// FAT32 test volumes made and checked by the host's own tools: mkfs.fat
// builds them, mtools puts files in and reads them back, fsck.fat -n judges
// what the kernel's FAT32 code wrote. Host test code only.
#pragma once

#include <string>
#include <vector>

#include "tests/host/fake_block.h"

struct fat_image {
    std::string dir;
    std::string path;

    // mkfs.fat -F 32 with 512-byte sectors; `mkfs_extra` is appended.
    explicit fat_image(unsigned mib = 40, unsigned sectors_per_cluster = 1,
                       const std::string& mkfs_extra = "-n TESTVOL");
    ~fat_image();
    fat_image(const fat_image&) = delete;
    fat_image& operator=(const fat_image&) = delete;

    void put(const std::string& name, const std::string& content);  // mcopy
    void mkdir(const std::string& name);                             // mmd
    void del(const std::string& name);                               // mdel
    // The file's bytes as mtools reads them; false when mtools cannot.
    bool get(const std::string& name, std::string& content);
    // Bare names in a directory as mtools lists them (no "." and "..").
    std::vector<std::string> list(const std::string& dir_path);
    // fsck.fat -n: its exit status, the report in `report`.
    int fsck(std::string* report = nullptr);

    // The disk serves requests from the image file itself.
    void attach(fake_disk& d) const;
    // Raw access to the image file, for crafted corruption.
    void patch(uint64_t offset, const void* bytes, size_t n);
    std::vector<uint8_t> peek(uint64_t offset, size_t n);
};

std::string shell_quote(const std::string& s);
// Bytes with a pattern that shows a misplaced sector.
std::string pattern(size_t len, unsigned seed);

// Whole files of the mounted FAT32 volume, through the kernel's own calls.
namespace fat32_files {
// The size query, then one read; "<error N>" on failure.
std::string read(const char* path);
int write(const char* path, const std::string& data);
} // namespace fat32_files
