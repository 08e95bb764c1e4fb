// Turning the firmware's memory map into the boot protocol's regions: type
// translation, the framebuffer carved out as its own region, sorted by base
// and with same-type neighbours merged. Pure and allocation-free, so it can
// run after ExitBootServices; the caller provides the output array.
#pragma once

#include <stdint.h>

#include "kernel/bootproto.h"

// Regions needed for a map of `descriptors` entries: one entry may be split
// around the framebuffer, and the framebuffer itself is added.
constexpr uint64_t memmap_capacity(uint64_t descriptors) { return descriptors + 2; }

// `map` holds map_size bytes of descriptors, descriptor_size apart (the
// firmware's stride, never sizeof). fb_size 0 means no framebuffer.
// Returns 0 and the region count, or -1 when `capacity` is too small or the
// descriptor size is impossible.
[[nodiscard]] int memmap_translate(const uint8_t* map, uint64_t map_size, uint64_t descriptor_size,
                                   uint64_t fb_base, uint64_t fb_size, bootproto::region* out,
                                   uint64_t capacity, uint64_t* count);
