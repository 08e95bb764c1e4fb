// Host fakes for storage tests: a RAM-backed block device loaded from and
// saved to an image file, with request counters and injectable failures,
// plus the registry/partition/filesystem resets only tests need.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/block.h"

struct fake_disk {
    block_device dev{};
    std::vector<uint8_t> data;
    uint64_t reads = 0, writes = 0, read_blocks = 0, write_blocks = 0;
    // Every write as {first block, block count}.
    std::vector<std::pair<uint64_t, uint32_t>> write_log;
    // Return true to make a request fail (write = true for writes).
    std::function<bool(bool write, uint64_t lba, uint32_t count)> fail;

    int fd = -1;  // when open: requests go straight to the image file

    explicit fake_disk(const char* name, uint64_t blocks = 0, uint32_t block_size = 512);
    ~fake_disk();
    fake_disk(const fake_disk&) = delete;
    fake_disk& operator=(const fake_disk&) = delete;
    bool load(const std::string& path);   // copies the file; block_count follows it
    bool save(const std::string& path) const;
    // Serves requests from the file itself, so the host's tools see every
    // write at once and sparse images stay sparse.
    bool open_file(const std::string& path);
    void reset_counters();
};

void block_reset_for_tests();
void partition_reset_for_tests();
void fat32_reset_for_tests();
void fs_reset_for_tests();

// Runs a shell command; returns its exit status, output in `out` (stdout+stderr).
int run_tool(const std::string& cmd, std::string* out = nullptr);
// A fresh temporary directory, removed by the caller with remove_dir.
std::string make_temp_dir();
void remove_dir(const std::string& dir);
