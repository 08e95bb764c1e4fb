// RAM-backed block device for host tests, and small helpers that run the
// host's own disk tools (mkfs.fat, mtools, sfdisk, sgdisk, fsck.fat).
#include "tests/host/fake_block.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

int fake_read(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    auto* d = static_cast<fake_disk*>(dev->priv);
    ++d->reads;
    d->read_blocks += count;
    if (d->fail && d->fail(false, lba, count))
        return -1;
    if (lba + count > dev->block_count)
        return -1;
    size_t bytes = size_t(count) * dev->block_size;
    if (d->fd >= 0)
        return pread(d->fd, buf, bytes, off_t(lba * dev->block_size)) == ssize_t(bytes) ? 0 : -1;
    std::memcpy(buf, d->data.data() + lba * dev->block_size, bytes);
    return 0;
}

int fake_write(block_device* dev, uint64_t lba, uint32_t count, void* buf)
{
    auto* d = static_cast<fake_disk*>(dev->priv);
    ++d->writes;
    d->write_blocks += count;
    d->write_log.emplace_back(lba, count);
    if (d->fail && d->fail(true, lba, count))
        return -1;
    if (lba + count > dev->block_count)
        return -1;
    size_t bytes = size_t(count) * dev->block_size;
    if (d->fd >= 0)
        return pwrite(d->fd, buf, bytes, off_t(lba * dev->block_size)) == ssize_t(bytes) ? 0 : -1;
    std::memcpy(d->data.data() + lba * dev->block_size, buf, bytes);
    return 0;
}

} // namespace

fake_disk::fake_disk(const char* name, uint64_t blocks, uint32_t block_size)
{
    std::snprintf(dev.name, sizeof dev.name, "%s", name);
    dev.block_size = block_size;
    dev.block_count = blocks;
    dev.read = fake_read;
    dev.write = fake_write;
    dev.priv = this;
    data.assign(blocks * block_size, 0);
}

fake_disk::~fake_disk()
{
    if (fd >= 0)
        close(fd);
}

bool fake_disk::open_file(const std::string& path)
{
    if (fd >= 0)
        close(fd);
    fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return false;
    dev.block_count = uint64_t(st.st_size) / dev.block_size;
    return true;
}

bool fake_disk::load(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return false;
    std::streamsize size = f.tellg();
    f.seekg(0);
    data.resize(size_t(size));
    if (!f.read(reinterpret_cast<char*>(data.data()), size))
        return false;
    dev.block_count = data.size() / dev.block_size;
    return true;
}

bool fake_disk::save(const std::string& path) const
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

void fake_disk::reset_counters()
{
    reads = writes = read_blocks = write_blocks = 0;
    write_log.clear();
}

int run_tool(const std::string& cmd, std::string* out)
{
    std::string full = "MTOOLS_SKIP_CHECK=1 " + cmd + " 2>&1";
    FILE* p = popen(full.c_str(), "r");
    if (p == nullptr)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out != nullptr)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string make_temp_dir()
{
    char tmpl[] = "/tmp/tavrel-storage-XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d != nullptr ? d : "";
}

void remove_dir(const std::string& dir)
{
    if (dir.rfind("/tmp/tavrel-storage-", 0) == 0)
        run_tool("rm -rf '" + dir + "'");
}
