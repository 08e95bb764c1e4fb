// ZuzoviVA, the system's own inode filesystem: format, mount and the file
// operations, through one block_device. Changes are written through at once.
#pragma once

#include "fs/vfs.h"

// Whether the device carries the ZuzoviVA magic where the superblock lies.
bool zuzoviva_probe(block_device* dev);
int zuzoviva_mount(block_device* dev);
int zuzoviva_format(block_device* dev, const char* label);
const char* zuzoviva_pwd();
int zuzoviva_cd(const char* path);
int zuzoviva_ls(const char* path, fs_ls_fn cb);
int zuzoviva_read_file(const char* path, void* buf, size_t max_len, size_t* out_len);
int zuzoviva_write_file(const char* path, const void* data, size_t len);
int zuzoviva_unlink(const char* path);
int zuzoviva_mkdir(const char* path);
