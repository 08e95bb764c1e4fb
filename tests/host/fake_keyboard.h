// A stand-in for the keyboard drivers' merged queue (input_poll), for tests
// of the key stream that do not run the virtio keyboard.
#pragma once

#include <deque>

namespace fake_keyboard {
extern std::deque<int> keys;  // handed out by input_poll, front first
}
