// A memory back buffer for the desktop's tests: the desktop's globals point
// at it, every pixel starts as a sentinel, and the pitch is wider than the
// screen so that a write past a row's end shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/host/host_rename.h"
#include "kernel/gui/gui.h"

constexpr uint32_t gui_sentinel = 0xDEADBEEF;

class BackBuffer : public ::testing::Test {
protected:
    void SetUp() override { make(64, 48, 72); }
    void TearDown() override
    {
        g_backbuf = nullptr;
        g_width = 1024;
        g_height = 768;
        g_pitch_words = 1024;
    }

    void make(int w, int h, int pitch)
    {
        pixels.assign(size_t(pitch) * size_t(h), gui_sentinel);
        g_backbuf = pixels.data();
        g_width = w;
        g_height = h;
        g_pitch_words = pitch;
    }

    uint32_t px(int x, int y) const { return pixels[size_t(y) * size_t(g_pitch_words) + size_t(x)]; }

    // Every pixel of the buffer, padding included, is `colour` where
    // `inside` says so and untouched elsewhere.
    template <typename F>
    void expect_only(F inside, uint32_t colour) const
    {
        int wrong = 0;
        for (int y = 0; y < g_height; ++y)
            for (int x = 0; x < g_pitch_words; ++x) {
                const uint32_t want = (x < g_width && inside(x, y)) ? colour : gui_sentinel;
                if (px(x, y) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << px(x, y)
                                  << ", want " << want;
            }
    }

    void expect_untouched() const
    {
        expect_only([](int, int) { return false; }, 0);
    }

    std::vector<uint32_t> pixels;
};
