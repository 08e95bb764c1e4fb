// Key translation: one Linux input key event (the numbering virtio-input
// uses, and USB HID is converted to) becomes a system key code under the US
// or Turkish Q layout; plus the UTF-8 encoder every key consumer shares.
// Each input source owns its zero-initialised `modifiers`; the layout choice
// is global. Nothing here locks: call it from one context per source.
#pragma once

#include <stdint.h>

// System key codes besides Unicode code points (0 means "no key").
constexpr int KEYCODE_BACKSPACE = 8;
constexpr int KEYCODE_ENTER = 10;
constexpr int KEYCODE_ESCAPE = 27;
constexpr int KEYCODE_UP = 0x110000;
constexpr int KEYCODE_DOWN = 0x110001;
constexpr int KEYCODE_LEFT = 0x110002;
constexpr int KEYCODE_RIGHT = 0x110003;
constexpr int KEYCODE_DELETE = 0x110004;
constexpr int KEYCODE_HOME = 0x110005;
constexpr int KEYCODE_END = 0x110006;

// Largest Unicode code point; everything above it is a navigation code.
constexpr uint32_t unicode_max = 0x10FFFF;

struct modifiers {
    unsigned int shifts;  // bit 0: left Shift held, bit 1: right Shift held
    bool caps;            // Caps Lock engaged
    bool altgr;           // right Alt held
};

// Linux event `value`: 0 release, 1 press, 2 auto-repeat.
int key_event(modifiers* m, unsigned int code, int value);

// Selects Turkish Q (true) or US (false) for every source from now on.
void keyboard_layout(bool tr);
bool keyboard_layout_is_turkish();

// Largest code point utf8_encode takes: every character the layouts and
// the console know lies in the Basic Multilingual Plane.
constexpr uint32_t utf8_encode_max = 0xFFFF;
// Room utf8_encode needs: three bytes and the NUL.
constexpr unsigned utf8_buffer = 4;

// Writes the UTF-8 form of `c` and a NUL into `out` (utf8_buffer bytes) and
// returns the byte count before the NUL. A code point it cannot encode (a
// surrogate, anything above utf8_encode_max) writes only the NUL and gives 0.
unsigned int utf8_encode(unsigned int c, char* out);
