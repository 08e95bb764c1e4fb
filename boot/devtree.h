// The firmware's flattened device tree: found in the UEFI configuration
// table by its GUID, checked (magic, total size) and copied into loader
// memory, because the firmware's copy lives in boot-services memory that the
// kernel will reuse. Boot services only.
#pragma once

#include <stdint.h>

#include "boot/efi.h"
#include "kernel/fdt.h"

constexpr uint32_t fdt_max_size = 16u << 20;

// Size of the blob from its header, or 0 when the header is not a device tree.
uint32_t devtree_total_size(const uint8_t* blob);

// Copies the tree into fresh loader-data pages; not_found when the firmware
// offers none, volume_corrupted when its header is bad.
efi::status devtree_copy(const efi::system_table* st, uint64_t* phys, uint64_t* size);
