// The one input event type: a key or a pointer report, as every input
// source hands it on and every ring in this layer stores it. Plain data,
// copied by value; nothing here owns a device.
#pragma once

#include <stdint.h>

enum class input_kind : uint8_t {
    none,
    key,               // `value` is a system key code (kernel/keymap.h), never 0
    pointer_relative,  // `x`, `y` are the motion since the last report
    pointer_absolute,  // `x`, `y` are 0..input_abs_max over the whole screen
};

// Absolute pointer reports span 0..input_abs_max on both axes.
constexpr int32_t input_abs_max = 0x7FFF;

// Pointer buttons, as USB HID and the desktop number them.
constexpr uint8_t input_button_left = 1u << 0;
constexpr uint8_t input_button_right = 1u << 1;
constexpr uint8_t input_button_middle = 1u << 2;

struct input_event {
    input_kind kind;
    uint8_t buttons;  // pointer reports: the buttons held
    int32_t value;    // keys: the key code
    int32_t x;        // pointer reports: dx or the absolute column
    int32_t y;        // pointer reports: dy or the absolute row
};
