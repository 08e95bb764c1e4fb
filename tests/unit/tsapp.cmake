tavrel_unit_test(tsapp_image_test SOURCES tests/unit/tsapp_image_test.cpp kernel/tsapp/image.cpp
    kernel/format.cpp tests/host/fake_print.cpp tests/host/fake_uart.cpp)
if(TARGET apps)
    add_dependencies(tsapp_image_test apps)
endif()
tavrel_unit_test(tsapp_load_test SOURCES tests/unit/tsapp_load_test.cpp kernel/tsapp/load.cpp
    kernel/tsapp/image.cpp kernel/format.cpp tests/host/fake_tsapp.cpp tests/host/fake_print.cpp
    tests/host/fake_uart.cpp tests/host/fake_boot.cpp)
if(TARGET apps)
    add_dependencies(tsapp_load_test apps)
endif()
tavrel_unit_test(tsapp_package_test SOURCES tests/unit/tsapp_package_test.cpp
    kernel/tsapp/package.cpp kernel/format.cpp tests/host/fake_package.cpp
    tests/host/fake_print.cpp tests/host/fake_uart.cpp)
