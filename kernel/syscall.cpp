// Supervisor calls, one slot per number in the fixed order applications
// rely on. A call whose subsystem is not in the kernel yet points at
// `sys_absent` and joins by replacing its one line with a call through.
// int results are sign-extended into x0.
#include "kernel/syscall.h"

#include "kernel/console.h"
#include "kernel/shell/input.h"
#include "kernel/task.h"
#include "kernel/timer.h"

namespace {

using syscall_fn = uint64_t (*)(const uint64_t (&a)[4]);

constexpr uint64_t from_int(int r) { return static_cast<uint64_t>(static_cast<int64_t>(r)); }
constexpr uint64_t failure = from_int(-1);

// An argument register seen as the pointer an application passed in it.
template <typename T> T* arg_ptr(uint64_t reg) { return reinterpret_cast<T*>(reg); }

uint64_t sys_absent(const uint64_t (&)[4]) { return failure; }

uint64_t sys_print(const uint64_t (&a)[4])
{
    const char* s = arg_ptr<const char>(a[0]);
    if (s == nullptr)
        return failure;
    print(s);
    return 0;
}

constexpr syscall_fn s_calls[] = {
    // 0 exit: no application can be running until the application loader
    // joins, so the caller's x0 stays as it is.
    [](const uint64_t (&a)[4]) -> uint64_t { return a[0]; },
    sys_print,   // 1 print(string)
    sys_absent,  // 2 fs_read_file(path, buffer, capacity, size_t* read): with the filesystem switch
    sys_absent,  // 3 fs_write_file(path, data, length): with the filesystem switch
    sys_absent,  // 4 fs_mkdir(path): with the filesystem switch
    sys_absent,  // 5 fs_unlink(path): with the filesystem switch
    [](const uint64_t (&a)[4]) -> uint64_t { task_sleep(a[0]); return 0; },  // 6 task_sleep(ticks)
    [](const uint64_t (&)[4]) -> uint64_t { task_yield(); return 0; },       // 7 task_yield()
    [](const uint64_t (&)[4]) -> uint64_t { return timer_ticks(); },  // 8 timer_ticks()
    [](const uint64_t (&)[4]) -> uint64_t { return from_int(input_get_key()); },  // 9 input_get_key()
    [](const uint64_t (&a)[4]) -> uint64_t {  // 10 input_get_line(buffer, capacity)
        return from_int(input_get_line(arg_ptr<char>(a[0]), static_cast<size_t>(a[1])));
    },
};
static_assert(sizeof(s_calls) / sizeof(s_calls[0]) == syscall_count);

} // namespace

uint64_t syscall_dispatch(uint64_t number, const uint64_t (&args)[4])
{
    if (number >= syscall_count)
        return failure;
    return s_calls[number](args);
}
