// Poll and idle hooks and the wake-up flag: what every key poll does before
// asking the sources, what an idle reader does before it sleeps, and how an
// interrupt handler tells an idle reader to look again instead of sleeping
// until the next timer tick.
#include "kernel/input/input.h"

namespace {

struct hook_list {
    void (*hooks[input_poll_hooks_max])();
    unsigned count;
};
static_assert(input_idle_hooks_max == input_poll_hooks_max);

hook_list s_poll_hooks;
hook_list s_idle_hooks;
volatile bool s_wake;

void add(hook_list& list, void (*hook)())
{
    if (hook == nullptr)
        return;
    for (unsigned i = 0; i < list.count; ++i)
        if (list.hooks[i] == hook)
            return;
    if (list.count < input_poll_hooks_max)
        list.hooks[list.count++] = hook;
}

void run(const hook_list& list)
{
    for (unsigned i = 0; i < list.count; ++i)
        list.hooks[i]();
}

} // namespace

void input_register_poll_hook(void (*hook)()) { add(s_poll_hooks, hook); }

void input_run_poll_hooks() { run(s_poll_hooks); }

void input_register_idle_hook(void (*hook)()) { add(s_idle_hooks, hook); }

void input_run_idle_hooks() { run(s_idle_hooks); }

void input_wake() { s_wake = true; }

bool input_wake_take()
{
    const bool was = s_wake;
    s_wake = false;
    return was;
}

bool input_wake_pending() { return s_wake; }
