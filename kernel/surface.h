// A drawing surface: rows of 32-bit pixels, `pitch` pixels apart. The text
// console draws on the framebuffer's surface and the desktop on its back
// buffer; how 0xRRGGBB is packed into a pixel is decided here only.
// Nothing is locked: one drawer at a time.
#pragma once

#include <stdint.h>

struct surface {
    uint32_t* pixels;     // pixel (x, y) is pixels[y * pitch + x]
    uint32_t width;       // visible pixels per row
    uint32_t height;      // rows
    uint32_t pitch;       // pixels from one row to the next (>= width)
    uint8_t red_shift;    // bit positions of the three 8-bit channels
    uint8_t green_shift;
    uint8_t blue_shift;
};

// The pixel value of colour 0xRRGGBB on this surface.
uint32_t surface_pack(const surface* s, uint32_t rgb);

// True when the surface stores 0x00RRGGBB unchanged (red at bit 16, green at
// 8, blue at 0), so packed and plain colours are the same number.
bool surface_is_xrgb(const surface* s);

// Fills the rectangle with an already packed pixel value, clipped to the
// surface; each row is written with wide stores.
void surface_fill(surface* s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel);

// Moves `count` whole rows from row `src` to row `dst` (regions may overlap,
// rows outside the surface are ignored).
void surface_move_rows(surface* s, uint32_t dst, uint32_t src, uint32_t count);

// Copies the whole of `src` onto `dst` (the smaller of the two sizes), one
// block per row, or one block when both are contiguous: the desktop's present.
void surface_copy(surface* dst, const surface* src);
