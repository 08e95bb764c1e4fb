// Fuzz harness: application images (ELF and raw) through the loader's checks
// and, when they pass, laid out and relocated into a window of the planned
// size. Whatever the checks accept must place without touching anything
// outside the file or the window.
#include <stdlib.h>

#include <algorithm>
#include <string.h>

#include <memory>

#include "tests/host/fakes.h"
#include "tests/host/host_rename.h"

#include "kernel/tsapp/image.h"

namespace {
constexpr size_t max_window_pages = 1024;  // 4 MiB is plenty for a fuzzed image
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fake::reset();
    std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
    std::copy_n(data, size, file.get());
    tsapp_plan plan{};
    if (tsapp_image_plan(file.get(), size, "/fuzz", plan) != 0)
        return 0;
    if (plan.pages == 0 || plan.entry >= plan.pages * tsapp_page_size)
        abort();  // an accepted image always has its entry inside the window
    if (plan.pages > max_window_pages)
        return 0;
    const size_t bytes = plan.pages * tsapp_page_size;
    std::unique_ptr<uint8_t[]> window(new uint8_t[bytes]);
    std::fill_n(window.get(), bytes, 0);
    (void)tsapp_image_place(plan, file.get(), "/fuzz", window.get(), 0x40000000);
    return 0;
}
