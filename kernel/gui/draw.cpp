// Pixels, fills, outlines, gradients, shadows and text on the back buffer.
// Rectangles are clipped once and then filled row by row with the surface's
// wide stores; outlines and text test every pixel they set.
#include "kernel/gui/draw.h"

#include "kernel/font.h"
#include "kernel/gui/gui.h"
#include "kernel/surface.h"

namespace {

constexpr uint32_t shadow_colour = 0x050D1A;
constexpr int shadow_offset = 5;
constexpr int glyph_width = 8;
constexpr int line_step = 17;  // pixels from one text line to the next, at scale 1

// The back buffer as a surface: its pixels are 0x00RRGGBB already.
surface back_surface()
{
    surface s{};
    s.pixels = g_backbuf;
    s.width = g_width > 0 ? uint32_t(g_width) : 0;
    s.height = g_height > 0 ? uint32_t(g_height) : 0;
    s.pitch = g_pitch_words > 0 ? uint32_t(g_pitch_words) : 0;
    s.red_shift = 16;
    s.green_shift = 8;
    s.blue_shift = 0;
    return s;
}

// Clips (x, y, w, h) to the screen: a negative corner shortens the
// rectangle, an edge past the screen is cut. False when nothing is left.
// Worked in 64 bits so that huge sizes cannot overflow.
bool clip(int& x, int& y, int& w, int& h)
{
    int64_t cx = x, cy = y, cw = w, chh = h;
    if (cx < 0) {
        cw += cx;
        cx = 0;
    }
    if (cy < 0) {
        chh += cy;
        cy = 0;
    }
    if (cx + cw > g_width)
        cw = int64_t(g_width) - cx;
    if (cy + chh > g_height)
        chh = int64_t(g_height) - cy;
    if (cw < 1 || chh < 1 || g_backbuf == nullptr)
        return false;
    x = int(cx);
    y = int(cy);
    w = int(cw);
    h = int(chh);
    return true;
}

uint32_t channel(uint32_t c, int shift) { return (c >> shift) & 0xff; }

// c1 + (c2 - c1) * i / h, truncating toward zero.
uint32_t blend(uint32_t c1, uint32_t c2, int i, int h)
{
    const int32_t a = int32_t(c1), b = int32_t(c2);
    return uint32_t(a + (b - a) * i / h);
}

} // namespace

void put_pixel_fast(int x, int y, uint32_t colour)
{
    if (g_backbuf == nullptr || unsigned(x) >= unsigned(g_width) || unsigned(y) >= unsigned(g_height))
        return;
    g_backbuf[uint64_t(y) * uint64_t(g_pitch_words) + uint64_t(x)] = colour;
}

void fill_rect(int x, int y, int w, int h, uint32_t colour)
{
    if (!clip(x, y, w, h))
        return;
    surface s = back_surface();
    surface_fill(&s, x, y, w, h, colour);
}

void draw_rect(int x, int y, int w, int h, uint32_t colour)
{
    if (w < 1 || h < 1)
        return;
    for (int i = 0; i < w; ++i) {
        put_pixel_fast(x + i, y, colour);
        put_pixel_fast(x + i, y + h - 1, colour);
    }
    for (int i = 0; i < h; ++i) {
        put_pixel_fast(x, y + i, colour);
        put_pixel_fast(x + w - 1, y + i, colour);
    }
}

void gradient_v(int x, int y, int w, int h, uint32_t c_top, uint32_t c_bot)
{
    if (!clip(x, y, w, h))
        return;
    surface s = back_surface();
    for (int i = 0; i < h; ++i) {
        const uint32_t r = blend(channel(c_top, 16), channel(c_bot, 16), i, h);
        const uint32_t g = blend(channel(c_top, 8), channel(c_bot, 8), i, h);
        const uint32_t b = blend(channel(c_top, 0), channel(c_bot, 0), i, h);
        surface_fill(&s, x, y + i, w, 1, (r << 16) | (g << 8) | b);
    }
}

void draw_shadow(int x, int y, int w, int h)
{
    fill_rect(x + shadow_offset, y + shadow_offset, w, h, shadow_colour);
}

void draw_text(int x, int y, const char* text, uint32_t colour, int scale)
{
    if (text == nullptr || *text == 0)
        return;
    if (scale < 1)
        scale = 1;
    int pen_x = x, pen_y = y;
    const char* p = text;
    while (*p) {
        const uint32_t cp = utf8_next(&p);
        if (cp == '\n') {
            pen_x = x;
            pen_y += line_step * scale;
            continue;
        }
        const uint8_t* rows = glyph_for(cp);
        for (int r = 0; r < int(font8x16_rows); ++r) {
            const uint8_t bits = rows[r];
            if (bits == 0)
                continue;
            for (int c = 0; c < glyph_width; ++c) {
                if (!(bits & (0x80 >> c)))
                    continue;
                for (int j = 0; j < scale; ++j)
                    for (int i = 0; i < scale; ++i)
                        put_pixel_fast(pen_x + scale * c + i, pen_y + scale * r + j, colour);
            }
        }
        pen_x += glyph_width * scale;
    }
}
