// Running an application: load it, save the context an exit comes back to,
// call its entry with the table, and take it out of the window again. The
// exit code travels beside the jump rather than inside its value, so every
// int (0 and 65536 included) comes back unchanged.
#include "kernel/format.h"
#include "kernel/tsapp/jump.h"
#include "kernel/tsapp/load.h"
#include "kernel/tsapp/tsapp.h"

// The loader's state: one application at a time.
bool g_app_running;
tsapp_jmp_buf g_app_jmp;

namespace {

// The code given to tsapp_exit, read after the jump lands.
volatile int s_exit_code;

// Any non-zero value: the jump only has to tell an exit from the first return.
constexpr int exit_jump_value = 1;

} // namespace

bool tsapp_running() { return g_app_running; }

int tsapp_run(const char* path, int argc, char** argv)
{
    if (path == nullptr || path[0] == '\0')
        return -1;
    if (g_app_running) {
        kprintf("tsapp: an application is already running\n");
        return -1;
    }
    tsapp_loaded app{};
    if (tsapp_load(path, app) != 0)
        return -1;

    int code;
    s_exit_code = 0;
    g_app_running = true;
    if (tsapp_setjmp(g_app_jmp) == 0)
        code = app.entry(&g_tsapp_api, argc, argv);
    else
        code = s_exit_code;
    g_app_running = false;
    tsapp_unload(app);
    return code;
}

void tsapp_exit(int code)
{
    if (!g_app_running)
        return;
    g_app_running = false;
    s_exit_code = code;
    tsapp_longjmp(g_app_jmp, exit_jump_value);
}
