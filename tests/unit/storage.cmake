# Storage: the block registry, the partition scan, FAT32 and the filesystem
# switch, run on images made by the host's own tools.
set(TAVREL_STORAGE_FAT32 fs/fat32_mount.cpp fs/fat32_io.cpp fs/fat32_table.cpp fs/fat32_dir.cpp
    fs/fat32_file.cpp fs/fat32_write.cpp fs/fat32_names.cpp fs/fat32_format.cpp
    kernel/utf8.cpp)
tavrel_unit_test(partition_test SOURCES tests/unit/partition_test.cpp fs/partition.cpp
    kernel/block.cpp kernel/format.cpp tests/host/fake_block.cpp tests/host/fake_print.cpp
    tests/host/fake_uart.cpp)
tavrel_unit_test(fat32_names_test SOURCES tests/unit/fat32_names_test.cpp fs/fat32_names.cpp kernel/utf8.cpp
    kernel/format.cpp tests/host/fake_print.cpp tests/host/fake_uart.cpp)
tavrel_unit_test(fat32_test SOURCES tests/unit/fat32_test.cpp tests/unit/fat32_images.cpp
    ${TAVREL_STORAGE_FAT32} kernel/block.cpp kernel/format.cpp tests/host/fake_block.cpp
    tests/host/fake_print.cpp tests/host/fake_uart.cpp)
tavrel_unit_test(vfs_test SOURCES tests/unit/vfs_test.cpp tests/unit/fat32_images.cpp fs/vfs.cpp
    fs/partition.cpp ${ZUZOVIVA_FS_SOURCES} ${TAVREL_STORAGE_FAT32} kernel/block.cpp
    kernel/format.cpp tests/host/fake_block.cpp tests/host/fake_print.cpp tests/host/fake_uart.cpp)
tavrel_unit_test(keyboard_source_test SOURCES tests/unit/keyboard_source_test.cpp
    tests/host/fake_net_stack.cpp
    kernel/shell/input.cpp kernel/shell/line_input.cpp kernel/shell/serial_decoder.cpp
    kernel/task.cpp kernel/console.cpp kernel/surface.cpp kernel/font.cpp kernel/utf8.cpp kernel/format.cpp
    tests/host/fake_uart_input.cpp tests/host/fake_boot.cpp tests/host/fake_shell.cpp
    tests/host/fake_keyboard.cpp kernel/input/poll.cpp)
tavrel_unit_test(fat32_fail_test SOURCES tests/unit/fat32_fail_test.cpp tests/unit/fat32_images.cpp
    ${TAVREL_STORAGE_FAT32} kernel/block.cpp kernel/format.cpp tests/host/fake_block.cpp
    tests/host/fake_print.cpp tests/host/fake_uart.cpp)
tavrel_unit_test(fat32_model_test SOURCES tests/unit/fat32_model_test.cpp tests/unit/fat32_images.cpp
    ${TAVREL_STORAGE_FAT32} kernel/block.cpp kernel/format.cpp tests/host/fake_block.cpp
    tests/host/fake_print.cpp tests/host/fake_uart.cpp)
