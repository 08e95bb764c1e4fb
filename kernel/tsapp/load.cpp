// Loading an application: the whole file into pages of its own, the image
// checks, the window pages mapped and zeroed, the image copied and
// relocated, the file pages given back and the new code made visible to
// instruction fetch. Every failure frees what was taken before it.
#include "kernel/tsapp/load.h"

#include "arch/aarch64/vm.h"
#include "fs/vfs.h"
#include "kernel/boot.h"
#include "kernel/format.h"
#include "kernel/memory.h"
#include "kernel/string.h"
#include "kernel/tsapp/image.h"

namespace {

constexpr size_t pages_for(uint64_t bytes) { return (bytes + page_size - 1) / page_size; }

uint8_t* direct(uint64_t pa) { return reinterpret_cast<uint8_t*>(hhdm + pa); }

} // namespace

int tsapp_load(const char* path, tsapp_loaded& app)
{
    if (path == nullptr || path[0] == '\0')
        return -1;
    size_t size = 0;
    if (fs_read_file(path, nullptr, 0, &size) != 0 || size == 0) {
        kprintf("tsapp: '%s' not found or empty\n", path);
        return -1;
    }
    const size_t file_pages = pages_for(size);
    const uint64_t file_pa = page_alloc(file_pages);
    if (file_pa == 0) {
        kprintf("tsapp: insufficient memory to load file\n");
        return -1;
    }
    uint8_t* file = direct(file_pa);
    size_t got = 0;
    if (fs_read_file(path, file, size, &got) != 0 || got != size) {
        kprintf("tsapp: failed to read '%s'\n", path);
        page_free(file_pa, file_pages);
        return -1;
    }

    tsapp_plan plan;
    if (tsapp_image_plan(file, size, path, plan) != 0) {
        page_free(file_pa, file_pages);
        return -1;
    }
    const uint64_t image_pa = page_alloc(plan.pages);
    if (image_pa == 0) {
        if (plan.format == tsapp_format::elf)
            kprintf("tsapp: failed to allocate execution memory (%u pages)\n",
                    static_cast<unsigned>(plan.pages));
        else
            kprintf("tsapp: insufficient memory (%u pages)\n", static_cast<unsigned>(plan.pages));
        page_free(file_pa, file_pages);
        return -1;
    }
    auto* window = static_cast<uint8_t*>(vm_map_app(image_pa, plan.pages));
    memset(window, 0, plan.pages * page_size);
    const int placed =
        tsapp_image_place(plan, file, path, window, reinterpret_cast<uint64_t>(window));
    page_free(file_pa, file_pages);
    if (placed != 0) {
        vm_unmap_app(window, plan.pages);
        page_free(image_pa, plan.pages);
        return -1;
    }
    cache_flush_instruction(window, plan.pages * page_size);
    app.image_pa = image_pa;
    app.pages = plan.pages;
    app.window = window;
    app.entry = reinterpret_cast<tsapp_entry_fn>(window + plan.entry);
    return 0;
}

void tsapp_unload(tsapp_loaded& app)
{
    if (app.pages == 0)
        return;
    vm_unmap_app(app.window, app.pages);
    page_free(app.image_pa, app.pages);
    app = tsapp_loaded{0, 0, nullptr, nullptr};
}
