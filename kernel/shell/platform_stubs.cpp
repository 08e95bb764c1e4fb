// FIXME: temporary. Weak stand-ins for the platform pieces and the file
// switch until they land; the real definitions override them, and then this
// file goes. They fail or report nothing, never pretend to succeed.
#include <stddef.h>
#include <stdint.h>

#include "fs/vfs.h"
#include "kernel/shell/platform_stubs.h"

[[gnu::weak]] uint64_t timer_ticks() { return 0; }
[[gnu::weak]] uint64_t page_alloc(size_t) { return 0; }
[[gnu::weak]] size_t pages_available() { return 0; }
[[gnu::weak]] unsigned int smp_online_cpus() { return 1; }
[[gnu::weak]] int64_t psci_call(uint64_t, uint64_t, uint64_t, uint64_t) { return -1; }
[[gnu::weak]] int fault_trigger(const char*) { return -1; }
[[gnu::weak]] int fs_write_file(const char*, const void*, size_t) { return -1; }
