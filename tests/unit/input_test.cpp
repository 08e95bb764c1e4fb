// The key stream: serial bytes through input_get_key (sequences complete
// within one poll, an unfinished one waits for the next), and the simple
// line reader applications use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/host_rename.h"
#include "tests/host/fake_shell.h"
#include "tests/host/fake_uart_input.h"
#include "kernel/keymap.h"
#include "kernel/input/input.h"
#include "kernel/shell/input.h"
#include "kernel/task.h"

namespace {

void queue(const std::string& bytes)
{
    for (unsigned char b : bytes)
        fake::serial_in.push_back(b);
}

class Input : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_shell::reset();
        fake::reset();
        task_init();
    }
};

TEST_F(Input, EachPollGivesOneKeyAndZeroWhenTheLineIsIdle)
{
    EXPECT_EQ(input_get_key(), 0);
    queue("a\x1b[Ab\xc3\xa7\r");
    EXPECT_EQ(input_get_key(), 'a');
    EXPECT_EQ(input_get_key(), KEYCODE_UP);  // the whole sequence in one poll
    EXPECT_EQ(input_get_key(), 'b');
    EXPECT_EQ(input_get_key(), 0xE7);
    EXPECT_EQ(input_get_key(), KEYCODE_ENTER);
    EXPECT_EQ(input_get_key(), 0);
}

TEST_F(Input, AnUnfinishedSequenceWaitsForTheNextPoll)
{
    queue("\x1b[");
    EXPECT_EQ(input_get_key(), 0);
    queue("3");
    EXPECT_EQ(input_get_key(), 0);
    queue("~");
    EXPECT_EQ(input_get_key(), KEYCODE_DELETE);
    queue("\xe2\x82");
    EXPECT_EQ(input_get_key(), 0);
    queue("\xac");
    EXPECT_EQ(input_get_key(), 0x20AC);
}

TEST_F(Input, AFloodOfBytesWithoutKeysReturnsBetweenChunks)
{
    queue(std::string(40, '\xa7') + "z");  // stray continuation bytes
    EXPECT_EQ(input_get_key(), 0);
    EXPECT_EQ(input_get_key(), 0);
    EXPECT_EQ(input_get_key(), 'z');
}

TEST_F(Input, IdleYieldsAndWaitsForAnInterrupt)
{
    unsigned waits = 0;
    fake_shell::on_wait = [&] { ++waits; };
    input_idle();
    EXPECT_EQ(waits, 1u);
    EXPECT_EQ(fake_shell::switches.size(), 1u);  // the ready demonstration task ran
}

unsigned g_idle_runs;
void count_idle() { ++g_idle_runs; }

TEST_F(Input, IdleRunsItsHooksAndSkipsTheSleepWhenInputArrivedMeanwhile)
{
    unsigned waits = 0;
    fake_shell::on_wait = [&] { ++waits; };
    input_register_idle_hook(count_idle);
    g_idle_runs = 0;
    EXPECT_EQ(input_get_key(), 0);
    input_wake();  // a byte's interrupt between the poll and the sleep
    input_idle();
    EXPECT_EQ(waits, 0u);
    EXPECT_EQ(g_idle_runs, 1u);
    input_idle();  // nothing new: it sleeps
    EXPECT_EQ(waits, 1u);
    // A wake-up that came before the poll is the poll's, not the sleep's.
    input_wake();
    EXPECT_EQ(input_get_key(), 0);
    input_idle();
    EXPECT_EQ(waits, 2u);
    EXPECT_EQ(fake_shell::daif, 0x340u);  // interrupts as they were
}

TEST_F(Input, GetLineKeepsPrintableAsciiAndHonoursBackspace)
{
    unsigned waits = 0;
    fake_shell::on_wait = [&] {
        // Keys arrive while the reader idles.
        if (++waits == 1)
            queue("\xc3\xa7" "d\x7f" "\x1b[Dx\x1b[3~\t\r");
    };
    queue("ab");
    char buf[16];
    EXPECT_EQ(input_get_line(buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(waits, 1u);
    // Echo: a, b, d, its rubout, x, the Delete's rubout, the newline.
    EXPECT_EQ(fake::serial, "abd\b \bx\b \b\r\n");
}

TEST_F(Input, GetLineStopsAcceptingWhenTheBufferIsFull)
{
    fake_shell::on_wait = [] {};
    queue("abcdef\bZ\n");
    char buf[4];
    EXPECT_EQ(input_get_line(buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abZ");
    EXPECT_EQ(fake::serial, "abc\b \bZ\r\n");
}

TEST_F(Input, GetLineWithoutABufferReadsNothing)
{
    queue("abc\r");
    char buf[4] = {'x', 'x', 'x', 0};
    EXPECT_EQ(input_get_line(nullptr, 10), 0);
    EXPECT_EQ(input_get_line(buf, 0), 0);
    EXPECT_STREQ(buf, "xxx");
    EXPECT_EQ(fake::serial_in.size(), 4u);
    char one[1];
    EXPECT_EQ(input_get_line(one, 1), 0);  // room for the NUL only
    EXPECT_EQ(one[0], 0);
}

} // namespace
