// The framebuffer the kernel gets: of all Graphics Output handles and their
// linear 32-bit modes (RGB or BGR, never Blt-only), the largest is set and
// described in the boot protocol's `fb` record. Selection needs boot
// services; describing is pure.
#pragma once

#include <stdint.h>

#include "boot/efi.h"
#include "kernel/bootproto.h"

struct gop_choice {
    bool found;
    uint64_t base;  // physical
    uint64_t size;  // bytes
    uint32_t width;
    uint32_t height;
    uint32_t pixels_per_line;
    efi::pixel_format format;
};

// Picks and sets the mode. A machine without a usable mode is not an error:
// success with found == false. An error status means SetMode itself failed
// and no mode could be kept.
efi::status gop_select(efi::boot_services* boot, gop_choice& out);

// Fills `out` for a found choice; the address is given in the direct map.
void gop_describe(const gop_choice& choice, uint64_t hhdm, bootproto::fb& out);
