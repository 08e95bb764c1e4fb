// Keyboard sources: the layout translation of kernel/keymap applied with
// each keyboard's own modifiers, and its key codes kept in an input ring.
#include "kernel/input/keyboard.h"

void input_keyboard_event(input_keyboard& kb, unsigned code, int value)
{
    const int k = key_event(&kb.mods, code, value);
    if (k == 0)
        return;
    input_event e{};
    e.kind = input_kind::key;
    e.value = k;
    input_ring_push(kb.keys, e);  // full: the newest key is lost
}

int input_keyboard_take(input_keyboard& kb)
{
    input_event e;
    while (input_ring_pop(kb.keys, e))
        if (e.kind == input_kind::key && e.value != 0)
            return e.value;
    return 0;
}
