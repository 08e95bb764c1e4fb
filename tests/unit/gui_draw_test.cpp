// The drawing primitives on a memory back buffer: clipping of fills,
// outlines, gradients and text at negative and oversized coordinates, the
// gradient's exact row colours, text line feeds at both scales, the icons
// and the pointer.
#include "tests/unit/gui_fixture.h"

#include <climits>

#include "kernel/font.h"
#include "kernel/gui/draw.h"

namespace {

struct rect {
    int x, y, w, h;
};

bool in(const rect& r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

using Draw = BackBuffer;

TEST_F(Draw, FillRectClipsToTheScreen)
{
    // The screen is 64x48 with a pitch of 72.
    const struct {
        rect call;
        rect drawn;  // w or h 0: nothing
    } cases[] = {
        {{-10, -10, 20, 20}, {0, 0, 10, 10}},
        {{5, 6, 7, 8}, {5, 6, 7, 8}},
        {{60, 40, 20, 20}, {60, 40, 4, 8}},
        {{0, 0, 0, 10}, {0, 0, 0, 0}},
        {{0, 0, 10, -3}, {0, 0, 0, 0}},
        {{64, 0, 10, 10}, {0, 0, 0, 0}},        // wholly right of the screen
        {{0, 48, 10, 10}, {0, 0, 0, 0}},        // wholly below
        {{-30, 0, 20, 10}, {0, 0, 0, 0}},       // wholly left
        {{-5, -5, 5, 5}, {0, 0, 0, 0}},         // ends exactly at the corner
        {{3, 4, INT_MAX, INT_MAX}, {3, 4, 61, 44}},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 0, 0}},
        {{-1, -1, 66, 50}, {0, 0, 64, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "fill " << c.call.x << "," << c.call.y << " " << c.call.w
                                        << "x" << c.call.h);
        make(64, 48, 72);
        fill_rect(c.call.x, c.call.y, c.call.w, c.call.h, 0x123456);
        expect_only([&](int x, int y) { return in(c.drawn, x, y); }, 0x123456);
    }
}

TEST_F(Draw, OutlinesAreOnePixelAndClipPerPixel)
{
    const struct {
        rect call;
        std::function<bool(int, int)> set;
    } cases[] = {
        {{4, 5, 1, 6}, [](int x, int y) { return x == 4 && y >= 5 && y < 11; }},
        {{4, 5, 6, 1}, [](int x, int y) { return y == 5 && x >= 4 && x < 10; }},
        {{2, 3, 5, 4},
         [](int x, int y) {
             return ((y == 3 || y == 6) && x >= 2 && x <= 6) || ((x == 2 || x == 6) && y >= 3 && y <= 6);
         }},
        // Top-left corner off-screen: only the right and bottom edges show.
        {{-5, -5, 10, 12},
         [](int x, int y) { return (x == 4 && y <= 6) || (y == 6 && x <= 4); }},
        // Past the bottom-right corner: the top and left edges show.
        {{60, 44, 10, 10}, [](int x, int y) { return (y == 44 && x >= 60) || (x == 60 && y >= 44); }},
        {{4, 5, 0, 6}, [](int, int) { return false; }},
        {{4, 5, 6, 0}, [](int, int) { return false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "outline " << c.call.x << "," << c.call.y << " "
                                        << c.call.w << "x" << c.call.h);
        make(64, 48, 72);
        draw_rect(c.call.x, c.call.y, c.call.w, c.call.h, 0xABCDEF);
        expect_only(c.set, 0xABCDEF);
    }
}

TEST_F(Draw, PutPixelRejectsEveryOffScreenCoordinate)
{
    for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {64, 0}, {0, 48}, {INT_MIN, 5}, {5, INT_MAX}})
        put_pixel_fast(x, y, 1);
    expect_untouched();
    put_pixel_fast(63, 47, 7);
    EXPECT_EQ(px(63, 47), 7u);
}

TEST_F(Draw, GradientRowsTakeTheirColourFromTheVisibleRows)
{
    // Black to the grey 0x0A0A0A over two rows: black, then 5 in every channel.
    gradient_v(0, 0, 10, 2, 0x000000, 0x0A0A0A);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(px(x, 0), 0x000000u);
        EXPECT_EQ(px(x, 1), 0x050505u);
    }
    EXPECT_EQ(px(10, 0), gui_sentinel);
    EXPECT_EQ(px(0, 2), gui_sentinel);

    const struct {
        rect call;
        uint32_t top, bottom;
        int first_row;
        std::vector<uint32_t> rows;
    } cases[] = {
        // Falling channels truncate toward zero: 10 - 10/3 is 7, not 6.
        {{0, 0, 4, 3}, 0x0A0A0A, 0x000000, 0, {0x0A0A0A, 0x070707, 0x040404}},
        // Each channel on its own, rising and falling at once.
        {{0, 0, 4, 4}, 0xFF0080, 0x00FF00, 0, {0xFF0080, 0xC03F60, 0x807F40, 0x40BF20}},
        // Two rows above the screen: the colours spread over the visible two.
        {{0, -2, 4, 4}, 0x000000, 0x646464, 0, {0x000000, 0x323232}},
        // Cut at the bottom: 48 - 46 = 2 visible rows.
        {{0, 46, 4, 10}, 0x000000, 0x646464, 46, {0x000000, 0x323232}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "gradient at y " << c.call.y);
        make(64, 48, 72);
        gradient_v(c.call.x, c.call.y, c.call.w, c.call.h, c.top, c.bottom);
        for (size_t i = 0; i < c.rows.size(); ++i)
            for (int x = 0; x < c.call.w; ++x)
                EXPECT_EQ(px(x, c.first_row + int(i)), c.rows[i]) << "row " << i;
        int touched = 0;
        for (uint32_t p : pixels)
            touched += p != gui_sentinel;
        EXPECT_EQ(touched, int(c.rows.size()) * c.call.w);
    }

    make(64, 48, 72);
    gradient_v(70, 0, 4, 4, 0, 0);
    gradient_v(0, 0, 0, 4, 0, 0);
    gradient_v(-4, 0, 4, 4, 0, 0);
    expect_untouched();
}

TEST_F(Draw, ShadowIsTheRectangleMovedFivePixels)
{
    draw_shadow(2, 3, 10, 6);
    expect_only([](int x, int y) { return in({7, 8, 10, 6}, x, y); }, 0x050D1A);
}

// The pixels a glyph sets at scale s with its top-left corner at (gx, gy).
std::function<bool(int, int)> glyph_at(uint32_t cp, int gx, int gy, int s)
{
    const uint8_t* rows = glyph_for(cp);
    return [=](int x, int y) {
        const int c = (x - gx), r = (y - gy);
        if (c < 0 || r < 0 || c >= 8 * s || r >= 16 * s)
            return false;
        return (rows[r / s] & (0x80 >> (c / s))) != 0;
    };
}

TEST_F(Draw, TextLineFeedsReturnToTheStartAtBothScales)
{
    make(200, 120, 208);
    for (int scale : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        make(200, 120, 208);
        draw_text(10, 20, "ab\ncd", 0xFFFFFF, scale);
        const int line = scale == 1 ? 37 : 54;
        const int step = 8 * scale;
        auto a = glyph_at('a', 10, 20, scale), b = glyph_at('b', 10 + step, 20, scale);
        auto c = glyph_at('c', 10, line, scale), d = glyph_at('d', 10 + step, line, scale);
        expect_only([&](int x, int y) { return a(x, y) || b(x, y) || c(x, y) || d(x, y); }, 0xFFFFFF);
    }
}

TEST_F(Draw, TextClipsAtEveryEdgeAndNeverWraps)
{
    const struct {
        int x, y;
    } places[] = {{-4, 5}, {5, -7}, {60, 40}, {-8, 0}, {0, -16}};
    for (const auto& p : places) {
        SCOPED_TRACE(testing::Message() << "text at " << p.x << "," << p.y);
        make(64, 48, 72);
        draw_text(p.x, p.y, "H", 0x00FF00, 1);
        expect_only(glyph_at('H', p.x, p.y, 1), 0x00FF00);
    }
    make(64, 48, 72);
    draw_text(0, 0, nullptr, 1, 1);
    draw_text(0, 0, "", 1, 1);
    expect_untouched();
}

TEST_F(Draw, TextDecodesUtf8AndLeavesTheBackgroundAlone)
{
    make(64, 48, 72);
    draw_text(2, 2, "\xC4\xB0" "A", 0x0000FF, 1);  // İ from the supplement, then A
    auto i = glyph_at(0x130, 2, 2, 1), a = glyph_at('A', 10, 2, 1);
    expect_only([&](int x, int y) { return i(x, y) || a(x, y); }, 0x0000FF);
}

TEST_F(Draw, IconsStayInTheirSquareWithTheirColours)
{
    const struct {
        int type, dx, dy;
        uint32_t colour;
    } spots[] = {
        {0, 0, 0, 0x38BDF8}, {0, 1, 1, 0x0F172A}, {0, 9, 10, 0x38BDF8}, {0, 12, 11, 0x38BDF8},
        {1, 0, 0, gui_sentinel}, {1, 1, 1, 0x60A5FA}, {1, 2, 2, 0x2563EB}, {1, 4, 4, 0x93C5FD},
        {1, 5, 11, 0x93C5FD}, {1, 6, 6, 0x2563EB}, {1, 9, 9, 0x2563EB}, {1, 14, 14, 0x60A5FA},
        {2, 15, 15, 0x475569}, {2, 1, 1, 0x1E293B}, {2, 2, 13, 0x38BDF8}, {2, 2, 7, 0x1E293B},
        {2, 6, 4, 0x22C55E}, {2, 12, 2, 0xEAB308},
        {3, 0, 0, 0x334155}, {3, 2, 2, 0xCBD5E1}, {3, 13, 5, 0xCBD5E1}, {3, 2, 8, 0x93C5FD},
        {3, 5, 8, 0x334155}, {3, 12, 14, 0x93C5FD}, {3, 15, 15, 0x334155},
        {4, 0, 0, gui_sentinel}, {4, 1, 2, 0xD97706}, {4, 6, 3, 0xD97706}, {4, 7, 2, gui_sentinel},
        {4, 1, 4, 0xB45309}, {4, 14, 13, 0xB45309}, {4, 2, 5, 0xF59E0B}, {4, 1, 14, gui_sentinel},
        {5, 1, 1, 0x93C5FD}, {5, 2, 2, 0x2563EB}, {5, 0, 0, gui_sentinel},
    };
    for (const auto& s : spots) {
        make(64, 48, 72);
        draw_icon(20, 10, s.type);
        EXPECT_EQ(px(20 + s.dx, 10 + s.dy), s.colour)
            << "type " << s.type << " at " << s.dx << "," << s.dy;
    }
    for (int type : {0, 1, 2, 3, 4, 5}) {
        make(64, 48, 72);
        draw_icon(20, 10, type);
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 72; ++x)
                if (!in({20, 10, 16, 16}, x, y))
                    EXPECT_EQ(px(x, y), gui_sentinel) << "type " << type;
    }
    // The glyphs of the terminal and About icons come from the font.
    make(64, 48, 72);
    draw_icon(20, 10, 5);
    auto i = glyph_at('i', 25, 10, 1);
    for (int y = 12; y < 24; ++y)
        for (int x = 22; x < 34; ++x)
            EXPECT_EQ(px(x, y), i(x, y) ? 0xFFFFFFu : 0x2563EBu) << x << "," << y;
    for (int type : {9, -1, 6}) {
        make(64, 48, 72);
        draw_icon(-8, -8, type);
        expect_only([](int x, int y) { return x < 8 && y < 8; }, 0x64748B);
    }
}

TEST_F(Draw, PointerShapeShadowAndTipAtTheCorner)
{
    make(64, 48, 72);
    draw_mouse_cursor(63, 47);
    expect_only([](int x, int y) { return x == 63 && y == 47; }, 0xFFFFFF);

    make(64, 48, 72);
    draw_mouse_cursor(0, 0);
    const struct {
        int x, y;
        uint32_t colour;
    } spots[] = {
        {0, 0, 0xFFFFFF}, {1, 0, 0x000000}, {2, 0, gui_sentinel}, {0, 8, 0xFFFFFF},
        {8, 8, 0xFFFFFF}, {9, 8, 0x000000}, {10, 8, gui_sentinel}, {11, 11, 0x050D1A},
        {6, 9, 0x000000}, {0, 12, 0x000000}, {1, 12, 0x000000}, {2, 12, 0x050D1A}, {4, 12, 0xFFFFFF}, {7, 17, 0xFFFFFF},
        {8, 17, 0x000000}, {9, 19, 0x050D1A}, {10, 19, 0x050D1A}, {11, 19, gui_sentinel},
        {0, 18, gui_sentinel}, {16, 0, gui_sentinel},
    };
    for (const auto& s : spots)
        EXPECT_EQ(px(s.x, s.y), s.colour) << s.x << "," << s.y;
}

} // namespace
