// template: the smallest useful application, to copy when starting a new
// one. Copy this folder to apps/NAME/, rename the file, and in its
// CMakeLists.txt write: tavrel_app(NAME NAME.cpp DESCRIPTION "what it does")
// The build then ships it in the live image and the package repository.
#include "apps/sdk/app.h"

extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv)
{
    api->kprintf("Hello from %s with %d argument(s)\n", argv[0], argc - 1);
    for (int i = 1; i < argc; ++i)
        api->kprintf("  %d: %s\n", i, argv[i]);
    return 0;
}
