tavrel_unit_test(memory_test SOURCES tests/unit/memory_test.cpp kernel/memory.cpp
    tests/host/fake_boot.cpp)
