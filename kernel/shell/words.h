// Cutting a command line into words in place, and matching a word against a
// command's names. Words are separated by blanks (0x20 only); the eighth
// word is never cut and keeps the rest of the line, blanks included.
#pragma once

constexpr unsigned max_words = 8;

// Overwrites the separating blanks with NULs and points argv at the words;
// returns their count (0 for an empty or all-blank line).
int split_words(char* text, char* (&argv)[max_words]);

// True when `word` equals `a`, `b` or `c` byte for byte; null names are
// skipped, a null word matches nothing.
bool is(const char* word, const char* a, const char* b, const char* c);
