// Graphics Output selection. Every handle's every mode is queried once; the
// winner's mode is set only when it is not already current, since setting a
// mode clears the screen and costs time on the way to the kernel.
#include "boot/gop.h"

#include "kernel/string.h"

namespace {

constexpr uint16_t bits_per_pixel = 32;
constexpr uint8_t channel_bits = 8;
// Bit positions of the colour channels in a little-endian 32-bit pixel.
constexpr uint8_t low_channel_shift = 0;
constexpr uint8_t green_shift = 8;
constexpr uint8_t high_channel_shift = 16;

bool usable_format(efi::pixel_format f)
{
    return f == efi::pixel_rgb_reserved_8 || f == efi::pixel_bgr_reserved_8;
}

struct candidate {
    efi::graphics_output* gop;
    uint32_t mode;
    uint64_t pixels;
};

void consider_modes(efi::boot_services* boot, efi::graphics_output* gop, candidate& best)
{
    if (gop->mode == nullptr)
        return;
    for (uint32_t m = 0; m < gop->mode->max_mode; ++m) {
        efi::uintn info_size = 0;
        efi::graphics_mode_info* info = nullptr;
        if (efi::is_error(gop->query_mode(gop, m, &info_size, &info)) || info == nullptr)
            continue;
        if (info_size >= sizeof(efi::graphics_mode_info) && usable_format(info->format)) {
            const uint64_t pixels =
                uint64_t(info->horizontal_resolution) * info->vertical_resolution;
            if (pixels > best.pixels)
                best = {gop, m, pixels};
        }
        boot->free_pool(info);
    }
}

bool fill_from_current(const efi::graphics_output* gop, gop_choice& out)
{
    const efi::graphics_mode* mode = gop->mode;
    if (mode == nullptr || mode->info == nullptr || mode->frame_buffer_base == 0)
        return false;
    const efi::graphics_mode_info& info = *mode->info;
    if (!usable_format(info.format) || info.pixels_per_scan_line < info.horizontal_resolution)
        return false;
    out.found = true;
    out.base = mode->frame_buffer_base;
    out.width = info.horizontal_resolution;
    out.height = info.vertical_resolution;
    out.pixels_per_line = info.pixels_per_scan_line;
    out.format = info.format;
    const uint64_t needed =
        uint64_t(info.pixels_per_scan_line) * (bits_per_pixel / 8) * info.vertical_resolution;
    out.size = mode->frame_buffer_size > needed ? mode->frame_buffer_size : needed;
    return true;
}

} // namespace

efi::status gop_select(efi::boot_services* boot, gop_choice& out)
{
    out = {};
    efi::uintn count = 0;
    efi::handle* handles = nullptr;
    efi::status st =
        boot->locate_handle_buffer(efi::by_protocol, &efi::graphics_output_guid, nullptr, &count,
                                   &handles);
    if (efi::is_error(st))
        return efi::success;  // no graphics at all

    candidate best = {nullptr, 0, 0};
    for (efi::uintn i = 0; i < count; ++i) {
        void* iface = nullptr;
        if (efi::is_error(boot->handle_protocol(handles[i], &efi::graphics_output_guid, &iface)) ||
            iface == nullptr)
            continue;
        consider_modes(boot, static_cast<efi::graphics_output*>(iface), best);
    }
    boot->free_pool(handles);
    if (best.gop == nullptr)
        return efi::success;

    st = efi::success;
    if (best.gop->mode->mode != best.mode)
        st = best.gop->set_mode(best.gop, best.mode);
    // Should the switch fail, the current mode still serves if it is linear.
    if (fill_from_current(best.gop, out))
        return efi::success;
    return efi::is_error(st) ? st : efi::success;
}

void gop_describe(const gop_choice& choice, uint64_t hhdm, bootproto::fb& out)
{
    memset(&out, 0, sizeof(out));
    out.address = hhdm + choice.base;
    out.width = choice.width;
    out.height = choice.height;
    out.pitch = uint64_t(choice.pixels_per_line) * (bits_per_pixel / 8);
    out.bpp = bits_per_pixel;
    out.model = bootproto::fb_model_rgb;
    out.red_size = out.green_size = out.blue_size = channel_bits;
    out.green_shift = green_shift;
    // BGR: blue is the first byte in memory; RGB: red is.
    if (choice.format == efi::pixel_bgr_reserved_8) {
        out.red_shift = high_channel_shift;
        out.blue_shift = low_channel_shift;
    } else {
        out.red_shift = low_channel_shift;
        out.blue_shift = high_channel_shift;
    }
}
