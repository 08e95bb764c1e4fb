// Shared helpers for the ZuzoviVA host tests: RAM disks, the checker's
// verdict as text, listing and reading through the real file operations,
// and reproducible data patterns.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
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

// Runs `op` on a fresh prepared volume with the k-th device write (counted
// from the start of `op`) failing once, for every k up to the number of
// writes a clean run makes; `verify` sees the result, before and after a
// fresh mount.
inline void sweep_failures(const std::function<void()>& prepare, const std::function<int()>& op,
                           const std::function<void(int rc)>& verify, uint32_t step = 1)
{
    uint64_t total = 0;
    {
        volume v;
        prepare();
        const uint64_t w0 = v.disk.writes;
        op();
        total = v.disk.writes - w0;
    }
    ASSERT_GT(total, 0u);
    uint32_t refused = 0;
    for (uint64_t k = 0; k < total; k += step) {
        SCOPED_TRACE("failing write " + std::to_string(k) + " of " + std::to_string(total));
        volume v;
        prepare();
        uint64_t seen = 0;
        v.disk.fault = [&](bool write, uint64_t, uint32_t) { return write && seen++ == k; };
        const int rc = op();
        v.disk.fault = nullptr;
        if (rc != 0)
            ++refused;
        EXPECT_FALSE(v.disk.out_of_range);
        verify(rc);
        ASSERT_EQ(zuzoviva_mount(&v.disk.dev), 0) << "the volume must still mount";
        verify(rc);
        if (testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(refused, 0u) << "no failing write was ever reported";
    printf("[ sweep    ] %llu writes, %u of the runs reported the failure\n",
           static_cast<unsigned long long>(total), refused);
}

} // namespace zvt
