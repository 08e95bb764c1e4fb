// The application loader's public face: run an application file with the
// operation table, end it from inside, and the table itself. One
// application at a time, on the calling task's stack, at the kernel's own
// privilege; never call tsapp_run from an interrupt handler or from inside
// a running application.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "apps/sdk/tsapp.h"
#include "kernel/block.h"

// Loads and runs the application in the file `path`: its exit code, or -1
// when it could not be started (after printing why).
int tsapp_run(const char* path, int argc, char** argv);

// Inside an application: ends it, and tsapp_run returns `code`. Outside
// one: does nothing and returns.
void tsapp_exit(int code);

// True between an application's start and its end.
bool tsapp_running();

// The table's block slots: -1 for a null device or one without the
// operation, otherwise the device's own result.
int tsapp_block_read(block_device* dev, uint64_t lba, uint32_t count, void* buf);
int tsapp_block_write(block_device* dev, uint64_t lba, uint32_t count, const void* buf);

// The one table every application receives.
extern const tsapp_api g_tsapp_api;
