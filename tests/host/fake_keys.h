// A key queue standing in for input_get_key, for the readers built on it.
// A 0 in the queue is one poll that finds nothing; idling with the queue
// empty fails the test instead of hanging it.
#pragma once

#include <deque>

namespace fake_keys {
extern std::deque<int> queue;
extern unsigned idles;
void reset();
} // namespace fake_keys
