// The installer core's operations table for the setup wizard, filled from
// the kernel's block registry, partition scanner and filesystem switch, and
// the copy buffers an installation borrows from the page allocator. The
// core's messages go to the wizard, not the console under the desktop.
#include <stdarg.h>

#include "fs/partition.h"
#include "fs/vfs.h"
#include "kernel/block.h"
#include "kernel/boot.h"
#include "kernel/format.h"
#include "kernel/gui/setup.h"
#include "kernel/memory.h"
#include "kernel/string.h"

namespace {

constexpr size_t copy_buffer_pages = 1024;  // 4 MiB: the kernel image and more
constexpr size_t message_size = 256;

block_device* bdev(install_device* d) { return reinterpret_cast<block_device*>(d); }
install_device* idev(block_device* d) { return reinterpret_cast<install_device*>(d); }

void k_print(const char* s) { setup_core_print(s); }

void k_printf(const char* fmt, ...)
{
    char line[message_size];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    setup_core_print(line);
}

size_t k_count() { return block_device_count(); }
install_device* k_get(size_t i) { return idev(block_get_device(unsigned(i))); }
install_device* k_find(const char* name) { return idev(block_find_device(name)); }

void k_info(install_device* d, install_device_info* out)
{
    memset(out, 0, sizeof *out);
    memcpy(out->name, bdev(d)->name, sizeof out->name - 1);
    out->block_count = bdev(d)->block_count;
    out->block_size = bdev(d)->block_size;
}

int k_read(install_device* d, uint64_t lba, uint32_t n, void* buf) { return bdev(d)->read(bdev(d), lba, n, buf); }

int k_write(install_device* d, uint64_t lba, uint32_t n, const void* buf)
{
    if (bdev(d)->write == nullptr)
        return -1;
    return bdev(d)->write(bdev(d), lba, n, const_cast<void*>(buf));
}

int k_format(install_device* d, const char* fs, const char* label) { return fs_format(bdev(d), fs, label); }
int k_mount(install_device* d) { return fs_mount(bdev(d)); }

install_list_fn s_list_fn;
void* s_list_ctx;
void k_entry(const fs_dirent* e) { s_list_fn(s_list_ctx, e->name, e->is_dir); }

int k_list(const char* path, install_list_fn fn, void* ctx)
{
    s_list_fn = fn;
    s_list_ctx = ctx;
    return fs_ls(path, k_entry);
}

const install_ops s_ops = {k_print, k_printf, k_count, k_get, k_find, k_info, k_read, k_write,
                           partition_scan_all, k_format, k_mount, fs_mkdir, fs_read_file,
                           fs_write_file, k_list};

uint64_t s_buffers_pa;  // both buffers, one after the other (0: none held)

} // namespace

const install_ops* setup_install_ops() { return &s_ops; }

install_device* setup_current_volume() { return idev(fs_get_bdev()); }

bool setup_take_buffers(uint8_t** buf, uint8_t** check, size_t* size)
{
    if (s_buffers_pa == 0)
        s_buffers_pa = page_alloc(2 * copy_buffer_pages);
    if (s_buffers_pa == 0)
        return false;
    *buf = reinterpret_cast<uint8_t*>(hhdm + s_buffers_pa);
    *check = *buf + copy_buffer_pages * page_size;
    *size = copy_buffer_pages * page_size;
    return true;
}

void setup_release_buffers()
{
    if (s_buffers_pa != 0)
        page_free(s_buffers_pa, 2 * copy_buffer_pages);
    s_buffers_pa = 0;
}
