// Framebuffer text console and pointer arrow. Glyphs are written straight
// into the framebuffer (no back buffer, no character matrix); the serial
// line gets every byte, with LF sent as CR LF.
#include "kernel/console.h"

#include "arch/aarch64/uart.h"
#include "kernel/font.h"
#include "kernel/halt.h"
#include "kernel/utf8.h"

namespace {

constexpr uint32_t default_ink = 0xE6E6E6;
constexpr unsigned arrow_rows = 7;
constexpr unsigned arrow_span = 7;  // the arrow keeps this far from the edges
constexpr uint32_t xor_mask = 0xFFFFFF;
constexpr unsigned glyph_dots = 5;

// Arrow shape: one bit per column, bit 0 = the hot-spot column.
constexpr uint8_t cursor_mask[arrow_rows] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x03, 0x05};

fb* display;
uint32_t x, y;
uint32_t ink, paper;
uint32_t cursor_x, cursor_y;
bool cursor_visible;

uint32_t columns() { return uint32_t(display->width / cell_width); }
uint32_t rows() { return uint32_t(display->height / cell_height); }

uint32_t* pixel_row(uint64_t r)
{
    return reinterpret_cast<uint32_t*>(display->address + r * display->pitch);
}

uint32_t pack(uint32_t rgb)
{
    const uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return (r << (display->red_shift % 32)) | (g << (display->green_shift % 32)) |
           (b << (display->blue_shift % 32));
}

void fill_row(uint64_t r, uint32_t value)
{
    uint32_t* row = pixel_row(r);
    for (uint64_t i = 0; i < display->width; ++i)
        row[i] = value;
}

// One pixel row moved up the screen, two pixels per access where both rows
// are 8-byte aligned: scrolling is the console's most expensive work.
void copy_row(uint32_t* dst, const uint32_t* src)
{
    const uint64_t width = display->width;
    uint64_t i = 0;
    if (((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 7) == 0) {
        auto* d = reinterpret_cast<uint64_t*>(dst);
        auto* s = reinterpret_cast<const uint64_t*>(src);
        // Eight pixels a round: the compiler pairs these into ldp/stp.
        for (; i + 8 <= width; i += 8, d += 4, s += 4) {
            const uint64_t a = s[0], b = s[1], c = s[2], e = s[3];
            d[0] = a;
            d[1] = b;
            d[2] = c;
            d[3] = e;
        }
        for (; i + 2 <= width; i += 2)
            *d++ = *s++;
    }
    for (; i < width; ++i)
        dst[i] = src[i];
}

void fill_cell(uint32_t cx, uint32_t cy)
{
    for (unsigned i = 0; i < cell_height; ++i) {
        uint32_t* row = pixel_row(uint64_t(cy) * cell_height + i) + uint64_t(cx) * cell_width;
        for (unsigned j = 0; j < cell_width; ++j)
            row[j] = paper;
    }
}

void newline()
{
    ++y;
    if (y < rows())
        return;
    y = rows() - 1;
    const uint64_t h = display->height;
    for (uint64_t r = 0; r < h; ++r) {
        if (r + cell_height < h)
            copy_row(pixel_row(r), pixel_row(r + cell_height));
        else
            fill_row(r, paper);
    }
}

void draw_glyph(uint32_t cp)
{
    const uint8_t* rows = glyph_rows(cp);
    for (unsigned i = 0; i < cell_height; ++i) {
        const unsigned r = i / 2;
        const uint8_t dots = r < font_rows ? rows[r] : 0;
        uint32_t* row = pixel_row(uint64_t(y) * cell_height + i) + uint64_t(x) * cell_width;
        for (unsigned d = 0; d < glyph_dots; ++d) {
            const uint32_t v = (dots & (0x10 >> d)) ? ink : paper;
            row[2 * d] = v;
            row[2 * d + 1] = v;
        }
        row[10] = paper;
        row[11] = paper;
    }
}

void cursor_draw()
{
    if (display == nullptr)
        return;
    for (unsigned r = 0; r < arrow_rows; ++r) {
        const uint64_t py = uint64_t(cursor_y) + r;
        if (py >= display->height)
            break;
        uint32_t* row = pixel_row(py);
        for (unsigned c = 0; c < 5; ++c) {
            const uint64_t px = uint64_t(cursor_x) + c;
            if ((cursor_mask[r] & (1u << c)) && px < display->width)
                row[px] ^= xor_mask;
        }
    }
}

int32_t clamp(int64_t v, int64_t limit)
{
    if (v > limit)
        v = limit;
    if (v < 0)
        v = 0;
    return int32_t(v);
}

void mouse_move_to(int64_t nx, int64_t ny)
{
    if (display == nullptr)
        return;
    if (cursor_visible)
        cursor_draw();
    cursor_x = uint32_t(clamp(nx, int64_t(display->width) - arrow_span));
    cursor_y = uint32_t(clamp(ny, int64_t(display->height) - arrow_span));
    cursor_draw();
    cursor_visible = true;
}

void serial_bytes(const char* s)
{
    while (*s)
        uart_put(*s++);
}

} // namespace

void screen_init(fb* f)
{
    display = nullptr;  // a rejected framebuffer is never drawn on
    if (f == nullptr || f->bpp != 32 || f->width < cell_width || f->height < cell_height) {
        print("FAIL unsupported framebuffer\n");
        halt_forever();
    }
    display = f;
    ink = pack(default_ink);
    for (uint64_t r = 0; r < display->height; ++r)
        fill_row(r, paper);
}

fb* screen_get_fb() { return display; }

unsigned console_column() { return x; }
unsigned console_row() { return y; }

void screen_put(uint32_t c)
{
    if (display == nullptr)
        return;
    if (c == '\r') {
        x = 0;
        return;
    }
    if (c == '\n') {
        x = 0;
        newline();
        return;
    }
    if (x >= columns()) {
        x = 0;
        newline();
    }
    draw_glyph(c);
    ++x;
}

void print(const char* s)
{
    if (s == nullptr)
        return;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(s); *p; ++p) {
        if (*p == '\n')
            uart_put('\r');
        uart_put(static_cast<char>(*p));
    }
    for (const char* p = s; *p;)
        screen_put(utf8_next_partial(&p));
}

void console_backspace()
{
    serial_bytes("\b \b");
    if (display == nullptr || (x == 0 && y == 0))
        return;
    if (x == 0) {
        --y;
        x = columns();
    }
    --x;
    fill_cell(x, y);
}

void console_cursor_left()
{
    serial_bytes("\x1b[D");
    if (display == nullptr)
        return;
    if (x > 0) {
        --x;
    } else if (y > 0) {
        --y;
        x = columns() - 1;
    }
}

void console_cursor_right()
{
    serial_bytes("\x1b[C");
    if (display == nullptr)
        return;
    if (x + 1 < columns()) {
        ++x;
    } else if (y + 1 < rows()) {
        ++y;
        x = 0;
    }
}

void screen_clear()
{
    print("\x1b[2J\x1b[H");
    if (display == nullptr)
        return;
    for (uint64_t r = 0; r < display->height; ++r)
        fill_row(r, paper);
    x = 0;
    y = 0;
}

void screen_colors(uint32_t ink_rgb, uint32_t paper_rgb)
{
    if (display == nullptr)
        return;
    ink = pack(ink_rgb);
    paper = pack(paper_rgb);
}

void console_arrow_center()
{
    if (display == nullptr)
        return;
    cursor_x = uint32_t(display->width / 2);
    cursor_y = uint32_t(display->height / 2);
    cursor_draw();
    cursor_visible = true;
}

void console_arrow_move_by(int dx, int dy)
{
    mouse_move_to(int64_t(int32_t(cursor_x)) + dx, int64_t(int32_t(cursor_y)) + dy);
}

void console_arrow_move_abs(unsigned ax, unsigned ay)
{
    if (display == nullptr)
        return;
    const int32_t tx = int32_t((display->width * ax) >> 15);
    const int32_t ty = int32_t((display->height * ay) >> 15);
    mouse_move_to(tx, ty);
}

void console_arrow_hide()
{
    if (cursor_visible) {
        cursor_draw();
        cursor_visible = false;
    }
}

void console_arrow_show()
{
    if (display == nullptr)
        return;
    cursor_draw();
    cursor_visible = true;
}
