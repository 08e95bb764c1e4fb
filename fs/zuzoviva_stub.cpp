// Placeholder for ZuzoviVA until its implementation lands: every operation
// fails cleanly, so the filesystem switch links and treats volumes as FAT32.
#include "fs/zuzoviva.h"

int zuzoviva_mount(block_device*) { return -1; }
int zuzoviva_format(block_device*, const char*) { return -1; }
const char* zuzoviva_pwd() { return "/"; }
int zuzoviva_cd(const char*) { return -1; }
int zuzoviva_ls(const char*, fs_ls_fn) { return -1; }
int zuzoviva_read_file(const char*, void*, size_t, size_t*) { return -1; }
int zuzoviva_write_file(const char*, const void*, size_t) { return -1; }
int zuzoviva_unlink(const char*) { return -1; }
int zuzoviva_mkdir(const char*) { return -1; }
