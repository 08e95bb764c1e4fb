// The drawing surface: packing, clipped fills, overlapping row moves in both
// directions, copies between surfaces of different pitch, and glyphs drawn
// opaque, transparent, inside and across the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/host/host_rename.h"
#include "kernel/surface.h"

namespace {

struct canvas {
    std::vector<uint32_t> px;
    surface s;
    canvas(uint32_t w, uint32_t h, uint32_t pitch) : px(size_t(pitch) * h, 0)
    {
        s = {px.data(), w, h, pitch, 16, 8, 0};
    }
    uint32_t at(uint32_t x, uint32_t y) const { return px[size_t(y) * s.pitch + x]; }
};

TEST(Surface, PacksByChannelShifts)
{
    canvas c(4, 4, 4);
    EXPECT_EQ(surface_pack(&c.s, 0xD03C3C), 0xD03C3Cu);
    EXPECT_TRUE(surface_is_xrgb(&c.s));
    c.s.red_shift = 0;
    c.s.blue_shift = 16;
    EXPECT_EQ(surface_pack(&c.s, 0x102030), 0x302010u);
    EXPECT_FALSE(surface_is_xrgb(&c.s));
}

TEST(Surface, FillsAreClippedToTheSurfaceAndLeaveThePitchSlackAlone)
{
    canvas c(9, 5, 11);
    surface_fill(&c.s, -2, 3, 20, 10, 7);
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 11; ++x)
            EXPECT_EQ(c.at(x, y), (y >= 3 && x < 9) ? 7u : 0u) << x << "," << y;
}

TEST(Surface, RowMovesOverlapEitherWay)
{
    // Odd widths and pitch, so both paired and single-pixel copies run.
    for (uint32_t pitch : {13u, 14u}) {
        canvas c(13, 8, pitch);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 13; ++x)
                c.px[size_t(y) * pitch + x] = y * 100 + x;
        surface_move_rows(&c.s, 0, 2, 6);  // up
        for (uint32_t y = 0; y < 6; ++y)
            for (uint32_t x = 0; x < 13; ++x)
                ASSERT_EQ(c.at(x, y), (y + 2) * 100 + x) << pitch << ":" << x << "," << y;
        surface_move_rows(&c.s, 3, 1, 10);  // down, clipped to the bottom
        for (uint32_t y = 3; y < 8; ++y)
            for (uint32_t x = 0; x < 13; ++x)
                ASSERT_EQ(c.at(x, y), (y - 2 + 2) * 100 + x) << pitch << ":" << x << "," << y;
    }
}

TEST(Surface, CopyTakesTheSmallerSizeRowByRow)
{
    canvas src(6, 4, 6), dst(5, 6, 9);
    for (size_t i = 0; i < src.px.size(); ++i)
        src.px[i] = uint32_t(i + 1);
    surface_copy(&dst.s, &src.s);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 9; ++x)
            EXPECT_EQ(dst.at(x, y), (y < 4 && x < 5) ? src.at(x, y) : 0u) << x << "," << y;
}

constexpr uint8_t box_rows[3] = {0x7, 0x5, 0x7};  // 3 dots wide

TEST(Surface, OpaqueGlyphsPaintTheirWholeBoxInsideOrAcrossEdges)
{
    const surface_glyph_shape g{box_rows, 3, 3, 2, 8, 8};
    for (int32_t ox : {0, 2, 3, -3, 7}) {
        canvas c(12, 10, 12);
        surface_glyph(&c.s, ox, 1, g, 1, 2, true);
        for (int32_t y = 0; y < 10; ++y) {
            for (int32_t x = 0; x < 12; ++x) {
                const int32_t gx = x - ox, gy = y - 1;
                uint32_t want = 0;
                if (gx >= 0 && gx < 8 && gy >= 0 && gy < 8) {
                    const bool dot = gx < 6 && gy < 6 && (box_rows[gy / 2] & (4 >> (gx / 2)));
                    want = dot ? 1 : 2;
                }
                ASSERT_EQ(c.at(uint32_t(x), uint32_t(y)), want) << ox << ":" << x << "," << y;
            }
        }
    }
}

TEST(Surface, TransparentGlyphsWriteOnlyInk)
{
    const uint8_t rows[2] = {0x80, 0x01};  // 8 dots: leftmost, then rightmost
    const surface_glyph_shape g{rows, 2, 8, 1, 0, 0};
    canvas c(8, 2, 8);
    for (auto& p : c.px)
        p = 9;
    surface_glyph(&c.s, 0, 0, g, 1, 2, false);
    EXPECT_EQ(c.at(0, 0), 1u);
    EXPECT_EQ(c.at(1, 0), 9u);
    EXPECT_EQ(c.at(7, 1), 1u);
    EXPECT_EQ(c.at(0, 1), 9u);
}

} // namespace
