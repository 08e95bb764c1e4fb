// The memory and string routines every application is linked with (the
// kernel's own routines, built position-independent into the program, so
// calling them never goes through the kernel). Byte semantics as in C;
// memcpy's ranges must not overlap.
#pragma once

#include <stddef.h>

extern "C" {
void* memset(void* dst, int value, size_t n);
void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* dst, const char* src);
char* strncpy(char* dst, const char* src, size_t n);
char* strcat(char* dst, const char* src);
char* strchr(const char* s, int c);
char* strstr(const char* haystack, const char* needle);
int atoi(const char* s);
}
