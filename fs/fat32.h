// FAT32: mount, read path, write path and format, through one block_device.
// Every change is written through to the device at once.
#pragma once

#include "fs/vfs.h"

int fat32_mount(block_device* dev);
int fat32_format(block_device* dev, const char* label);
const char* fat32_pwd();
int fat32_cd(const char* path);
int fat32_ls(const char* path, fs_ls_fn cb);
int fat32_read_file(const char* path, void* buf, size_t max_len, size_t* out_len);
int fat32_write_file(const char* path, const void* data, size_t len);
int fat32_unlink(const char* path);
int fat32_mkdir(const char* path);
