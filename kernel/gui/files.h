// The file manager window's own operations beside the desktop's hooks in
// apps.h: the listing callback, the kind of a name, and read access to the
// listing and the preview for tests.
#pragma once

#include <stdint.h>

#include "fs/vfs.h"

constexpr int files_max = 16;          // entries the listing keeps
constexpr int files_name_size = 36;    // 35 bytes of a name and a NUL
constexpr int files_preview_size = 256;

struct files_entry {
    char name[files_name_size];
    uint32_t size;
    bool is_dir;
};

// Handed to fs_ls by files_refresh: stores one entry while there is room.
void fs_list_callback(const fs_dirent* entry);

// The type column for a name ("UEFI Boot", "ELF Binary", "DeviceTree",
// "TS App", "Config" or "Document").
const char* files_kind(const char* name);

int files_count();
const files_entry* files_get(int i);
int files_selected();
const char* files_preview();
// True when the last refresh found a mounted volume.
bool files_mounted();
