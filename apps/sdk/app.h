// What an application's one source file includes: the operation table, the
// entry point it defines (tsapp_main), the supervisor calls, and a handful of
// string and number helpers. Applications have no C library: everything
// else goes through the table. Define no global object with a constructor.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "apps/sdk/runtime.h"
#include "apps/sdk/tsapp.h"

// The records that cross the table, under the names of the operations
// behind it.
using fs_dirent = tsapp_dirent;
using block_device = tsapp_block_device;
using net_info = tsapp_net_info;

// Every application defines this; the loader calls it with the table.
extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv);

// ---- supervisor calls (number in x8, arguments in x0-x3, result in x0) ----

enum class tsapp_svc : uint64_t {
    exit = 0,
    print = 1,
    read_file = 2,
    write_file = 3,
    mkdir = 4,
    unlink = 5,
    sleep = 6,
    yield = 7,
    ticks = 8,
    getchar = 9,
    getline = 10,
};

#if defined(__aarch64__)
// (The supervisor calls exist on the machine only; an application's code
// compiled for a host test reaches the kernel through the table alone.)
inline uint64_t svc_call(uint64_t number, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0,
                         uint64_t a3 = 0)
{
    register uint64_t x0 asm("x0") = a0;
    register uint64_t x1 asm("x1") = a1;
    register uint64_t x2 asm("x2") = a2;
    register uint64_t x3 asm("x3") = a3;
    register uint64_t x8 asm("x8") = number;
    asm volatile("svc #0" : "+r"(x0) : "r"(x1), "r"(x2), "r"(x3), "r"(x8) : "memory");
    return x0;
}

inline uint64_t svc_call(tsapp_svc number, uint64_t a0 = 0, uint64_t a1 = 0, uint64_t a2 = 0,
                         uint64_t a3 = 0)
{
    return svc_call(static_cast<uint64_t>(number), a0, a1, a2, a3);
}

template <typename T> inline uint64_t svc_arg(T* p) { return reinterpret_cast<uint64_t>(p); }
#endif

// ---- strings and numbers ------------------------------------------------

inline size_t app_strlen(const char* s)
{
    size_t n = 0;
    while (s != nullptr && s[n] != '\0')
        ++n;
    return n;
}

inline bool app_streq(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A decimal number without sign: true and the value when the whole word is
// digits and fits in 64 bits.
inline bool app_parse_u64(const char* s, uint64_t* out)
{
    if (s == nullptr || *s == '\0')
        return false;
    uint64_t v = 0;
    for (; *s != '\0'; ++s) {
        if (*s < '0' || *s > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(*s - '0');
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

// Copies at most cap - 1 bytes and a NUL; returns false when src was cut.
inline bool app_strcpy(char* dst, size_t cap, const char* src)
{
    if (cap == 0)
        return false;
    size_t i = 0;
    for (; src[i] != '\0' && i + 1 < cap; ++i)
        dst[i] = src[i];
    dst[i] = '\0';
    return src[i] == '\0';
}

// Appends src to the NUL-terminated text in dst; false when it was cut.
inline bool app_strcat(char* dst, size_t cap, const char* src)
{
    const size_t used = app_strlen(dst);
    if (used >= cap)
        return false;
    return app_strcpy(dst + used, cap - used, src);
}

inline bool app_contains(const char* haystack, const char* needle)
{
    const size_t n = app_strlen(needle);
    for (; *haystack != '\0'; ++haystack) {
        size_t i = 0;
        while (i < n && haystack[i] == needle[i])
            ++i;
        if (i == n)
            return true;
    }
    return n == 0;
}

// Timer ticks of 10 ms, the unit of the `ticks` and `sleep` slots.
constexpr uint64_t app_ticks_per_second = 100;
constexpr uint64_t app_us_per_tick = 1000000 / app_ticks_per_second;

// Whole ticks in a time measured with the `time_us` slot.
constexpr uint64_t app_us_to_ticks(uint64_t us) { return us / app_us_per_tick; }

// A rate in hundredths of MB/s (10^6 bytes per second) from bytes moved
// in `ticks` timer ticks; 0 ticks (too fast to see) gives 0.
inline uint64_t app_rate_centi_mbs(uint64_t bytes, uint64_t ticks)
{
    if (ticks == 0)
        return 0;
    return bytes * app_ticks_per_second / ticks / 10000;
}

// The same from microseconds (one byte per microsecond is 1 MB/s); 0 for 0.
inline uint64_t app_rate_centi_mbs_us(uint64_t bytes, uint64_t us)
{
    if (us == 0)
        return 0;
    return bytes * 100 / us;
}
