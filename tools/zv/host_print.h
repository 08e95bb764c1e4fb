// What the kernel's console print becomes in the host tools: messages are
// collected, then shown or dropped by the tool.
#pragma once

#include <stdio.h>

void print(const char* s);
void host_print_flush(FILE* to);
void host_print_discard();
