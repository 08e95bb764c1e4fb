// The body of filetest and its Turkish twin dosya: multi-cluster file I/O on
// the current filesystem. Without arguments it writes files of several sizes,
// reads each back, checks every byte, removes them and reports the rate; with
// a size it is the disk benchmark (median of several runs, on the current
// volume or on a device it mounts), and "raw DEV" measures the block device
// itself (overwriting it: scratch disks only).
// Words come from a text type T; no pointer tables, so it builds raw too.
#pragma once

#include "apps/sdk/app.h"

namespace filetest {

constexpr size_t kib = 1024;
constexpr size_t max_bytes = 4 * kib * kib;     // the benchmark's 4 MiB
constexpr uint64_t max_runs = 15;
constexpr uint64_t default_runs = 5;
constexpr uint32_t raw_chunk_blocks = 128;     // 64 KiB requests of 512-byte blocks
constexpr int exit_usage = 2;
constexpr int exit_failed = 1;

// One page of slack so an over-long read shows up as a wrong length.
inline uint8_t s_buf[max_bytes + 4096];

// The sizes of the functional test: around sector and cluster boundaries
// and well past one cluster of any usual size.
constexpr size_t test_sizes[] = {1, 511, 512, 513, 4095, 4096, 4097, 65537, 200003, 1048579};
constexpr size_t test_count = sizeof(test_sizes) / sizeof(test_sizes[0]);

inline uint8_t pattern(size_t i, unsigned seed)
{
    return static_cast<uint8_t>(i * 7 + (i >> 9) * 13 + seed * 31 + 1);
}

inline void fill(size_t n, unsigned seed)
{
    for (size_t i = 0; i < n; ++i)
        s_buf[i] = pattern(i, seed);
}

// The first differing offset, or n when all n bytes match.
inline size_t first_mismatch(size_t n, unsigned seed)
{
    for (size_t i = 0; i < n; ++i) {
        if (s_buf[i] != pattern(i, seed))
            return i;
    }
    return n;
}

inline void scramble(size_t n)
{
    for (size_t i = 0; i < n + 4096 && i < sizeof(s_buf); ++i)
        s_buf[i] = 0xa5;
}

// "name_<seed>.bin" in the root directory.
inline void file_name(char (&out)[32], const char* stem, unsigned seed)
{
    char digits[12];
    size_t n = 0;
    unsigned v = seed;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && n < sizeof(digits));
    size_t o = 0;
    out[o++] = '/';
    for (const char* s = stem; *s != '\0' && o < sizeof(out) - 8 - n; ++s)
        out[o++] = *s;
    out[o++] = '_';
    while (n > 0)
        out[o++] = digits[--n];
    out[o++] = '.';
    out[o++] = 'b';
    out[o++] = 'i';
    out[o++] = 'n';
    out[o] = '\0';
}

inline void sort(uint64_t* v, uint64_t n)
{
    for (uint64_t i = 1; i < n; ++i) {
        for (uint64_t j = i; j > 0 && v[j - 1] > v[j]; --j) {
            const uint64_t t = v[j];
            v[j] = v[j - 1];
            v[j - 1] = t;
        }
    }
}

inline uint64_t median(uint64_t* v, uint64_t n)
{
    sort(v, n);
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2] + 1) / 2;
}

// Each half of a round trip in microseconds; the output shows ticks as
// well, and the rates come from the microseconds.
struct timing {
    uint64_t write_us;
    uint64_t read_us;
};

// Writes n bytes of pattern `seed` to `path`, reads them back, checks them.
// 0 and the time each half took, or 1 after printing what went wrong.
template <typename T> int round_trip(const tsapp_api* api, const char* path, size_t n, unsigned seed,
                                     timing& t)
{
    fill(n, seed);
    uint64_t start = api->time_us();
    int r = api->write_file(path, s_buf, n);
    t.write_us = api->time_us() - start;
    if (r != 0) {
        api->kprintf(T::write_failed, path, static_cast<unsigned>(n), r);
        return exit_failed;
    }
    size_t size = 0;
    r = api->read_file(path, nullptr, 0, &size);
    if (r != 0 || size != n) {
        api->kprintf(T::size_wrong, path, r, static_cast<unsigned>(size), static_cast<unsigned>(n));
        return exit_failed;
    }
    scramble(n);
    size_t got = 0;
    start = api->time_us();
    r = api->read_file(path, s_buf, sizeof(s_buf), &got);
    t.read_us = api->time_us() - start;
    if (r != 0 || got != n) {
        api->kprintf(T::read_failed, path, r, static_cast<unsigned>(got), static_cast<unsigned>(n));
        return exit_failed;
    }
    const size_t bad = first_mismatch(n, seed);
    if (bad != n) {
        api->kprintf(T::mismatch, path, static_cast<unsigned>(bad), s_buf[bad], pattern(bad, seed));
        return exit_failed;
    }
    return 0;
}

template <typename T> int remove(const tsapp_api* api, const char* path)
{
    const int r = api->unlink(path);
    size_t size = 0;
    if (r != 0 || api->read_file(path, nullptr, 0, &size) == 0) {
        api->kprintf(T::unlink_failed, path, r);
        return exit_failed;
    }
    return 0;
}

template <typename T> void rate_line(const tsapp_api* api, const char* what, uint64_t bytes,
                                     uint64_t us)
{
    const uint64_t centi = app_rate_centi_mbs_us(bytes, us);
    if (us == 0)
        api->kprintf(T::rate_unseen, what, bytes);
    else
        api->kprintf(T::rate, what, bytes, app_us_to_ticks(us), centi / 100, centi % 100);
}

template <typename T> int functional(const tsapp_api* api)
{
    api->kprintf(T::banner, api->fs_type_name(), static_cast<unsigned>(test_count));
    uint64_t bytes = 0;
    timing total{0, 0};
    for (size_t k = 0; k < test_count; ++k) {
        char path[32];
        const auto seed = static_cast<unsigned>(k + 1);
        file_name(path, "filetest", seed);
        timing t{};
        if (round_trip<T>(api, path, test_sizes[k], seed, t) != 0)
            return exit_failed;
        api->kprintf(T::file_ok, path, static_cast<unsigned>(test_sizes[k]),
                     app_us_to_ticks(t.write_us), app_us_to_ticks(t.read_us));
        bytes += test_sizes[k];
        total.write_us += t.write_us;
        total.read_us += t.read_us;
    }
    // Replacing a long file with a short one must leave only the short one.
    char path[32];
    file_name(path, "filetest", 1);
    timing t{};
    if (round_trip<T>(api, path, 3000, 99, t) != 0)
        return exit_failed;
    api->kprintf(T::replaced, path);
    for (size_t k = 0; k < test_count; ++k) {
        file_name(path, "filetest", static_cast<unsigned>(k + 1));
        if (remove<T>(api, path) != 0)
            return exit_failed;
    }
    api->print(T::removed);
    rate_line<T>(api, T::word_write, bytes, total.write_us);
    rate_line<T>(api, T::word_read, bytes, total.read_us);
    api->print(T::passed);
    return 0;
}

template <typename T> bool parse_size_runs(const tsapp_api* api, const char* size_word,
                                           const char* runs_word, uint64_t& bytes, uint64_t& runs)
{
    uint64_t size_kib = 0;
    runs = default_runs;
    if (!app_parse_u64(size_word, &size_kib) || size_kib == 0 || size_kib * kib > max_bytes ||
        (runs_word != nullptr && (!app_parse_u64(runs_word, &runs) || runs == 0 || runs > max_runs))) {
        api->kprintf(T::usage, max_bytes / kib, max_runs);
        return false;
    }
    bytes = size_kib * kib;
    return true;
}

template <typename T> void report(const tsapp_api* api, const char* where, uint64_t bytes,
                                  uint64_t runs, uint64_t* writes, uint64_t* reads)
{
    const uint64_t w = median(writes, runs);
    const uint64_t r = median(reads, runs);
    // Under one microsecond the rate is only known to exceed that rate.
    const uint64_t wc = app_rate_centi_mbs_us(bytes, w == 0 ? 1 : w);
    const uint64_t rc = app_rate_centi_mbs_us(bytes, r == 0 ? 1 : r);
    api->kprintf(T::bench_result, where, bytes / kib, runs, w == 0 ? ">" : "", wc / 100, wc % 100,
                 r == 0 ? ">" : "", rc / 100, rc % 100, app_us_to_ticks(w), app_us_to_ticks(r));
}

// With `dev_name`, that device is mounted first (it stays the current volume).
template <typename T> int benchmark(const tsapp_api* api, const char* size_word, const char* runs_word,
                                    const char* dev_name)
{
    uint64_t bytes = 0;
    uint64_t runs = 0;
    if (!parse_size_runs<T>(api, size_word, runs_word, bytes, runs))
        return exit_usage;
    if (dev_name != nullptr) {
        block_device* dev = api->block_find(dev_name);
        if (dev == nullptr || api->mount(dev) != 0) {
            api->kprintf(T::mount_failed, dev_name);
            return exit_failed;
        }
    }
    uint64_t writes[max_runs];
    uint64_t reads[max_runs];
    char path[32];
    file_name(path, "fbench", 0);
    for (uint64_t i = 0; i < runs; ++i) {
        timing t{};
        if (round_trip<T>(api, path, bytes, static_cast<unsigned>(i + 7), t) != 0)
            return exit_failed;
        if (remove<T>(api, path) != 0)
            return exit_failed;
        writes[i] = t.write_us;
        reads[i] = t.read_us;
        api->kprintf(T::bench_run, i + 1, app_us_to_ticks(t.write_us), app_us_to_ticks(t.read_us));
    }
    report<T>(api, api->fs_type_name(), bytes, runs, writes, reads);
    return 0;
}

// Whole-device transfers in 64 KiB requests from block 0.
template <typename T> int raw_pass(const tsapp_api* api, block_device* dev, uint64_t bytes,
                                   bool write)
{
    const uint64_t blocks = bytes / dev->block_size;
    for (uint64_t lba = 0; lba < blocks; lba += raw_chunk_blocks) {
        const uint64_t left = blocks - lba;
        const auto count = static_cast<uint32_t>(left < raw_chunk_blocks ? left : raw_chunk_blocks);
        uint8_t* at = s_buf + lba * dev->block_size;
        const int r = write ? api->block_write(dev, lba, count, at) : api->block_read(dev, lba, count, at);
        if (r != 0) {
            api->kprintf(T::raw_failed, dev->name, lba, r);
            return exit_failed;
        }
    }
    return 0;
}

template <typename T> int raw_benchmark(const tsapp_api* api, const char* dev_name,
                                        const char* size_word, const char* runs_word)
{
    uint64_t bytes = 0;
    uint64_t runs = 0;
    if (!parse_size_runs<T>(api, size_word, runs_word, bytes, runs))
        return exit_usage;
    block_device* dev = api->block_find(dev_name);
    if (dev == nullptr || dev->block_size == 0 || bytes % dev->block_size != 0 ||
        bytes / dev->block_size > dev->block_count) {
        api->kprintf(T::raw_no_device, dev_name);
        return exit_usage;
    }
    uint64_t writes[max_runs];
    uint64_t reads[max_runs];
    for (uint64_t i = 0; i < runs; ++i) {
        const auto seed = static_cast<unsigned>(i + 11);
        fill(bytes, seed);
        uint64_t start = api->time_us();
        if (raw_pass<T>(api, dev, bytes, true) != 0)
            return exit_failed;
        writes[i] = api->time_us() - start;
        scramble(bytes);
        start = api->time_us();
        if (raw_pass<T>(api, dev, bytes, false) != 0)
            return exit_failed;
        reads[i] = api->time_us() - start;
        const size_t bad = first_mismatch(bytes, seed);
        if (bad != bytes) {
            api->kprintf(T::mismatch, dev->name, static_cast<unsigned>(bad), s_buf[bad],
                         pattern(bad, seed));
            return exit_failed;
        }
        api->kprintf(T::bench_run, i + 1, app_us_to_ticks(writes[i]), app_us_to_ticks(reads[i]));
    }
    report<T>(api, dev->name, bytes, runs, writes, reads);
    return 0;
}

template <typename T> int run(const tsapp_api* api, int argc, char** argv)
{
    if (api == nullptr || api->print == nullptr || api->kprintf == nullptr)
        return -1;
    if (argc < 2)
        return functional<T>(api);
    if (app_streq(argv[1], "raw")) {
        if (argc < 4) {
            api->kprintf(T::usage, max_bytes / kib, max_runs);
            return exit_usage;
        }
        return raw_benchmark<T>(api, argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
    }
    return benchmark<T>(api, argv[1], argc > 2 ? argv[2] : nullptr, argc > 3 ? argv[3] : nullptr);
}

} // namespace filetest
