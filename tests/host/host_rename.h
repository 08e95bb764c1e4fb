// Host builds only: the kernel's routines that share a name with the host's C
// library get a prefix, so tests call the kernel's code and gtest keeps libc.
// Force-included into kernel sources; test files include it after gtest and
// before any kernel header.
#pragma once

#ifdef __cplusplus
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#define memset tk_memset
#define memcpy tk_memcpy
#define memmove tk_memmove
#define memcmp tk_memcmp
#define strlen tk_strlen
#define strcmp tk_strcmp
#define strncmp tk_strncmp
#define strcpy tk_strcpy
#define strncpy tk_strncpy
#define strcat tk_strcat
#define strchr tk_strchr
#define strstr tk_strstr
#define atoi tk_atoi
#define snprintf tk_snprintf
#define vsnprintf tk_vsnprintf
