// Memory and string routines. Compiled without builtins, so the compiler
// cannot turn these loops back into calls to themselves.
#include "kernel/string.h"

#include <stdint.h>

extern "C" {

// Eight bytes at a time once the destination (for memcpy both sides: they
// must share their offset within a word) is 8-byte aligned, four words a
// round so the compiler pairs them into stp/ldp: the desktop copies 3 MiB
// every frame with memcpy, the loader clears the kernel's image with memset.
using copy_word = uint64_t __attribute__((may_alias, aligned(8)));
constexpr size_t copy_word_bytes = sizeof(uint64_t);

void* memset(void* dst, int value, size_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto byte = static_cast<unsigned char>(value);
    if (n >= 4 * copy_word_bytes) {
        while ((reinterpret_cast<uintptr_t>(d) & (copy_word_bytes - 1)) != 0) {
            *d++ = byte;
            --n;
        }
        const uint64_t word = 0x0101010101010101ull * byte;
        auto* dw = reinterpret_cast<copy_word*>(d);
        for (; n >= 4 * copy_word_bytes; n -= 4 * copy_word_bytes, dw += 4) {
            dw[0] = word;
            dw[1] = word;
            dw[2] = word;
            dw[3] = word;
        }
        for (; n >= copy_word_bytes; n -= copy_word_bytes)
            *dw++ = word;
        d = reinterpret_cast<unsigned char*>(dw);
    }
    for (size_t i = 0; i < n; ++i)
        d[i] = byte;
    return dst;
}

void* memcpy(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    const uintptr_t misfit = (reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) &
                             (copy_word_bytes - 1);
    if (misfit == 0 && n >= 4 * copy_word_bytes) {
        while ((reinterpret_cast<uintptr_t>(d) & (copy_word_bytes - 1)) != 0) {
            *d++ = *s++;
            --n;
        }
        auto* dw = reinterpret_cast<copy_word*>(d);
        const auto* sw = reinterpret_cast<const copy_word*>(s);
        for (; n >= 4 * copy_word_bytes; n -= 4 * copy_word_bytes, dw += 4, sw += 4) {
            const uint64_t a = sw[0], b = sw[1], c = sw[2], e = sw[3];
            dw[0] = a;
            dw[1] = b;
            dw[2] = c;
            dw[3] = e;
        }
        for (; n >= copy_word_bytes; n -= copy_word_bytes)
            *dw++ = *sw++;
        d = reinterpret_cast<unsigned char*>(dw);
        s = reinterpret_cast<const unsigned char*>(sw);
    }
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
    return dst;
}

void* memmove(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    if (n == 0 || d == s)
        return dst;
    if (d < s) {
        for (size_t i = 0; i < n; ++i)
            d[i] = s[i];
    } else {
        for (size_t i = n; i > 0; --i)
            d[i - 1] = s[i - 1];
    }
    return dst;
}

int memcmp(const void* a, const void* b, size_t n)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return int(x[i]) - int(y[i]);
    return 0;
}

size_t strlen(const char* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

int strcmp(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return int(static_cast<unsigned char>(*a)) - int(static_cast<unsigned char>(*b));
}

int strncmp(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y || x == 0)
            return int(x) - int(y);
    }
    return 0;
}

char* strcpy(char* dst, const char* src)
{
    size_t i = 0;
    for (; src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

char* strncpy(char* dst, const char* src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

char* strcat(char* dst, const char* src)
{
    strcpy(dst + strlen(dst), src);
    return dst;
}

char* strchr(const char* s, int c)
{
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        if (*s == ch)
            return const_cast<char*>(s);
        if (*s == 0)
            return nullptr;
    }
}

char* strstr(const char* haystack, const char* needle)
{
    if (needle == nullptr || *needle == 0)
        return const_cast<char*>(haystack);
    for (const char* h = haystack; *h; ++h) {
        size_t i = 0;
        while (needle[i] && h[i] == needle[i])
            ++i;
        if (needle[i] == 0)
            return const_cast<char*>(h);
    }
    return nullptr;
}

int atoi(const char* s)
{
    if (s == nullptr)
        return 0;
    while (*s == ' ' || *s == '\t' || *s == '\n')
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    uint32_t v = 0;  // wraps on overflow, as a 32-bit int would
    while (*s >= '0' && *s <= '9')
        v = v * 10 + uint32_t(*s++ - '0');
    return negative ? int(0u - v) : int(v);
}

} // extern "C"
