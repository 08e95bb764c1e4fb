// The kernel's upper-half page tables: the direct map of RAM-like memory, the
// image with per-segment permissions, and the application window. Free of
// inline assembly, so portable code may include it. Only the application
// loader maps and unmaps the window, and only on the boot processor.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Where vm_map_app places an application image.
constexpr uint64_t app_window = 0xffff900000000000ull;

// Physical address of the kernel's level-0 table; 0 before vm_init.
extern uint64_t kernel_ttbr1;

// Builds the upper-half tables from the memory map and switches TTBR1 to
// them. Once, from memory_init, after the page allocator holds the RAM.
void vm_init();

// Maps `pages` consecutive physical pages from `pa` at app_window (read,
// write, executable at EL1) and returns app_window.
void* vm_map_app(uint64_t pa, size_t pages);

// Unmaps `pages` pages from `va` inside the window. Pages that were never
// mapped are skipped; neither the pages nor the tables are freed.
void vm_unmap_app(void* va, size_t pages);

// Makes code freshly written at [addr, addr + size) visible to instruction
// fetch. Null or zero size does nothing.
void cache_flush_instruction(const void* addr, size_t size);
