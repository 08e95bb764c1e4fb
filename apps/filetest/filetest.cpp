// filetest: multi-cluster file I/O test and disk benchmark on the current
// filesystem. "filetest" checks files of several sizes byte by byte;
// "filetest KIB [RUNS [DEV]]" times writing and reading KIB KiB (on DEV,
// which it mounts, when given); "filetest raw DEV KIB [RUNS]" times the
// block device DEV itself and overwrites it.
#include "apps/filetest/filetest_main.h"

namespace {

struct english {
    static constexpr const char* banner = "filetest: multi-cluster file I/O on %s, %u files\n";
    static constexpr const char* file_ok = "  %s: %u bytes written, read back and verified (%lu + %lu ticks)\n";
    static constexpr const char* replaced = "  %s: replaced by a shorter file, verified\n";
    static constexpr const char* removed = "  all test files removed\n";
    static constexpr const char* word_write = "write";
    static constexpr const char* word_read = "read";
    static constexpr const char* rate = "  %s: %lu bytes in %lu ticks = %lu.%02lu MB/s\n";
    static constexpr const char* rate_unseen = "  %s: %lu bytes in under one tick\n";
    static constexpr const char* passed = "filetest: PASS\n";
    static constexpr const char* write_failed = "filetest: write of %s (%u bytes) failed: %d\n";
    static constexpr const char* size_wrong = "filetest: %s: size query %d gave %u bytes, wrote %u\n";
    static constexpr const char* read_failed = "filetest: read of %s failed: %d, %u bytes of %u\n";
    static constexpr const char* mismatch = "filetest: %s: byte %u is %x, expected %x\n";
    static constexpr const char* unlink_failed = "filetest: %s was not removed (%d)\n";
    static constexpr const char* usage = "Usage: filetest [KIB [RUNS [DEV]]] | filetest raw DEV KIB [RUNS]   (KIB 1..%lu, RUNS 1..%lu)\n";
    static constexpr const char* bench_run = "  run %lu: write %lu ticks, read %lu ticks\n";
    static constexpr const char* bench_result = "filetest: %s %lu KiB x %lu: write %s%lu.%02lu MB/s, read %s%lu.%02lu MB/s (median %lu / %lu ticks)\n";
    static constexpr const char* raw_failed = "filetest: %s: transfer at block %lu failed: %d\n";
    static constexpr const char* raw_no_device = "filetest: no device '%s' large enough with whole blocks\n";
    static constexpr const char* mount_failed = "filetest: cannot mount %s\n";
};

} // namespace

extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv)
{
    return filetest::run<english>(api, argc, argv);
}
