// hello: the system-call and runtime API test. Walks the operation table
// and the supervisor calls, prints what each returned, and exits through
// the table with the number of unexpected results (0 when all is well).
#include "apps/hello/hello_main.h"

namespace {

// Provides the English texts for the API tour and starts it: tsapp_main passes this struct as a
// type to hello::run, whose steps pick the strings by member name. Formats and arguments meet only
// in the kprintf calls there, so a conversion changed here needs the same change at its call, and
// in each other text type given to run.
struct english {
    static constexpr const char* greeting = "Hello from a Tavrel application!\n";
    static constexpr const char* args = "argc=%d\n";
    static constexpr const char* arg = "  argv[%d] = '%s'\n";
    static constexpr const char* table_heading = "-- operation table --\n";
    // These two end a result line, so they carry the newline that formats such as write and read
    // leave out.
    static constexpr const char* ok = " - ok\n";
    static constexpr const char* unexpected = " - UNEXPECTED\n";
    static constexpr const char* fs_name = "fs_type_name: %s\n";
    static constexpr const char* write = "write_file %s: %d";
    static constexpr const char* size_query = "read_file size query: %d, size %u";
    static constexpr const char* read = "read_file: %d, %u bytes read back";
    static constexpr const char* listing = "ls /: %d, %u entries";
    static constexpr const char* mkdir = "mkdir %s: %d";
    static constexpr const char* unlink = "unlink %s: %d";
    static constexpr const char* gone = "read_file after unlink: %d";
    static constexpr const char* ticks = "ticks: %lu\n";
    static constexpr const char* slept = "sleep %lu: %lu ticks passed";
    static constexpr const char* slept_us = "time_us: %lu microseconds passed";
    static constexpr const char* yielded = "yield: returned\n";
    static constexpr const char* key = "getchar: %d\n";
    static constexpr const char* devices = "block_count: %u\n";
    // The closing %s is filled with found or not_found, depending on whether a lookup by name
    // returns the same device pointer.
    static constexpr const char* device = "  block_get %u: %s, %lu blocks of %u bytes, block_find: %s\n";
    static constexpr const char* found = "found";
    static constexpr const char* not_found = "not found";
    static constexpr const char* none = "none";
    static constexpr const char* no_device = "block_find nonexistent: %s\n";
    static constexpr const char* null_read = "block_read, block_write null device: %d, %d";
    static constexpr const char* sector = "block_read %s block 0: %d, last bytes %x %x";
    static constexpr const char* net = "net_info: %s\n";
    static constexpr const char* resolve = "net_resolve 127.0.0.1: %d, %u.%u.%u.%u";
    static constexpr const char* svc_heading = "-- supervisor calls --\n";
    // Goes whole through the supervisor print call and not through kprintf, so it is plain text
    // with its own newline.
    static constexpr const char* svc_line = "svc print: this line came through call 1\n";
    static constexpr const char* svc_print = "svc print: %ld";
    static constexpr const char* svc_ticks = "svc ticks: %lu";
    static constexpr const char* svc_files = "svc write_file: %ld, read_file: %ld (%u bytes), unlink: %ld";
    static constexpr const char* svc_dirs = "svc mkdir: %ld, unlink: %ld";
    static constexpr const char* svc_tasks = "svc sleep: %ld, yield: %ld, getchar: %ld";
    // The 11 is fixed text and has to match the number that supervisor_calls passes to svc_call.
    static constexpr const char* svc_unknown = "svc 11 (unknown): %ld";
    static constexpr const char* failed = "hello: %d unexpected results\n";
    static constexpr const char* passed = "hello: all checks passed\n";
};

} // namespace

extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv)
{
    // A failed tour returns its count of failed checks, and a table without print or kprintf gives
    // -1; a clean tour leaves through api->exit(0) inside run.
    return hello::run<english>(api, argc, argv);
}
