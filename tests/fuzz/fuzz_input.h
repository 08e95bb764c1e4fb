// Shared pieces of the fuzz harnesses: a reader that takes fields off the
// fuzzer's input (running dry gives zeros, never a read past the end), the
// sparse disk-image form the storage harnesses and their seeds use, and the
// test-only resets of the kernel's registries. Host code only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/host/fake_ramdisk.h"

void block_reset_for_tests();
void partition_reset_for_tests();
void fat32_reset_for_tests();
void fs_reset_for_tests();
namespace fake {
void reset();
}

// The harnesses' own loops (checkers, data patterns) are not what the
// fuzzer should learn from, and cost most of the time when traced.
#define FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))

namespace fuzz {

class input {
public:
    input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t u8()
    {
        if (n_ == 0)
            return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    // Up to `want` bytes (fewer when the input runs out).
    std::vector<uint8_t> bytes(size_t want)
    {
        const size_t k = want < n_ ? want : n_;
        std::vector<uint8_t> out(p_, p_ + k);
        p_ += k;
        n_ -= k;
        return out;
    }
    // The next `want` bytes (or what is left) as an input of their own.
    input take(size_t want)
    {
        const size_t k = want < n_ ? want : n_;
        input sub(p_, k);
        p_ += k;
        n_ -= k;
        return sub;
    }
    std::string text(size_t want)
    {
        std::vector<uint8_t> b = bytes(want);
        return std::string(b.begin(), b.end());
    }

private:
    const uint8_t* p_;
    size_t n_;
};

// The storage harnesses' input: a 16-bit length and that many bytes of
// paths and operations, then the disk in the sparse image form: records of a 32-bit little-endian byte offset (taken
// modulo the disk's size), a 16-bit length and that many bytes, poked over a
// zeroed disk. Seeds are real images cut into their non-zero runs.
inline void load_sparse(fake::ram_disk& disk, input& in)
{
    const uint64_t size = disk.bytes();
    while (in.left() >= 6) {
        const uint64_t off = in.u32() % size;
        const size_t len = in.u16();
        std::vector<uint8_t> b = in.bytes(len);
        const size_t room = size - off;
        disk.poke(off, b.data(), b.size() < room ? b.size() : room);
    }
}

} // namespace fuzz
