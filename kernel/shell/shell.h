// The command shell on the boot processor's initial task: greeting, prompt,
// line editing and the command interpreter. shell_run never returns; the
// others exist for the desktop terminal and for tests.
#pragma once

[[noreturn]] void shell_run();

// Feeds one key code (not 0) to the shell's line editor; a finished line is
// run and the prompt printed again.
void shell_key(int key);

// Runs one line of text (cut in place into words).
void shell_execute(char* text);
