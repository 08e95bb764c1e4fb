// The four memory routines the compiler may call on its own (struct copies,
// zeroing): nothing in the firmware environment provides them, so the loader
// brings its own. Plain byte semantics; memcpy's ranges must not overlap.
#pragma once

#include <stddef.h>

extern "C" {
void* memset(void* dst, int value, size_t n);
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
int memcmp(const void* a, const void* b, size_t n);
}
