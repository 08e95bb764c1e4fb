// The shell's application commands: run/calistir, install/kurulum and
// tsapp/pkg, and the fallback that runs a word naming an application file
// on the current volume (as typed, then with ".tsapp"). A non-zero exit
// code is reported with the name that was run.
#include <stddef.h>

#include "fs/vfs.h"
#include "kernel/console.h"
#include "kernel/format.h"
#include "kernel/shell/commands.h"
#include "kernel/string.h"
#include "kernel/tsapp/package.h"
#include "kernel/tsapp/tsapp.h"

namespace {

constexpr size_t app_name_capacity = 64;
constexpr size_t max_word_for_extension = 56;  // 56 + ".tsapp" + NUL fits 64 bytes
constexpr char extension[] = ".tsapp";

bool file_exists(const char* path)
{
    size_t size = 0;
    return fs_read_file(path, nullptr, 0, &size) == 0;
}

void run_and_report(const char* path, const char* shown, int argc, char** argv)
{
    const int r = tsapp_run(path, argc, argv);
    if (r != 0)
        kprintf("[%s exit code: %d]\n", shown, r);
}

} // namespace

void cmd_run(int argc, char** argv)
{
    if (argc < 2) {
        print("Usage: run <application.tsapp> [args...]\n");
        return;
    }
    run_and_report(argv[1], argv[1], argc - 1, argv + 1);
}

void cmd_install(int argc, char** argv) { run_and_report("install.tsapp", "install", argc, argv); }

void cmd_tsapp(int argc, char** argv) { tsapp_cmd(argc, argv); }

bool app_run_by_name(int argc, char** argv)
{
    const char* word = argv[0];
    if (file_exists(word)) {
        run_and_report(word, word, argc, argv);
        return true;
    }
    const size_t len = strlen(word);
    if (len > max_word_for_extension)
        return false;
    char name[app_name_capacity];
    memcpy(name, word, len);
    memcpy(name + len, extension, sizeof(extension));
    if (!file_exists(name))
        return false;
    run_and_report(name, name, argc, argv);
    return true;
}
