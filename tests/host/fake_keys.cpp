// The fake key source declared in fake_keys.h.
#include "tests/host/fake_keys.h"

#include <stdexcept>

#include "kernel/shell/input.h"

namespace fake_keys {
std::deque<int> queue;
unsigned idles;
void reset()
{
    queue.clear();
    idles = 0;
}
} // namespace fake_keys

int input_get_key()
{
    if (fake_keys::queue.empty())
        return 0;
    const int k = fake_keys::queue.front();
    fake_keys::queue.pop_front();
    return k;
}

void input_idle()
{
    ++fake_keys::idles;
    if (fake_keys::queue.empty())
        throw std::logic_error("waiting for a key that never comes");
}
