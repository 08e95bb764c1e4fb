// Bringing an application file into the window and taking it out again:
// file buffer, checks, window pages, copy, relocation and the instruction
// cache. The caller owns the result between tsapp_load and tsapp_unload and
// must not load a second image before unloading the first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "apps/sdk/tsapp.h"

struct tsapp_loaded {
    uint64_t image_pa;     // the window's physical pages
    size_t pages;
    uint8_t* window;       // where the image runs
    tsapp_entry_fn entry;
};

// Reads, checks, maps and relocates the application in `path`. 0, or -1
// after printing why (nothing stays allocated or mapped then).
[[nodiscard]] int tsapp_load(const char* path, tsapp_loaded& app);

// Unmaps the window and frees its pages.
void tsapp_unload(tsapp_loaded& app);
