// Shared state of one zvfsck run, split over the volume checks (superblock,
// groups, bitmaps: zvfsck_check.cpp) and the tree checks (inodes, block
// trees, directories, links: zvfsck_tree.cpp). Host code only.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "fs/zuzoviva_format.h"
#include "kernel/block.h"
#include "tools/zv/zvfsck_check.h"

constexpr uint32_t zvfsck_meta = 0xFFFFFFFFu;   // owner of metadata blocks

struct zvfsck_inode {
    bool used = false;            // its inode-bitmap bit
    bool readable = false;        // its table block could be read
    zuzoviva_inode raw{};
    uint32_t refs = 0;            // directory records naming it (not "." / "..")
    uint32_t parent = 0;          // for a directory: the one whose record names it
    bool reached = false;
    std::vector<uint32_t> map;    // directories: disk block of each logical block
};

struct zvfsck_run {
    block_device* dev = nullptr;
    zvfsck_report* rep = nullptr;
    zuzoviva_superblock sb{};
    std::vector<zuzoviva_group_desc> gdt;
    std::vector<bool> group_ok;
    uint32_t B = 0, groups = 0, bpg = 0, ipg = 0, itable_blocks = 0, total_inodes = 0;
    uint64_t covered = 0, first_block = 0;
    std::vector<uint32_t> owner;  // per block: 0, zvfsck_meta or the owning inode
    std::vector<zvfsck_inode> inodes;   // index n - 1

    void problem(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    bool read_bytes(uint64_t offset, uint32_t bytes, void* buf);
    bool read_block(uint64_t n, std::vector<uint8_t>& buf);
};

// zvfsck_check.cpp: every check, in order; false when the volume's
// geometry is too broken for the tree checks to have run.
bool zvfsck_run_checks(zvfsck_run& r);

// zvfsck_tree.cpp
void zvfsck_check_inodes(zvfsck_run& r);
void zvfsck_check_tree(zvfsck_run& r);
