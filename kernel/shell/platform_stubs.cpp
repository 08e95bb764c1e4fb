// FIXME: temporary. A weak stand-in for the file switch's write until it
// lands; the real definition overrides it, and then this file goes. It
// fails, never pretends to succeed.
#include <stddef.h>

#include "fs/vfs.h"

[[gnu::weak]] int fs_write_file(const char*, const void*, size_t) { return -1; }
