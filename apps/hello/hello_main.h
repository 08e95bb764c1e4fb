// The body of hello and its Turkish twin merhaba: a tour of the operation
// table and of the supervisor calls that prints what each one returned and
// ends through the table's exit. The words come from a text type T with
// static constexpr members (so the program needs no pointer table and also
// builds in the raw form). Include from one application source only.
#pragma once

#include "apps/sdk/app.h"

namespace hello {

// Exercises files, time, block devices and name lookup through the operation table, then repeats
// part of that through supervisor calls. run builds one tour and passes it by reference through
// the steps, which print a result and let check judge it, so a failure is counted and the later
// steps still run. The file steps share these probe names and remove what they create, which lets
// the supervisor part start again from a clean root. An existing file of the probe name is
// overwritten and deleted.
constexpr char probe_file[] = "/hello_probe.txt";
constexpr char probe_dir[] = "/hello_probe_dir";
constexpr char probe_text[] = "Tavrel application file probe\n";
// Leaves out the terminating zero: the array has 31 bytes, and 30 are written and expected back.
constexpr size_t probe_len = sizeof(probe_text) - 1;
constexpr uint64_t sleep_ticks = 3;
constexpr unsigned max_listed = 8;

// A tour fails softly: every step prints its result, and the count of
// unexpected ones becomes the exit code.
struct tour {
    const tsapp_api* api;
    int failures;
};

// The ls callback receives only the entry and no context pointer, so the count has to live outside
// the function.
inline unsigned s_listed;

inline void count_entry(const fs_dirent* entry)
{
    (void)entry;
    ++s_listed;
}

inline bool same_bytes(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Finishes the line the caller has just printed, so it must follow a kprintf whose format has no
// newline. It is the one place that raises failures.
template <typename T> void check(tour& t, bool good)
{
    t.api->print(good ? T::ok : T::unexpected);
    if (!good)
        ++t.failures;
}

template <typename T> void table_files(tour& t)
{
    const tsapp_api* api = t.api;
    api->kprintf(T::fs_name, api->fs_type_name ? api->fs_type_name() : "-");

    int r = api->write_file(probe_file, probe_text, probe_len);
    api->kprintf(T::write, probe_file, r);
    check<T>(t, r == 0);

    size_t size = 0;
    // A null buffer of size 0 asks for the length alone.
    r = api->read_file(probe_file, nullptr, 0, &size);
    api->kprintf(T::size_query, r, static_cast<unsigned>(size));
    check<T>(t, r == 0 && size == probe_len);

    static char back[64];
    size_t got = 0;
    r = api->read_file(probe_file, back, sizeof(back), &got);
    api->kprintf(T::read, r, static_cast<unsigned>(got));
    // The length is tested before the bytes, so a short read fails without a comparison.
    check<T>(t, r == 0 && got == probe_len && same_bytes(back, probe_text, probe_len));

    // count_entry only adds, so the counter is cleared before each listing. The probe file is
    // still in the root at this point, so an empty listing counts as a failure.
    s_listed = 0;
    r = api->ls("/", count_entry);
    api->kprintf(T::listing, r, s_listed);
    check<T>(t, r == 0 && s_listed > 0);

    r = api->mkdir(probe_dir);
    api->kprintf(T::mkdir, probe_dir, r);
    check<T>(t, r == 0);
    // The directory is removed with the same unlink call as a file, while it is still empty.
    r = api->unlink(probe_dir);
    api->kprintf(T::unlink, probe_dir, r);
    check<T>(t, r == 0);
    r = api->unlink(probe_file);
    api->kprintf(T::unlink, probe_file, r);
    check<T>(t, r == 0);
    r = api->read_file(probe_file, nullptr, 0, &size);
    api->kprintf(T::gone, r);
    // The sense is reversed here: the query has to fail, because the file was just removed.
    check<T>(t, r != 0);
}

template <typename T> void table_time(tour& t)
{
    const tsapp_api* api = t.api;
    const uint64_t before = api->ticks();
    const uint64_t before_us = api->time_us();
    api->kprintf(T::ticks, before);
    api->sleep(sleep_ticks);
    const uint64_t slept = api->ticks() - before;
    const uint64_t slept_us = api->time_us() - before_us;
    api->kprintf(T::slept, sleep_ticks, slept);
    check<T>(t, slept >= sleep_ticks);
    // The fine clock saw at least the whole ticks in between.
    api->kprintf(T::slept_us, slept_us);
    // Three ticks may begin late in a running tick and so cover little more than two full periods;
    // the limit is therefore (3 - 1) * app_us_per_tick. A start reading of 0 also fails.
    check<T>(t, before_us != 0 && slept_us >= (sleep_ticks - 1) * app_us_per_tick);
    api->yield();
    api->print(T::yielded);
    // The key depends on the user, so the value is shown and not checked.
    api->kprintf(T::key, api->getchar());
}

template <typename T> void table_devices(tour& t)
{
    const tsapp_api* api = t.api;
    const size_t count = api->block_count();
    api->kprintf(T::devices, static_cast<unsigned>(count));
    // The full count is printed above, but at most 8 devices are listed: with 10, indexes 0 to 7
    // appear.
    for (size_t i = 0; i < count && i < max_listed; ++i) {
        block_device* dev = api->block_get(i);
        if (dev == nullptr)
            continue;
        api->kprintf(T::device, static_cast<unsigned>(i), dev->name, dev->block_count,
                     dev->block_size, api->block_find(dev->name) == dev ? T::found : T::not_found);
    }
    api->kprintf(T::no_device, api->block_find("nonexistent") == nullptr ? T::none : T::found);
    // The null device must be refused with exactly -1 in both directions; another error code
    // counts as unexpected.
    const int null_read = api->block_read(nullptr, 0, 1, nullptr);
    const int null_write = api->block_write(nullptr, 0, 1, nullptr);
    api->kprintf(T::null_read, null_read, null_write);
    check<T>(t, null_read == -1 && null_write == -1);
    if (count > 0) {
        block_device* dev = api->block_get(0);
        static uint8_t sector[4096];
        // One whole block is read, so a device whose blocks exceed the 4096-byte buffer is
        // skipped.
        if (dev != nullptr && dev->block_size <= sizeof(sector)) {
            const int r = api->block_read(dev, 0, 1, sector);
            api->kprintf(T::sector, dev->name, r, sector[510], sector[511]);
            check<T>(t, r == 0);
        }
    }
}

template <typename T> void table_network(tour& t)
{
    const tsapp_api* api = t.api;
    api->kprintf(T::net, api->net_info() != nullptr ? T::found : T::none);
    uint32_t ip = 0;
    const int r = api->net_resolve("127.0.0.1", &ip);
    api->kprintf(T::resolve, r, ip & 0xff, (ip >> 8) & 0xff, (ip >> 16) & 0xff, ip >> 24);
    // The first octet sits in the lowest byte: 0x0100007f splits into 0x7f, 0, 0 and 1, printed as
    // 127.0.0.1.
    check<T>(t, r == 0 && ip == 0x0100007f);
}

template <typename T> void supervisor_calls(tour& t)
{
    const uint64_t r_print = svc_call(tsapp_svc::print, svc_arg(T::svc_line));
    t.api->kprintf(T::svc_print, static_cast<int64_t>(r_print));
    check<T>(t, r_print == 0);

    const uint64_t before = t.api->ticks();
    const uint64_t ticks = svc_call(tsapp_svc::ticks);
    const uint64_t after = t.api->ticks();
    t.api->kprintf(T::svc_ticks, ticks);
    // The call is bracketed by two table readings, so both routes must agree on the clock: 100,
    // 100, 101 passes, while 100, 99, 101 does not.
    check<T>(t, before <= ticks && ticks <= after);

    const auto w = static_cast<int64_t>(
        svc_call(tsapp_svc::write_file, svc_arg(probe_file), svc_arg(probe_text), probe_len));
    // A separate buffer from the one in table_files, so bytes left by that earlier read cannot
    // make this comparison pass.
    static char back[64];
    size_t got = 0;
    const auto rd = static_cast<int64_t>(svc_call(tsapp_svc::read_file, svc_arg(probe_file),
                                                  svc_arg(back), sizeof(back), svc_arg(&got)));
    const auto u = static_cast<int64_t>(svc_call(tsapp_svc::unlink, svc_arg(probe_file)));
    t.api->kprintf(T::svc_files, w, rd, static_cast<unsigned>(got), u);
    check<T>(t, w == 0 && rd == 0 && got == probe_len && u == 0 &&
                    same_bytes(back, probe_text, probe_len));

    const auto md = static_cast<int64_t>(svc_call(tsapp_svc::mkdir, svc_arg(probe_dir)));
    const auto rm = static_cast<int64_t>(svc_call(tsapp_svc::unlink, svc_arg(probe_dir)));
    t.api->kprintf(T::svc_dirs, md, rm);
    check<T>(t, md == 0 && rm == 0);

    const auto sl = static_cast<int64_t>(svc_call(tsapp_svc::sleep, 1));
    const auto y = static_cast<int64_t>(svc_call(tsapp_svc::yield));
    const auto key = static_cast<int64_t>(svc_call(tsapp_svc::getchar));
    t.api->kprintf(T::svc_tasks, sl, y, key);
    check<T>(t, sl == 0 && y == 0);

    // The raw result is unsigned, and the cast turns all bits set into -1, the answer required for
    // an unknown call number.
    const auto unknown = static_cast<int64_t>(svc_call(11));
    t.api->kprintf(T::svc_unknown, unknown);
    check<T>(t, unknown == -1);
}

template <typename T> int run(const tsapp_api* api, int argc, char** argv)
{
    // Each message needs one of these two entries, so without them nothing could be reported.
    if (api == nullptr || api->print == nullptr || api->kprintf == nullptr)
        return -1;
    api->print(T::greeting);
    api->kprintf(T::args, argc);
    for (int i = 0; i < argc; ++i)
        api->kprintf(T::arg, i, argv[i]);

    tour t{api, 0};
    api->print(T::table_heading);
    table_files<T>(t);
    table_time<T>(t);
    table_devices<T>(t);
    table_network<T>(t);
    api->print(T::svc_heading);
    supervisor_calls<T>(t);

    if (t.failures != 0) {
        api->kprintf(T::failed, t.failures);
        return t.failures;
    }
    api->print(T::passed);
    // Reached only with no failures, so the exit code is 0.
    api->exit(0);
    return 0;  // not reached: exit does not come back
}

} // namespace hello
