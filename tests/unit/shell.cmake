# The shell's portable pieces, its string routines, the keyboard layouts and
# the scheduler's bookkeeping, each against small fakes.
tavrel_unit_test(string_test SOURCES tests/unit/string_test.cpp)
tavrel_unit_test(keymap_test SOURCES tests/unit/keymap_test.cpp kernel/keymap.cpp
    kernel/utf8.cpp)
tavrel_unit_test(serial_decoder_test SOURCES tests/unit/serial_decoder_test.cpp
    kernel/shell/serial_decoder.cpp)
tavrel_unit_test(line_editor_test SOURCES tests/unit/line_editor_test.cpp
    kernel/shell/line_editor.cpp kernel/keymap.cpp kernel/console.cpp kernel/surface.cpp kernel/font.cpp kernel/utf8.cpp
    tests/host/fake_uart.cpp)
tavrel_unit_test(task_test SOURCES tests/unit/task_test.cpp kernel/task.cpp
    kernel/console.cpp kernel/surface.cpp kernel/font.cpp kernel/utf8.cpp kernel/format.cpp tests/host/fake_uart.cpp
    tests/host/fake_boot.cpp tests/host/fake_shell.cpp)
tavrel_unit_test(words_test SOURCES tests/unit/words_test.cpp kernel/shell/words.cpp)
tavrel_unit_test(date_test SOURCES tests/unit/date_test.cpp kernel/shell/date.cpp
    kernel/format.cpp tests/host/fake_print.cpp tests/host/fake_uart.cpp)
tavrel_unit_test(shell_test SOURCES tests/unit/shell_test.cpp kernel/shell/shell.cpp
    kernel/shell/commands.cpp kernel/shell/commands_console.cpp kernel/shell/commands_system.cpp
    kernel/shell/commands_power.cpp kernel/shell/commands_fs.cpp tests/host/fake_storage.cpp
    kernel/shell/commands_net.cpp tests/host/fake_net_stack.cpp
    kernel/shell/words.cpp kernel/shell/date.cpp
    kernel/shell/line_editor.cpp kernel/keymap.cpp kernel/task.cpp kernel/console.cpp kernel/surface.cpp
    kernel/font.cpp kernel/utf8.cpp kernel/format.cpp tests/host/fake_uart.cpp tests/host/fake_boot.cpp
    tests/host/fake_shell.cpp tests/host/fake_keys.cpp
    kernel/shell/commands_app.cpp tests/host/fake_apps.cpp tests/unit/shell_apps_test.cpp
    kernel/shell/commands_usb.cpp tests/host/fake_buses.cpp
    kernel/shell/commands_gui.cpp tests/host/fake_gui.cpp kernel/boot_times.cpp)
tavrel_unit_test(input_test SOURCES tests/unit/input_test.cpp kernel/shell/input.cpp
    tests/host/fake_net_stack.cpp
    kernel/shell/line_input.cpp kernel/shell/serial_decoder.cpp kernel/task.cpp
    kernel/console.cpp kernel/surface.cpp kernel/font.cpp kernel/utf8.cpp kernel/format.cpp tests/host/fake_uart_input.cpp
    tests/host/fake_boot.cpp tests/host/fake_shell.cpp tests/host/fake_keyboard.cpp
    kernel/input/poll.cpp)
tavrel_unit_test(input_layer_test SOURCES tests/unit/input_layer_test.cpp kernel/input/ring.cpp
    kernel/input/keyboard.cpp kernel/input/sources.cpp kernel/input/poll.cpp
    kernel/input/pointer.cpp kernel/keymap.cpp kernel/console.cpp kernel/surface.cpp kernel/font.cpp kernel/utf8.cpp
    tests/host/fake_uart.cpp)
