// Drawing into the desktop's back buffer (g_backbuf, g_width x g_height,
// g_pitch_words pixels a row, 0x00RRGGBB): pixels, fills, outlines, vertical
// gradients, shadows, 8x16 text, application icons and the pointer. Every
// primitive clips to the screen, so any coordinates may be passed; none
// clips to a window. Nothing reads the back buffer or allocates.
#pragma once

#include <stdint.h>

// Sets one pixel if it lies on the screen.
void put_pixel_fast(int x, int y, uint32_t colour);

// Filled rectangle, clipped to the screen.
void fill_rect(int x, int y, int w, int h, uint32_t colour);

// One-pixel outline of a rectangle.
void draw_rect(int x, int y, int w, int h, uint32_t colour);

// Vertical two-colour gradient: the first visible row has c_top exactly,
// the colours are spread over the rectangle's visible rows.
void gradient_v(int x, int y, int w, int h, uint32_t c_top, uint32_t c_bot);

// The drop shadow of a rectangle, drawn before the rectangle itself.
void draw_shadow(int x, int y, int w, int h);

// UTF-8 text in the 8x16 font at scale 1 or 2; a line feed returns to x and
// moves down 17 x scale pixels. The background is left untouched.
void draw_text(int x, int y, const char* text, uint32_t colour, int scale);

// The 16x16 icon of an application type (a grey square for unknown types).
void draw_icon(int x, int y, int app_type);

// The arrow pointer with its tip at (x, y).
void draw_mouse_cursor(int x, int y);
