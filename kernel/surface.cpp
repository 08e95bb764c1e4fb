// Drawing surfaces: fills, row moves, whole-surface copies and glyphs with
// wide stores. Pixel packing is done by surface_pack and nowhere else.
#include "kernel/surface.h"

uint32_t surface_pack(const surface* s, uint32_t rgb)
{
    const uint32_t r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return (r << (s->red_shift % 32)) | (g << (s->green_shift % 32)) | (b << (s->blue_shift % 32));
}

bool surface_is_xrgb(const surface* s)
{
    return s->red_shift == 16 && s->green_shift == 8 && s->blue_shift == 0;
}

namespace {

// One row segment: two pixels a store once the start is 8-byte aligned.
void fill_span(uint32_t* p, uint32_t n, uint32_t pixel)
{
    if (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        *p++ = pixel;
        --n;
    }
    const uint64_t pair = (uint64_t(pixel) << 32) | pixel;
    auto* d = reinterpret_cast<uint64_t*>(p);
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8, d += 4) {
        d[0] = pair;
        d[1] = pair;
        d[2] = pair;
        d[3] = pair;
    }
    for (; i + 2 <= n; i += 2)
        *d++ = pair;
    if (i < n)
        p[i] = pixel;
}

// Copies n pixels, forwards or (for overlapping moves down) backwards, two
// pixels a load and store once both ends share 8-byte alignment.
void copy_span(uint32_t* d, const uint32_t* src, uint64_t n)
{
    if (d == src || n == 0)
        return;
    const bool paired = ((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(src)) & 7) == 0;
    if (d < src || d >= src + n) {
        uint64_t i = 0;
        if (paired) {
            if ((reinterpret_cast<uintptr_t>(d) & 7) != 0) {
                d[0] = src[0];
                i = 1;
            }
            auto* dw = reinterpret_cast<uint64_t*>(d + i);
            const auto* sw = reinterpret_cast<const uint64_t*>(src + i);
            for (; i + 8 <= n; i += 8, dw += 4, sw += 4) {
                const uint64_t a = sw[0], b = sw[1], c = sw[2], e = sw[3];
                dw[0] = a;
                dw[1] = b;
                dw[2] = c;
                dw[3] = e;
            }
            for (; i + 2 <= n; i += 2)
                *dw++ = *sw++;
        }
        for (; i < n; ++i)
            d[i] = src[i];
        return;
    }
    uint64_t i = n;
    if (paired) {
        if ((reinterpret_cast<uintptr_t>(d + i) & 7) != 0) {
            --i;
            d[i] = src[i];
        }
        auto* dw = reinterpret_cast<uint64_t*>(d + i);
        const auto* sw = reinterpret_cast<const uint64_t*>(src + i);
        for (; i >= 8; i -= 8) {
            dw -= 4;
            sw -= 4;
            const uint64_t a = sw[3], b = sw[2], c = sw[1], e = sw[0];
            dw[3] = a;
            dw[2] = b;
            dw[1] = c;
            dw[0] = e;
        }
        for (; i >= 2; i -= 2)
            *--dw = *--sw;
    }
    while (i > 0) {
        --i;
        d[i] = src[i];
    }
}

// A glyph box fully inside the surface, scale 2, on 8-byte aligned pixel
// pairs: each dot row is built once as pixel pairs and stored on both of
// its pixel rows.
bool glyph_fast(surface* s, int32_t x, int32_t y, const surface_glyph_shape& g, uint32_t ink,
                uint32_t paper)
{
    constexpr unsigned max_pairs = 32;
    const unsigned pairs = g.box_width / 2u;
    if (g.scale != 2 || (g.box_width & 1) != 0 || pairs > max_pairs || pairs < g.dots ||
        g.box_height < uint32_t(g.row_count) * 2)
        return false;
    uint32_t* origin = s->pixels + uint64_t(y) * s->pitch + uint64_t(x);
    if ((reinterpret_cast<uintptr_t>(origin) & 7) != 0 || (s->pitch & 1) != 0)
        return false;
    const uint64_t ink2 = (uint64_t(ink) << 32) | ink;
    const uint64_t paper2 = (uint64_t(paper) << 32) | paper;
    uint64_t line[max_pairs];
    for (unsigned i = g.dots; i < pairs; ++i)
        line[i] = paper2;
    const unsigned top_bit = 1u << (g.dots - 1);
    unsigned py = 0;
    for (unsigned r = 0; r < g.row_count; ++r) {
        const unsigned bits = g.rows[r];
        for (unsigned d = 0; d < g.dots; ++d)
            line[d] = (bits & (top_bit >> d)) ? ink2 : paper2;
        for (unsigned k = 0; k < 2; ++k, ++py) {
            auto* row = reinterpret_cast<uint64_t*>(origin + uint64_t(py) * s->pitch);
            for (unsigned i = 0; i < pairs; ++i)
                row[i] = line[i];
        }
    }
    for (; py < g.box_height; ++py) {
        auto* row = reinterpret_cast<uint64_t*>(origin + uint64_t(py) * s->pitch);
        for (unsigned i = 0; i < pairs; ++i)
            row[i] = paper2;
    }
    return true;
}

} // namespace

void surface_fill(surface* s, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel)
{
    int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
    if (x0 < 0)
        x0 = 0;
    if (y0 < 0)
        y0 = 0;
    if (x1 > int64_t(s->width))
        x1 = s->width;
    if (y1 > int64_t(s->height))
        y1 = s->height;
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int64_t r = y0; r < y1; ++r)
        fill_span(s->pixels + uint64_t(r) * s->pitch + uint64_t(x0), uint32_t(x1 - x0), pixel);
}

void surface_move_rows(surface* s, uint32_t dst, uint32_t src, uint32_t count)
{
    if (dst >= s->height || src >= s->height || count == 0)
        return;
    const uint32_t limit = s->height - (dst > src ? dst : src);
    if (count > limit)
        count = limit;
    copy_span(s->pixels + uint64_t(dst) * s->pitch, s->pixels + uint64_t(src) * s->pitch,
              uint64_t(count - 1) * s->pitch + s->width);
}

void surface_copy(surface* dst, const surface* src)
{
    const uint32_t w = dst->width < src->width ? dst->width : src->width;
    const uint32_t h = dst->height < src->height ? dst->height : src->height;
    if (w == 0 || h == 0)
        return;
    if (dst->pitch == src->pitch && w == dst->width && w == src->width) {
        copy_span(dst->pixels, src->pixels, uint64_t(h - 1) * dst->pitch + w);
        return;
    }
    for (uint32_t r = 0; r < h; ++r)
        copy_span(dst->pixels + uint64_t(r) * dst->pitch, src->pixels + uint64_t(r) * src->pitch, w);
}

void surface_glyph(surface* s, int32_t x, int32_t y, const surface_glyph_shape& g, uint32_t ink,
                   uint32_t paper, bool opaque)
{
    if (g.rows == nullptr || g.dots == 0 || g.dots > 8 || g.scale == 0)
        return;
    const uint32_t scale = g.scale;
    const uint32_t dots_w = uint32_t(g.dots) * scale;
    const uint32_t dots_h = uint32_t(g.row_count) * scale;
    const uint32_t box_w = opaque && g.box_width > dots_w ? g.box_width : dots_w;
    const uint32_t box_h = opaque && g.box_height > dots_h ? g.box_height : dots_h;
    const bool inside = x >= 0 && y >= 0 && int64_t(x) + box_w <= s->width &&
                        int64_t(y) + box_h <= s->height;
    if (opaque && inside && glyph_fast(s, x, y, g, ink, paper))
        return;
    const unsigned top_bit = 1u << (g.dots - 1);
    for (uint32_t py = 0; py < box_h; ++py) {
        const int64_t ry = int64_t(y) + py;
        if (ry < 0 || ry >= int64_t(s->height))
            continue;
        uint32_t* row = s->pixels + uint64_t(ry) * s->pitch;
        const unsigned bits = py < dots_h ? g.rows[py / scale] : 0;
        for (uint32_t px = 0; px < box_w; ++px) {
            const int64_t rx = int64_t(x) + px;
            if (rx < 0 || rx >= int64_t(s->width))
                continue;
            const bool set = px < dots_w && (bits & (top_bit >> (px / scale)));
            if (set)
                row[rx] = ink;
            else if (opaque)
                row[rx] = paper;
        }
    }
}
