// Shared helpers for the ZuzoviVA host tests: RAM disks, the checker's
// verdict as text, listing and reading through the real file operations,
// and reproducible data patterns.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "tests/host/fake_ramdisk.h"
#include "tests/host/fakes.h"
#include "tools/zv/zvfsck_check.h"

#include "tests/host/host_rename.h"

#include "fs/zuzoviva.h"
#include "fs/zuzoviva_format.h"
#include "fs/zuzoviva_internal.h"
#include "kernel/string.h"

namespace zvt {

constexpr uint64_t mib = 1024 * 1024;

// The checker's problems, one per line; empty when the volume is clean.
inline std::string fsck(block_device& dev)
{
    zvfsck_report rep;
    zvfsck_check(&dev, rep);
    std::string all;
    for (const std::string& p : rep.problems)
        all += p + "\n";
    return all;
}

inline zvfsck_report fsck_report(block_device& dev)
{
    zvfsck_report rep;
    zvfsck_check(&dev, rep);
    return rep;
}

struct listed {
    std::string name;
    uint32_t size;
    bool is_dir;
};

inline std::vector<listed>& listing()
{
    static std::vector<listed> entries;
    return entries;
}

inline void collect(const fs_dirent* e) { listing().push_back({e->name, e->size, e->is_dir}); }

// Lists a directory; the result code goes to *rc.
inline std::vector<listed> ls(const char* path, int* rc = nullptr)
{
    listing().clear();
    const int r = zuzoviva_ls(path, collect);
    if (rc)
        *rc = r;
    return listing();
}

inline std::vector<std::string> names(const char* path)
{
    std::vector<std::string> out;
    for (const listed& e : ls(path))
        out.push_back(e.name);
    return out;
}

// Reads a whole file; false when it cannot be read.
inline bool read_all(const char* path, std::string& out)
{
    size_t size = 0;
    if (zuzoviva_read_file(path, nullptr, 0, &size) != 0)
        return false;
    out.assign(size, '\0');
    size_t got = 0;
    if (zuzoviva_read_file(path, out.data(), size, &got) != 0 || got != size)
        return false;
    return true;
}

// Bytes that differ from block to block and from seed to seed, so a block
// in the wrong place shows.
inline std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

inline int write(const char* path, const std::string& data)
{
    return zuzoviva_write_file(path, data.data(), data.size());
}

// A formatted 64 MiB disk of 512-byte blocks, mounted.
struct volume {
    fake::ram_disk disk;
    explicit volume(uint64_t bytes = 64 * mib, uint32_t block = 512, const char* label = "TEST")
        : disk("vda1", bytes / block, block)
    {
        fake::reset();
        EXPECT_EQ(zuzoviva_format(&disk.dev, label), 0);
    }
};

} // namespace zvt
