// memset, memcpy, memmove and memcmp for the loader. Each is marked
// no_builtin so the optimiser cannot turn the loop back into a call to the
// routine itself. Word-sized steps where both pointers allow it.
#include "boot/memops.h"

#include <stdint.h>

namespace {

constexpr uintptr_t word_mask = sizeof(uint64_t) - 1;

bool both_aligned(const void* a, const void* b)
{
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & word_mask) == 0;
}

} // namespace

extern "C" {

[[clang::no_builtin]] void* memset(void* dst, int value, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    const uint8_t byte = static_cast<uint8_t>(value);
    if ((reinterpret_cast<uintptr_t>(d) & word_mask) == 0) {
        const uint64_t word = 0x0101010101010101ull * byte;
        for (; n >= sizeof(uint64_t); n -= sizeof(uint64_t), d += sizeof(uint64_t))
            *reinterpret_cast<uint64_t*>(d) = word;
    }
    while (n--)
        *d++ = byte;
    return dst;
}

[[clang::no_builtin]] void* memcpy(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (both_aligned(d, s)) {
        for (; n >= sizeof(uint64_t); n -= sizeof(uint64_t)) {
            *reinterpret_cast<uint64_t*>(d) = *reinterpret_cast<const uint64_t*>(s);
            d += sizeof(uint64_t);
            s += sizeof(uint64_t);
        }
    }
    while (n--)
        *d++ = *s++;
    return dst;
}

[[clang::no_builtin]] void* memmove(void* dst, const void* src, size_t n)
{
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (d == s || n == 0)
        return dst;
    if (d < s || d >= s + n)
        return memcpy(dst, src, n);
    // Overlapping with the destination above the source: copy from the end.
    d += n;
    s += n;
    while (n--)
        *--d = *--s;
    return dst;
}

[[clang::no_builtin]] int memcmp(const void* a, const void* b, size_t n)
{
    const auto* x = static_cast<const uint8_t*>(a);
    const auto* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

} // extern "C"
