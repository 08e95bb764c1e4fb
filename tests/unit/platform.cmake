tavrel_unit_test(syscall_test SOURCES tests/unit/syscall_test.cpp kernel/syscall.cpp
    tests/host/fake_print.cpp tests/host/fake_uart.cpp)
