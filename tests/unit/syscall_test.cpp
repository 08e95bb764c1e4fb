// The supervisor-call table as an application sees it: numbers, results in
// x0 and the refusal of unknown numbers. The tick count and print are fakes.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/host/host_rename.h"

#include "kernel/syscall.h"
#include "kernel/timer.h"
#include "tests/host/fakes.h"

static uint64_t s_ticks;
uint64_t timer_ticks() { return s_ticks; }

// The scheduler and line input as the calls reach them.
static uint64_t s_slept;
static int s_yields;
static int s_key;
static char* s_line_buf;
static size_t s_line_cap;
void task_sleep(uint64_t ticks) { s_slept = ticks; }
void task_yield() { ++s_yields; }
int input_get_key() { return s_key; }
int input_get_line(char* buf, size_t cap)
{
    s_line_buf = buf;
    s_line_cap = cap;
    return -1;
}

namespace {

constexpr uint64_t minus_one = ~uint64_t(0);

TEST(Syscall, TicksComeBackInX0)
{
    s_ticks = 0x123456789ull;
    const uint64_t args[4] = {7, 7, 7, 7};
    EXPECT_EQ(syscall_dispatch(8, args), 0x123456789ull);
}

TEST(Syscall, PrintWritesTheStringAndReturnsZero)
{
    fake::reset();
    const char* text = "hello from an app\n";
    const uint64_t args[4] = {reinterpret_cast<uint64_t>(text), 0, 0, 0};
    EXPECT_EQ(syscall_dispatch(1, args), 0u);
    ASSERT_EQ(fake::prints.size(), 1u);
    EXPECT_EQ(fake::prints[0], text);

    const uint64_t null_args[4] = {0, 0, 0, 0};
    EXPECT_EQ(syscall_dispatch(1, null_args), minus_one) << "a null string is refused";
    EXPECT_EQ(fake::prints.size(), 1u);
}

TEST(Syscall, ExitWithoutARunningApplicationLeavesX0Alone)
{
    const uint64_t args[4] = {42, 1, 2, 3};
    EXPECT_EQ(syscall_dispatch(0, args), 42u);
}

TEST(Syscall, UnknownNumbersGiveMinusOneAndPrintNothing)
{
    fake::reset();
    const uint64_t args[4] = {reinterpret_cast<uint64_t>("x"), 0, 0, 0};
    for (uint64_t n : {uint64_t(syscall_count), uint64_t(11), uint64_t(12), uint64_t(255),
                       uint64_t(1) << 32, ~uint64_t(0)}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(syscall_dispatch(n, args), minus_one);
    }
    EXPECT_TRUE(fake::prints.empty());
}

} // namespace

TEST(SyscallTasksAndInput, CallsReachTheSchedulerAndLineInput)
{
    const uint64_t sleep_args[4] = {25, 0, 0, 0};
    EXPECT_EQ(syscall_dispatch(6, sleep_args), 0u);
    EXPECT_EQ(s_slept, 25u);
    const uint64_t none[4] = {};
    EXPECT_EQ(syscall_dispatch(7, none), 0u);
    EXPECT_EQ(s_yields, 1);
    s_key = 0x110000;  // the Up key
    EXPECT_EQ(syscall_dispatch(9, none), 0x110000u);
    char buf[8];
    const uint64_t line_args[4] = {reinterpret_cast<uint64_t>(buf), sizeof buf, 0, 0};
    // An int result of -1 comes back sign-extended into the whole register.
    EXPECT_EQ(syscall_dispatch(10, line_args), ~uint64_t(0));
    EXPECT_EQ(s_line_buf, buf);
    EXPECT_EQ(s_line_cap, sizeof buf);
}
