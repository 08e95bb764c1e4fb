// The shell's word splitter and name matcher.
#include "kernel/shell/words.h"

#include "kernel/string.h"

namespace {

constexpr char blank = ' ';

bool same(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

} // namespace

int split_words(char* text, char* (&argv)[max_words])
{
    int argc = 0;
    if (text == nullptr)
        return 0;
    char* p = text;
    while (*p) {
        while (*p == blank)
            *p++ = 0;
        if (*p == 0)
            break;
        argv[argc++] = p;
        if (argc == int(max_words))
            break;  // the last word keeps the rest of the line
        while (*p && *p != blank)
            ++p;
    }
    for (int i = argc; i < int(max_words); ++i)
        argv[i] = nullptr;
    return argc;
}

bool is(const char* word, const char* a, const char* b, const char* c)
{
    return same(word, a) || same(word, b) || same(word, c);
}
