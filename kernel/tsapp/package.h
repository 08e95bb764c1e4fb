// The package manager: the shell's tsapp/pkg command (list the repository's
// index, install a package, run an installed one) and the download-and-store
// step the desktop terminal shares. Static buffers and the network's one TCP
// session: kernel thread only, never two at once.
#pragma once

#include <stddef.h>

// The command handler; argv[1] is the action, argv[2] the package name.
void tsapp_cmd(int argc, char** argv);

// Downloads package `pkg_name` ("hello" or "hello.tsapp") from the repository
// and stores it as /NAME.tsapp on the current volume. 0 on success, -1 for a
// missing or unusable name, a failed download or a body that is not an
// application image (nothing is written then), -2 for a failed disk write.
// A one-line message (no newline) goes to status_buf when it is given.
int tsapp_package_install(const char* pkg_name, char* status_buf, size_t status_max);
