// The virtio keyboard: keeps 64 event buffers with the device, translates
// key events through the keyboard layouts and queues the key codes. The
// keyboard is mandatory: input_init stops the machine without one.
#pragma once

// Finds a virtio input device with letter keys and arms it. Once, from start-up.
void input_init();

// One system key code, or 0 when no keyboard has one waiting. Never blocks;
// call it from the boot processor's tasks, not from interrupt handlers.
int input_poll();
