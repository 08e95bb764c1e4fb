// Reading the kernel's path out of a boot configuration: the current
// "limine.conf" (`path: boot():/kernel.elf`) and the older "limine.cfg"
// (`KERNEL_PATH=boot:///kernel.elf`). Pure text processing, no firmware calls;
// the caller owns both buffers and the text need not be NUL-terminated.
#pragma once

#include <stddef.h>

enum class config_format {
    conf,  // key: value
    cfg,   // KEY=value
};

enum class config_result {
    found,     // `out` holds an absolute path on the boot volume, '/'-separated
    no_path,   // the text names no kernel
    bad_path,  // a kernel is named, but not on the boot volume or too long
};

// Finds the first `path` or `kernel_path` entry (key case-insensitive,
// leading whitespace allowed), strips the boot-volume prefix ("boot():" or
// "boot:///") and any trailing "#hash", and copies the result into `out`
// (NUL-terminated, at most out_size - 1 characters).
config_result config_kernel_path(const char* text, size_t length, config_format format, char* out,
                                 size_t out_size);
