// The sixteen-pixel application icons and the arrow pointer, built from the
// primitives. Each icon stays inside the 16x16 square at its corner; the
// pointer is a white body inside a black border with a dark shadow.
#include "kernel/gui/draw.h"

#include "kernel/gui/gui.h"

namespace {

constexpr int cursor_rows = 18;
constexpr int cursor_columns = 16;

// Bit 15 is the leftmost column; the border mask includes the body.
constexpr uint16_t cursor_border[cursor_rows] = {
    0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00, 0xFF80, 0xFFC0,
    0xFFE0, 0xFE00, 0xEF00, 0xCF00, 0x8780, 0x0780, 0x03C0, 0x03C0, 0x0180,
};
constexpr uint16_t cursor_body[cursor_rows] = {
    0x8000, 0xC000, 0xE000, 0xF000, 0xF800, 0xFC00, 0xFE00, 0xFF00, 0xFF80,
    0xFC00, 0xDE00, 0x8F00, 0x0F00, 0x0780, 0x0780, 0x0380, 0x0380, 0x0100,
};

constexpr uint32_t cursor_shadow = 0x050D1A;
constexpr uint32_t cursor_edge = 0x000000;
constexpr uint32_t cursor_fill = 0xFFFFFF;
constexpr int cursor_shadow_offset = 2;

constexpr uint32_t placeholder_colour = 0x64748B;

void stamp(const uint16_t (&mask)[cursor_rows], int x, int y, uint32_t colour)
{
    for (int r = 0; r < cursor_rows; ++r)
        for (int c = 0; c < cursor_columns; ++c)
            if (mask[r] & (0x8000 >> c))
                put_pixel_fast(x + c, y + r, colour);
}

void fill_framed(int x, int y, int w, int h, uint32_t fill, uint32_t frame)
{
    fill_rect(x, y, w, h, fill);
    draw_rect(x, y, w, h, frame);
}

} // namespace

void draw_icon(int x, int y, int app_type)
{
    switch (app_type) {
    case app_terminal:
        fill_framed(x, y, 16, 16, 0x0F172A, 0x38BDF8);
        draw_text(x + 2, y, ">", 0x22C55E, 1);
        fill_rect(x + 9, y + 10, 4, 2, 0x38BDF8);  // the cursor bar
        break;
    case app_setup:
        fill_framed(x + 1, y + 1, 14, 14, 0x2563EB, 0x60A5FA);
        fill_rect(x + 4, y + 4, 8, 8, 0x93C5FD);  // a ring two pixels thick
        fill_rect(x + 6, y + 6, 4, 4, 0x2563EB);
        break;
    case app_monitor:
        fill_framed(x, y, 16, 16, 0x1E293B, 0x475569);
        fill_rect(x + 2, y + 8, 3, 6, 0x38BDF8);
        fill_rect(x + 6, y + 4, 3, 10, 0x22C55E);
        fill_rect(x + 10, y + 2, 3, 12, 0xEAB308);
        break;
    case app_calculator:
        fill_rect(x, y, 16, 16, 0x334155);
        fill_rect(x + 2, y + 2, 12, 4, 0xCBD5E1);  // the display
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i)
                fill_rect(x + 2 + 4 * i, y + 8 + 4 * j, 3, 3, 0x93C5FD);
        break;
    case app_files:
        fill_rect(x + 1, y + 2, 6, 2, 0xD97706);  // the folder's tab
        fill_framed(x + 1, y + 4, 14, 10, 0xF59E0B, 0xB45309);
        break;
    case app_about:
        fill_framed(x + 1, y + 1, 14, 14, 0x2563EB, 0x93C5FD);
        draw_text(x + 5, y, "i", 0xFFFFFF, 1);
        break;
    default:
        fill_rect(x, y, 16, 16, placeholder_colour);
        break;
    }
}

void draw_mouse_cursor(int x, int y)
{
    stamp(cursor_border, x + cursor_shadow_offset, y + cursor_shadow_offset, cursor_shadow);
    stamp(cursor_border, x, y, cursor_edge);
    stamp(cursor_body, x, y, cursor_fill);
}
