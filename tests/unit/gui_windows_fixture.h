// A 1024x768 memory back buffer for the window contents' tests, and a
// reader that turns the pixels of one colour back into text by matching
// each 8x16 cell against the desktop font, so a test checks what a window
// wrote where, in which colour.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/host_rename.h"
#include "tests/host/fake_desktop.h"
#include "tests/host/fake_windows.h"
#include "kernel/font.h"
#include "kernel/gui/gui.h"

class WindowPaint : public ::testing::Test {
protected:
    static constexpr int W = 1024, H = 768;

    void SetUp() override
    {
        fake_desktop::reset();
        fake_windows::reset();
        pixels.assign(size_t(W) * size_t(H), 0x123456);
        g_backbuf = pixels.data();
        g_width = W;
        g_height = H;
        g_pitch_words = W;
    }
    void TearDown() override { g_backbuf = nullptr; }

    void clear_buffer() { std::fill(pixels.begin(), pixels.end(), 0x123456); }

    uint32_t px(int x, int y) const { return pixels[size_t(y) * W + size_t(x)]; }

    static bool same(const uint8_t* a, const uint8_t* b)
    {
        for (int i = 0; i < 16; ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }

    // The ASCII text drawn at (x, y) in `colour` at scale 1, read cell by
    // cell until a cell matches no glyph; trailing spaces are dropped.
    std::string text_at(int x, int y, uint32_t colour, int max_chars = 80) const
    {
        std::string out;
        for (int i = 0; i < max_chars && x + 8 * i + 8 <= W; ++i) {
            uint8_t rows[16];
            for (int r = 0; r < 16; ++r) {
                rows[r] = 0;
                for (int c = 0; c < 8; ++c)
                    if (y + r < H && px(x + 8 * i + c, y + r) == colour)
                        rows[r] |= uint8_t(0x80 >> c);
            }
            int found = -1;
            for (int g = 32; g < 127 && found < 0; ++g)
                if (same(rows, font8x16[g]))
                    found = g;
            if (found < 0)
                break;
            out += char(found);
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }

    // Scale-2 text: each glyph pixel is a 2x2 block.
    std::string text2_at(int x, int y, uint32_t colour, int max_chars = 20) const
    {
        std::string out;
        for (int i = 0; i < max_chars && x + 16 * i + 16 <= W; ++i) {
            uint8_t rows[16];
            for (int r = 0; r < 16; ++r) {
                rows[r] = 0;
                for (int c = 0; c < 8; ++c)
                    if (px(x + 16 * i + 2 * c, y + 2 * r) == colour)
                        rows[r] |= uint8_t(0x80 >> c);
            }
            int found = -1;
            for (int g = 32; g < 127 && found < 0; ++g)
                if (same(rows, font8x16[g]))
                    found = g;
            if (found < 0)
                break;
            out += char(found);
        }
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    }

    std::vector<uint32_t> pixels;
};
