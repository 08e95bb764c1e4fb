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
// rows outside the surface are ignored), eight bytes at a time where the
// rows allow it.
void surface_move_rows(surface* s, uint32_t dst, uint32_t src, uint32_t count);

// Copies the whole of `src` onto `dst` (the smaller of the two sizes), one
// block per row, or one block when both are contiguous: the desktop's present.
void surface_copy(surface* dst, const surface* src);

// A bitmap glyph as the fonts store it: one byte per dot row, top first, the
// leftmost dot in bit (dots - 1). Each dot becomes scale x scale pixels.
struct surface_glyph_shape {
    const uint8_t* rows;
    uint8_t row_count;
    uint8_t dots;         // dots per row, 1..8
    uint8_t scale;        // pixels per dot, both ways (at least 1)
    uint8_t box_width;    // an opaque glyph paints this cell (at least dots x scale)
    uint8_t box_height;   // pixels wide and high; rows below the dots are paper
};

// Draws a glyph with its box's top-left pixel at (x, y), clipped to the
// surface, in already packed pixels. Opaque: every pixel of the box is ink
// or paper. Transparent: only the ink pixels are written (paper is unused).
// A box fully inside the surface is written with wide stores, no reads.
void surface_glyph(surface* s, int32_t x, int32_t y, const surface_glyph_shape& g, uint32_t ink,
                   uint32_t paper, bool opaque);
