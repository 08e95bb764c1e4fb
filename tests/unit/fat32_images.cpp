// Test volumes through mkfs.fat, mtools and fsck.fat (see fat32_images.h).
// Every tool runs as a child process on the image file; nothing is cached.
#include "tests/unit/fat32_images.h"

#include "fs/fat32.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string pattern(size_t len, unsigned seed)
{
    std::string s(len, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < len; ++i) {
        if (i % 512 < 8)
            s[i] = char("SECTOR##"[i % 512] ^ (i / 512));
        else {
            x = x * 1103515245u + 12345u;
            s[i] = char(x >> 16);
        }
    }
    return s;
}

fat_image::fat_image(unsigned mib, unsigned spc, const std::string& mkfs_extra)
{
    dir = make_temp_dir();
    path = dir + "/vol.img";
    std::string out;
    std::string cmd = "mkfs.fat -F 32 -S 512 -s " + std::to_string(spc) + " " + mkfs_extra + " -C " +
                      path + " " + std::to_string(mib * 1024);
    if (run_tool(cmd, &out) != 0)
        throw std::runtime_error("mkfs.fat failed: " + out);
}

fat_image::~fat_image() { remove_dir(dir); }

void fat_image::put(const std::string& name, const std::string& content)
{
    std::string local = dir + "/put.tmp";
    std::ofstream(local, std::ios::binary) << content;
    std::string out;
    if (run_tool("mcopy -o -i " + path + " " + local + " " + shell_quote("::/" + name), &out) != 0)
        throw std::runtime_error("mcopy failed: " + out);
}

void fat_image::mkdir(const std::string& name)
{
    std::string out;
    if (run_tool("mmd -i " + path + " " + shell_quote("::/" + name), &out) != 0)
        throw std::runtime_error("mmd failed: " + out);
}

void fat_image::del(const std::string& name)
{
    std::string out;
    if (run_tool("mdel -i " + path + " " + shell_quote("::/" + name), &out) != 0)
        throw std::runtime_error("mdel failed: " + out);
}

bool fat_image::get(const std::string& name, std::string& content)
{
    std::string local = dir + "/get.tmp";
    run_tool("rm -f " + local);
    if (run_tool("mcopy -n -i " + path + " " + shell_quote("::/" + name) + " " + local) != 0)
        return false;
    std::ifstream f(local, std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::string> fat_image::list(const std::string& dir_path)
{
    std::string out;
    std::vector<std::string> names;
    std::string where = "::/" + dir_path;
    if (run_tool("mdir -b -i " + path + " " + shell_quote(where), &out) != 0)
        return names;
    std::istringstream in(out);
    std::string line;
    std::string prefix = where.back() == '/' ? where : where + "/";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string name = line.substr(prefix.size());
        if (!name.empty() && name.back() == '/')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

int fat_image::fsck(std::string* report) { return run_tool("fsck.fat -n " + path, report); }

void fat_image::attach(fake_disk& d) const
{
    if (!d.open_file(path))
        throw std::runtime_error("cannot open " + path);
}

void fat_image::patch(uint64_t offset, const void* bytes, size_t n)
{
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(offset));
    f.write(static_cast<const char*>(bytes), std::streamsize(n));
}

std::vector<uint8_t> fat_image::peek(uint64_t offset, size_t n)
{
    std::vector<uint8_t> v(n);
    std::ifstream f(path, std::ios::binary);
    f.seekg(std::streamoff(offset));
    f.read(reinterpret_cast<char*>(v.data()), std::streamsize(n));
    return v;
}

namespace fat32_files {

std::string read(const char* path)
{
    size_t size = 12345;
    int r = fat32_read_file(path, nullptr, 0, &size);
    if (r != 0)
        return "<error " + std::to_string(r) + ">";
    std::string s(size, '\0');
    size_t got = 0;
    r = fat32_read_file(path, s.data(), s.size() + 1, &got);
    if (r != 0)
        return "<error " + std::to_string(r) + ">";
    s.resize(got);
    return s;
}

int write(const char* path, const std::string& data)
{
    return fat32_write_file(path, data.data(), data.size());
}

} // namespace fat32_files
