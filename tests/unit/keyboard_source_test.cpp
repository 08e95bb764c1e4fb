// The keyboard drivers' keys reach input_get_key ahead of the serial line.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_rename.h"
#include "tests/host/fake_keyboard.h"
#include "tests/host/fake_shell.h"
#include "tests/host/fake_uart_input.h"
#include "kernel/keymap.h"
#include "kernel/shell/input.h"
#include "kernel/task.h"

namespace {

TEST(KeySources, KeyboardKeysComeBeforeSerialBytes)
{
    fake_shell::reset();
    fake::reset();
    task_init();
    for (unsigned char b : std::string("s\r"))
        fake::serial_in.push_back(b);
    fake_keyboard::keys = {'k', KEYCODE_LEFT};
    EXPECT_EQ(input_get_key(), 'k');
    EXPECT_EQ(input_get_key(), KEYCODE_LEFT);
    EXPECT_EQ(input_get_key(), 's');
    EXPECT_EQ(input_get_key(), KEYCODE_ENTER);
    EXPECT_EQ(input_get_key(), 0);
}

} // namespace
