// A disk image file seen as a block_device of 512-byte blocks, starting at
// an optional byte offset ("IMAGE@OFFSET"), for the host tools. The device
// stays valid while the zv_image lives; close it with zv_image_close.
#pragma once

#include <stdint.h>

#include "kernel/block.h"

constexpr uint32_t zv_image_block = 512;

struct zv_image {
    block_device dev;
    int fd;
    uint64_t offset;       // bytes into the file where the volume starts
};

// Opens "IMAGE" or "IMAGE@OFFSET" (OFFSET in bytes, a multiple of 512).
// 0, or -1 with a message on stderr.
int zv_image_open(zv_image* img, const char* where, bool writable);
void zv_image_close(zv_image* img);
