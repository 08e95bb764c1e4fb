// The read-side walk the filesystem harnesses share: list a tree from the
// root (depth and entry count bounded, since a crafted volume may loop),
// read every file, and look up a few paths the input names. Works on the
// FAT32 or ZuzoviVA operations given as a table. Host code only.
#pragma once

#include <string>
#include <vector>

#include "fs/vfs.h"
#include "tests/fuzz/fuzz_input.h"

namespace fuzz {

struct fs_ops {
    int (*ls)(const char* path, fs_ls_fn cb);
    int (*read_file)(const char* path, void* buf, size_t max_len, size_t* out_len);
    int (*cd)(const char* path);
    const char* (*pwd)();
};

// The write side, for a crafted volume: whatever the results, nothing may
// crash or reach outside the disk.
struct fs_mutators {
    int (*write_file)(const char* path, const void* data, size_t len);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path);
};

inline std::vector<fs_dirent>& listed()
{
    static std::vector<fs_dirent> v;
    return v;
}

inline void collect(const fs_dirent* e)
{
    if (listed().size() < 4096)
        listed().push_back(*e);
}

inline void check_name(const fs_dirent& e)
{
    // A listed name is always terminated inside its record.
    size_t n = 0;
    while (n < sizeof e.name && e.name[n] != 0)
        ++n;
    if (n == sizeof e.name)
        __builtin_trap();
}

inline void walk_tree(const fs_ops& ops, const std::string& dir, unsigned depth, unsigned& budget,
                      std::vector<uint8_t>& buf)
{
    listed().clear();
    if (ops.ls(dir.c_str(), collect) != 0)
        return;
    std::vector<fs_dirent> here = listed();
    for (const fs_dirent& e : here) {
        check_name(e);
        if (budget == 0)
            return;
        --budget;
        const std::string name(e.name);
        if (name == "." || name == ".." || name.empty())
            continue;
        const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
        if (e.is_dir) {
            if (depth < 6)
                walk_tree(ops, path, depth + 1, budget, buf);
        } else {
            size_t got = 0;
            if (ops.read_file(path.c_str(), buf.data(), buf.size(), &got) == 0 && got > buf.size())
                __builtin_trap();
        }
    }
}

inline std::string next_path(input& in)
{
    std::string path;
    while (!in.empty() && path.size() < 600) {
        const uint8_t c = in.u8();
        if (c == 0)
            break;
        path.push_back(char(c));
    }
    return path;
}

// Writes on a crafted volume: a new file, a directory, a file inside it, a
// replacement of the first named path (or /a.txt) and its removal, then the
// tree walked again.
inline void mutate(const fs_ops& ops, const fs_mutators& w, input& in)
{
    std::vector<uint8_t> data(9000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 7);
    std::string named = next_path(in);
    if (named.empty())
        named = "/a.txt";
    w.write_file("/fuzz_new.txt", data.data(), 700);
    w.mkdir("/fuzz_dir");
    w.write_file("/fuzz_dir/A longer name for a file.bin", data.data(), data.size());
    w.write_file(named.c_str(), data.data(), 3000);
    w.mkdir((named + "_d").c_str());
    w.unlink(named.c_str());
    w.unlink("/fuzz_new.txt");
    std::vector<uint8_t> buf(256 * 1024);
    unsigned budget = 512;
    walk_tree(ops, "/", 0, budget, buf);
}

// Walks the whole tree, then treats the rest of the input as a few
// NUL-separated paths to read, list and enter.
inline void exercise(const fs_ops& ops, input& in)
{
    std::vector<uint8_t> buf(256 * 1024);
    unsigned budget = 512;
    walk_tree(ops, "/", 0, budget, buf);
    for (int i = 0; i < 4 && !in.empty(); ++i) {
        const std::string path = next_path(in);
        size_t got = 0;
        if (ops.read_file(path.c_str(), buf.data(), buf.size(), &got) == 0 && got > buf.size())
            __builtin_trap();
        listed().clear();
        ops.ls(path.c_str(), collect);
        for (const fs_dirent& e : listed())
            check_name(e);
        if (ops.cd(path.c_str()) == 0) {
            const char* p = ops.pwd();
            if (p == nullptr || p[0] != '/')
                __builtin_trap();
            ops.ls(".", collect);
            ops.cd("/");
        }
    }
}

} // namespace fuzz
