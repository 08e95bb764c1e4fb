// Drawing surfaces: fills, row moves and whole-surface copies with wide
// stores. Pixel packing is done by surface_pack and nowhere else.
#include "kernel/surface.h"

#include "kernel/string.h"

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
    memmove(s->pixels + uint64_t(dst) * s->pitch, s->pixels + uint64_t(src) * s->pitch,
            (uint64_t(count - 1) * s->pitch + s->width) * sizeof(uint32_t));
}

void surface_copy(surface* dst, const surface* src)
{
    const uint32_t w = dst->width < src->width ? dst->width : src->width;
    const uint32_t h = dst->height < src->height ? dst->height : src->height;
    if (w == 0 || h == 0)
        return;
    if (dst->pitch == src->pitch && w == dst->width && w == src->width) {
        memcpy(dst->pixels, src->pixels, (uint64_t(h - 1) * dst->pitch + w) * sizeof(uint32_t));
        return;
    }
    for (uint32_t r = 0; r < h; ++r)
        memcpy(dst->pixels + uint64_t(r) * dst->pitch, src->pixels + uint64_t(r) * src->pitch,
               uint64_t(w) * sizeof(uint32_t));
}
