# The page allocator and the kernel heap.
tavrel_host_area(host_memory SOURCES kernel/memory.cpp)

tavrel_unit_test(memory_test SOURCES tests/unit/memory_test.cpp LIBS host_memory fake_boot)
