# ZuzoviVA: the kernel's filesystem sources on RAM disks, checked by the
# host checker (compiled as host code, without the kernel renames).
# ZUZOVIVA_FS_SOURCES comes from tools/zv/CMakeLists.txt.
set(ZUZOVIVA_SOURCES ${ZUZOVIVA_FS_SOURCES}
    kernel/format.cpp tests/host/fake_print.cpp tests/host/fake_uart.cpp
    tests/host/fake_ramdisk.cpp tools/zv/zvfsck_check.cpp tools/zv/zvfsck_tree.cpp
    tools/zv/zvfsck_repair.cpp)

foreach(t format mount alloc file names crafted model fsck fail)
    tavrel_unit_test(zuzoviva_${t}_test SOURCES tests/unit/zuzoviva_${t}_test.cpp ${ZUZOVIVA_SOURCES})
endforeach()

# The checker is host code: it keeps the C library's names.
set_source_files_properties(${TAVREL_ROOT}/tools/zv/zvfsck_check.cpp ${TAVREL_ROOT}/tools/zv/zvfsck_tree.cpp
    ${TAVREL_ROOT}/tools/zv/zvfsck_repair.cpp
    PROPERTIES COMPILE_OPTIONS "")
