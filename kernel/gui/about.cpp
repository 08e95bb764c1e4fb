// The desktop's About window: a fixed description of the system and the
// number of processors online. It takes no clicks or keys.
#include "arch/aarch64/smp.h"
#include "kernel/format.h"
#include "kernel/gui/apps.h"
#include "kernel/gui/draw.h"

void about_paint(gui_window*, uint32_t*, int, int cx, int cy, int cw, int ch)
{
    fill_rect(cx, cy, cw, ch, 0xFFFFFF);
    gradient_v(cx, cy, cw, 60, 0x60A5FA, 0x1D4ED8);
    fill_rect(cx, cy + 60, cw, 1, 0xCBD5E1);
    draw_text(cx + 20, cy + 18, "Tavrel 0.7", 0xFFFFFF, 2);
    draw_text(cx + 20, cy + 38, "Tavrel OS 0.7 (AArch64 ARM64)", 0xDBEAFE, 1);
    draw_text(cx + 20, cy + 78, "System Architecture: AArch64 (ARMv8-A 64-Bit)", 0x0F172A, 1);
    char line[64];
    snprintf(line, sizeof line, "Symmetric Multiprocessing: %u Cores Online", smp_online_cpus());
    draw_text(cx + 20, cy + 98, line, 0x0F172A, 1);
    draw_text(cx + 20, cy + 118, "Subsystems: VirtIO Blk/Net, xHCI USB 3.0, FAT32", 0x0F172A, 1);
    draw_text(cx + 20, cy + 138, "Window Compositor: Double-buffered 60 FPS", 0x0F172A, 1);
    fill_rect(cx + 20, cy + 214, cw - 40, 24, 0xF1F5F9);
    draw_rect(cx + 20, cy + 214, cw - 40, 24, 0xCBD5E1);
    draw_text(cx + 30, cy + 220, "Tip: Press ESC anytime to cleanly return to Shell.", 0x64748B, 1);
}
