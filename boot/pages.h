// Loader memory taken from the firmware while boot services last: page runs
// of a chosen memory type and zeroed translation-table pages handed out from
// larger chunks. Physical addresses double as pointers (the firmware maps
// memory at its own address); nothing here may be called after ExitBootServices.
#pragma once

#include <stdint.h>

#include "boot/efi.h"

constexpr uint64_t pages_for(uint64_t bytes) { return (bytes + efi::page_size - 1) / efi::page_size; }

void pages_init(efi::boot_services* boot);

// Allocates `count` pages anywhere; with `zero`, they are cleared.
efi::status pages_alloc(uint64_t count, uint32_t memory_type, bool zero, uint64_t* phys);

// One zeroed 4 KiB page of loader data for a translation table, 0 when the
// firmware has none left (fits paging's table_source).
uint64_t pages_table();

// Status of the last failed pages_table call, for the failure line.
efi::status pages_table_status();

// Gives back every run allocated through this module (newest first), for a
// loader that fails and returns to the firmware.
void pages_release_all();
