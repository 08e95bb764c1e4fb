// The console's print for the host tools: the filesystem's own messages
// ("ZuzoviVA: ...") are kept, not shown, so they never mix with a file sent
// to stdout; a tool shows them when an operation fails.
#include "tools/zv/host_print.h"

#include <stdio.h>

#include <string>

namespace {
std::string s_kept;
}

void print(const char* s) { s_kept += s ? s : ""; }

void host_print_flush(FILE* to)
{
    fputs(s_kept.c_str(), to);
    s_kept.clear();
}

void host_print_discard() { s_kept.clear(); }
