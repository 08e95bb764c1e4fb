// The installer core's operations table for the setup wizard, filled from
// the kernel's block registry, partition scanner and filesystem switch, and
// the copy buffers an installation borrows from the page allocator. The
// core's messages go to the wizard, not the console under the desktop.
#include <stdarg.h>

#include "fs/vfs.h"
#include "kernel/boot.h"
#include "kernel/format.h"
#include "kernel/gui/install_ops.h"
#include "kernel/gui/setup.h"
#include "kernel/memory.h"

namespace {

constexpr size_t copy_buffer_pages = 1024;  // 4 MiB: the kernel image and more
constexpr size_t message_size = 256;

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

install_ops s_ops;

uint64_t s_buffers_pa;  // both buffers, one after the other (0: none held)

} // namespace

const install_ops* setup_install_ops()
{
    s_ops = install_kernel_ops(k_print, k_printf);
    return &s_ops;
}

install_device* setup_current_volume() { return reinterpret_cast<install_device*>(fs_get_bdev()); }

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
