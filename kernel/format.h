// Formatted output: kprintf to the console, snprintf/vsnprintf into a
// caller's buffer (always terminated, silently truncated), and panic.
// Conversions: %d %u %x %p %s %c %%, a '0' flag, a width, 'l' for 64 bits.
#pragma once

#include <stdarg.h>
#include <stddef.h>

void kprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int vsnprintf(char* buf, size_t cap, const char* fmt, va_list ap);
int snprintf(char* buf, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Masks every exception class, prints "PANIC: <reason>" and stops.
[[noreturn]] void panic(const char* reason);
