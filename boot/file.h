// Files on the volume the loader itself was loaded from, through the
// firmware's Simple File System protocol. Whole-file reads into firmware pool
// memory that the caller releases with file_free. Boot services only.
#pragma once

#include <stdint.h>

#include "boot/efi.h"

// Opens the root directory of the loader's own volume (LoadedImage's
// DeviceHandle). Keeps `boot` for the other calls.
efi::status file_open_boot_volume(efi::handle image, efi::boot_services* boot, efi::file** root);

// Reads all of `path` ('/'-separated ASCII, absolute) into a new pool buffer.
// Files larger than max_size are refused with bad_buffer_size.
efi::status file_read_all(efi::file* root, const char* path, uint64_t max_size, uint8_t** data,
                          uint64_t* size);

void file_free(void* data);
