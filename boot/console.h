// Text on the firmware console (ConOut) while boot services last: ASCII
// strings, numbers and status names, plus the one-line failure report with
// its pause. Must not be used after ExitBootServices.
#pragma once

#include <stdint.h>

#include "boot/efi.h"

// Remembers the firmware's console and stall service; call first.
void console_init(efi::system_table* st);

// Prints ASCII text; "\n" becomes CR LF.
void console_print(const char* text);
void console_print_hex(uint64_t value);
void console_print_dec(uint64_t value);

// The firmware's usual name for a status ("Not Found"), or "status 0x..".
const char* console_status_name(efi::status s);

// Prints "Tavrel loader: <what> <detail> (<status name>)" (no detail when
// null), waits long enough for a person to read it and returns `s` for
// handing back to the firmware.
efi::status console_fail(const char* what, efi::status s, const char* detail = nullptr);

// Prints "Tavrel loader: warning: <what>" and carries on.
void console_warn(const char* what);
