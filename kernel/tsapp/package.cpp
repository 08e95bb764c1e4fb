// The package manager over plain HTTP: the repository's index is shown as
// served, a package is stored byte for byte under the root of the current
// volume, and running one is the loader's job. A name whose URL or disk
// path would not fit its buffer is refused rather than cut short, so a
// package is never fetched or stored under a different name; a download
// that is not an application image is refused before anything is written,
// so a good installed file is never replaced by a bad one.
#include "kernel/tsapp/package.h"

#include <stdint.h>

#include "fs/vfs.h"
#include "kernel/console.h"
#include "kernel/format.h"
#include "kernel/net/net.h"
#include "kernel/net/repo_host.h"
#include "kernel/string.h"
#include "kernel/tsapp/tsapp.h"

namespace {

constexpr size_t index_capacity = 16384;
constexpr size_t index_request = index_capacity - 1;  // room for the terminating NUL
constexpr size_t package_max = 131071;  // bytes of one package
// The download buffer also holds the answer's header and any chunk framing,
// so the limit on the package itself is exactly package_max.
constexpr size_t package_header_room = 8192;
constexpr size_t package_capacity = package_max + 1 + package_header_room;
constexpr size_t url_capacity = 256;
constexpr size_t disk_path_capacity = 64;
constexpr size_t status_capacity = 128;
constexpr size_t run_target_capacity = 64;

constexpr char extension[] = ".tsapp";
constexpr char index_path[] = "/repo/INDEX.txt";

uint8_t s_index[index_capacity];
uint8_t s_package[package_capacity];

// The two forms the loader runs: an ELF file, or the raw form's "TSAPP01".
constexpr uint8_t elf_magic[4] = {0x7f, 'E', 'L', 'F'};
constexpr uint8_t raw_magic[8] = {0x31, 0x30, 0x50, 0x50, 0x41, 0x53, 0x54, 0x00};

bool starts_with(const uint8_t* data, size_t len, const uint8_t* magic, size_t n)
{
    return len >= n && memcmp(data, magic, n) == 0;
}

bool is_application_image(const uint8_t* data, size_t len)
{
    return starts_with(data, len, elf_magic, sizeof elf_magic) ||
           starts_with(data, len, raw_magic, sizeof raw_magic);
}

bool has_extension(const char* name) { return strstr(name, extension) != nullptr; }

const char* suffix_for(const char* name) { return has_extension(name) ? "" : extension; }

// The texts one after another in buf; false (and an empty buf) when they
// would not fit whole.
template <size_t N, typename... S> bool join(char (&buf)[N], const S*... parts)
{
    size_t total = 0;
    ((total += strlen(parts)), ...);
    buf[0] = '\0';
    if (total >= N)
        return false;
    (strcat(buf, parts), ...);
    return true;
}

bool package_url(char (&url)[url_capacity], const char* name)
{
    return join(url, "http://", tsapp_repo_host, "/repo/", name, suffix_for(name));
}

bool disk_path(char (&path)[disk_path_capacity], const char* name)
{
    return join(path, "/", name, suffix_for(name));
}

void index_url(char (&url)[url_capacity])
{
    snprintf(url, sizeof(url), "http://%s%s", tsapp_repo_host, index_path);
}

void print_help()
{
    print("Tavrel Application Manager (tsapp)\n");
    print("Repository: ");
    print("http://");
    print(tsapp_repo_host);
    print("/repo");
    print("\n");
    print("Usage:\n"
          "  tsapp install <name>   download and install .tsapp package to disk\n"
          "  tsapp list             list available packages in repository\n"
          "  tsapp run <name>       run an installed .tsapp package\n"
          "  tsapp help             show this help text\n");
}

void list_packages()
{
    char url[url_capacity];
    index_url(url);
    print("Connecting to ");
    print(url);
    print(" ...\n");
    size_t received = 0;
    const int r = net_http_get(url, s_index, index_request, &received);
    if (r != 0) {
        kprintf("tsapp: failed to fetch repository index (error %d)\n", r);
        return;
    }
    s_index[received < index_request ? received : index_request] = 0;
    print("\nAvailable Packages in Repository:\n");
    print(reinterpret_cast<const char*>(s_index));
    print("\nUse 'tsapp install <name>' to download and install.\n");
}

void install_package(int argc, char** argv)
{
    if (argc < 3) {
        print("Usage: tsapp install <package_name>\n");
        return;
    }
    const char* name = argv[2];
    char url[url_capacity];
    char path[disk_path_capacity];
    if (package_url(url, name) && disk_path(path, name))
        kprintf("Downloading %s ...\n", url);
    char status[status_capacity];
    if (tsapp_package_install(name, status, sizeof(status)) != 0) {
        kprintf("tsapp error: %s\n", status);
        return;
    }
    kprintf("[SUCCESS] %s\nYou can now run it by typing: run %s  or  %s\n", status, path + 1, path + 1);
}

void run_package(int argc, char** argv)
{
    if (argc < 3) {
        print("Usage: tsapp run <package_name>\n");
        return;
    }
    const char* name = argv[2];
    char target[run_target_capacity];
    if (!join(target, name, suffix_for(name))) {
        kprintf("tsapp: package name too long: %s\n", name);
        return;
    }
    size_t size = 0;
    if (fs_read_file(target, nullptr, 0, &size) != 0) {
        kprintf("tsapp: '%s' not found on disk. Try 'tsapp install %s'\n", target, name);
        return;
    }
    tsapp_run(target, argc - 2, argv + 2);
}

} // namespace

int tsapp_package_install(const char* pkg_name, char* status_buf, size_t status_max)
{
    char scratch[1];
    if (status_buf == nullptr || status_max == 0) {
        status_buf = scratch;
        status_max = sizeof(scratch);
    }
    if (pkg_name == nullptr || pkg_name[0] == '\0') {
        snprintf(status_buf, status_max, "tsapp: package name required");
        return -1;
    }
    char url[url_capacity];
    char path[disk_path_capacity];
    if (!package_url(url, pkg_name) || !disk_path(path, pkg_name)) {
        snprintf(status_buf, status_max, "tsapp: package name too long");
        return -1;
    }
    size_t received = 0;
    const int r = net_http_fetch(url, s_package, sizeof(s_package), package_max, &received);
    if (r != 0 || received == 0) {
        snprintf(status_buf, status_max, "Download failed from %s (network code %d)", url, r);
        return -1;
    }
    if (!is_application_image(s_package, received)) {
        snprintf(status_buf, status_max, "%s is not an application image (ELF or TSAPP01); nothing stored",
                 url);
        return -1;
    }
    if (fs_write_file(path, s_package, received) != 0) {
        snprintf(status_buf, status_max, "Disk write failed for '%s'", path);
        return -2;
    }
    snprintf(status_buf, status_max, "Installed '%s' (%u bytes)", path, static_cast<unsigned>(received));
    return 0;
}

void tsapp_cmd(int argc, char** argv)
{
    const char* action = argc >= 2 ? argv[1] : nullptr;
    if (action == nullptr || strcmp(action, "help") == 0 || strcmp(action, "-h") == 0 ||
        strcmp(action, "--help") == 0) {
        print_help();
    } else if (strcmp(action, "list") == 0 || strcmp(action, "update") == 0) {
        list_packages();
    } else if (strcmp(action, "install") == 0) {
        install_package(argc, argv);
    } else if (strcmp(action, "run") == 0) {
        run_package(argc, argv);
    } else {
        kprintf("tsapp: unknown action '%s' (type 'tsapp help' or 'tsapp install %s')\n", action,
                action);
    }
}
