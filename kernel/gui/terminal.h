// The terminal window's own operations beside the desktop's hooks in
// apps.h: running one command, the processor summary the system monitor
// shares, and read access to the scroll-back and the input line.
#pragma once

#include <stddef.h>

constexpr int term_line_count = 15;      // lines of scroll-back; the last is the newest
constexpr int term_line_size = 240;      // bytes a stored line may take, NUL included
constexpr int term_line_chars = 59;      // characters a stored line keeps
constexpr int term_input_chars = 53;     // characters the input line takes
constexpr int term_input_bytes = 238;    // bytes the input line takes

// Runs one command typed into the terminal (called on Enter).
void term_execute(const char* cmd);

// "Arm AArch64 (part d08), 4 cores online", from MIDR_EL1 and the online count.
void cpu_summary(char* buf, size_t cap);

// Line i of the scroll-back (0 oldest, 14 newest), and the input typed so far.
const char* term_line(int i);
const char* term_input();
