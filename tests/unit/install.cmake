# The installer: its core against a fake system, and the core and the
# install application on the kernel's own storage code, checked with sfdisk,
# fsck.fat and zvfsck.
tavrel_unit_test(install_core_test SOURCES tests/unit/install_core_test.cpp apps/install/install_core.cpp
    kernel/format.cpp tests/host/fake_block.cpp tests/host/fake_print.cpp tests/host/fake_uart.cpp)
