tavrel_unit_test(format_test SOURCES tests/unit/format_test.cpp kernel/format.cpp
    tests/host/fake_print.cpp tests/host/fake_uart.cpp)
tavrel_unit_test(dtb_test SOURCES tests/unit/dtb_test.cpp arch/aarch64/dtb.cpp
    tests/host/fake_boot.cpp)
tavrel_unit_test(console_test SOURCES tests/unit/console_test.cpp kernel/console.cpp kernel/surface.cpp
    kernel/font.cpp kernel/utf8.cpp tests/host/fake_uart.cpp kernel/input/pointer.cpp)
tavrel_unit_test(font_test SOURCES tests/unit/font_test.cpp kernel/font.cpp kernel/utf8.cpp)
tavrel_unit_test(utf8_test SOURCES tests/unit/utf8_test.cpp kernel/utf8.cpp)
tavrel_unit_test(surface_test SOURCES tests/unit/surface_test.cpp kernel/surface.cpp)
