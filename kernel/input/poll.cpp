// Poll hooks and the wake-up flag: what every key poll does before asking
// the sources, and how an interrupt handler tells an idle reader to look
// again instead of sleeping until the next timer tick.
#include "kernel/input/input.h"

namespace {

void (*s_hooks[input_poll_hooks_max])();
unsigned s_hook_count;
volatile bool s_wake;

} // namespace

void input_register_poll_hook(void (*hook)())
{
    if (hook == nullptr)
        return;
    for (unsigned i = 0; i < s_hook_count; ++i)
        if (s_hooks[i] == hook)
            return;
    if (s_hook_count < input_poll_hooks_max)
        s_hooks[s_hook_count++] = hook;
}

void input_run_poll_hooks()
{
    for (unsigned i = 0; i < s_hook_count; ++i)
        s_hooks[i]();
}

void input_wake() { s_wake = true; }

bool input_wake_take()
{
    const bool was = s_wake;
    s_wake = false;
    return was;
}
