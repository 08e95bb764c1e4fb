// The text console: a grid of 12x20 cells on the boot framebuffer, every byte
// mirrored to the serial line, and the pointer arrow. Used from one
// processor at a time; nothing here is locked.
#pragma once

#include <stdint.h>

#include "kernel/boot.h"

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

using gui_mouse_fn = void (*)(int dx, int dy, uint8_t buttons);
using gui_abs_fn = void (*)(unsigned ax, unsigned ay, uint8_t buttons);

void mouse_init();
void mouse_input_event(int dx, int dy, uint8_t buttons);
void mouse_input_abs(unsigned ax, unsigned ay, uint8_t buttons);
void mouse_set_gui_callback(gui_mouse_fn cb);
void mouse_set_gui_abs_callback(gui_abs_fn cb);
