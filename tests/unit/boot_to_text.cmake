# From boot to text: formatted output, the device tree, the text console,
# its drawing surface and fonts, UTF-8.
tavrel_host_area(host_format SOURCES kernel/format.cpp)
tavrel_host_area(host_utf8 SOURCES kernel/utf8.cpp)
tavrel_host_area(host_surface SOURCES kernel/surface.cpp)
tavrel_host_area(host_console SOURCES kernel/console.cpp kernel/surface.cpp kernel/font.cpp
    kernel/utf8.cpp kernel/input/pointer.cpp)
tavrel_host_area(host_dtb SOURCES arch/aarch64/dtb.cpp)

tavrel_unit_test(format_test SOURCES tests/unit/format_test.cpp
    LIBS host_format fake_print fake_uart)
tavrel_unit_test(dtb_test SOURCES tests/unit/dtb_test.cpp LIBS host_dtb fake_boot)
tavrel_unit_test(console_test SOURCES tests/unit/console_test.cpp LIBS host_console fake_uart)
tavrel_unit_test(font_test SOURCES tests/unit/font_test.cpp LIBS host_console)
tavrel_unit_test(utf8_test SOURCES tests/unit/utf8_test.cpp LIBS host_utf8)
tavrel_unit_test(surface_test SOURCES tests/unit/surface_test.cpp LIBS host_surface)
