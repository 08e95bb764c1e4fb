// The text console: a grid of 12x20 cells on the boot framebuffer, every byte
// mirrored to the serial line, and the pointer arrow. Used from one
// processor at a time; nothing here is locked.
#pragma once

#include <stdint.h>

#include "kernel/boot.h"
#include "kernel/input/pointer.h"  // the mouse_* entry points, declared there

constexpr unsigned cell_width = 12;
constexpr unsigned cell_height = 20;

void screen_init(fb* f);
fb* screen_get_fb();
void screen_put(uint32_t code_point);
void print(const char* s);
void console_backspace();
void console_cursor_left();
void console_cursor_right();
void screen_clear();
void screen_colors(uint32_t ink_rgb, uint32_t paper_rgb);

// The text position, for callers that need to know where output lands.
unsigned console_column();
unsigned console_row();

// The console's pointer arrow, driven by the pointer layer
// (kernel/input/pointer.h), which decides whether the console or the desktop
// gets the reports. All of them do nothing without a screen.
void console_arrow_center();                       // hot-spot mid-screen, shown
void console_arrow_move_by(int dx, int dy);        // clamped to the screen
void console_arrow_move_abs(unsigned ax, unsigned ay);  // 0..0x7FFF over the screen
void console_arrow_hide();                         // erased if shown
void console_arrow_show();                         // drawn where it last was
