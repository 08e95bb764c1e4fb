// A keyboard as an input source sees it: its own modifier state and a ring
// of translated key codes. A driver owns one zero-initialised record per
// keyboard, feeds it raw Linux key events from its drain and takes keys out
// of it in the poll it registers (kernel/input/input.h).
#pragma once

#include "kernel/input/ring.h"
#include "kernel/keymap.h"

struct input_keyboard {
    modifiers mods;    // Shift, Caps Lock and AltGr of this keyboard
    input_ring keys;   // translated key codes, oldest first
};

// Translates one Linux key event (value 0 release, 1 press, 2 auto-repeat)
// through the current layout and queues the key code it gives, if any. A
// full ring drops the new key.
void input_keyboard_event(input_keyboard& kb, unsigned code, int value);

// The oldest queued key code, or 0 when none is waiting.
int input_keyboard_take(input_keyboard& kb);
