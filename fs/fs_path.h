// Path text shared by both filesystems: splitting a path into components,
// trimming trailing '/', finding the final name, and keeping the current
// directory's text when `cd` moves up or down. Pure functions on buffers;
// what a component means (lookup, "..") stays with each filesystem.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Characters of a path either filesystem considers; longer ones are refused.
constexpr size_t fs_max_path = 255;

// Length of `path`, or -1 when it is longer than fs_max_path.
inline int64_t fs_path_length(const char* path)
{
    size_t n = 0;
    while (path[n] != 0) {
        if (n >= fs_max_path)
            return -1;
        ++n;
    }
    return int64_t(n);
}

// The length without trailing '/' (a lone "/" stays).
inline size_t fs_path_trim(const char* path, size_t len)
{
    while (len > 1 && path[len - 1] == '/')
        --len;
    return len;
}

// Index of the last '/' among the first `len` characters, or -1.
inline int64_t fs_path_last_slash(const char* path, size_t len)
{
    int64_t slash = -1;
    for (size_t i = 0; i < len; ++i)
        if (path[i] == '/')
            slash = int64_t(i);
    return slash;
}

// The components of the first `len` characters of a path, in order: one
// leading '/' is skipped, a trailing '/' ends the walk, and two '/' in a
// row give an empty component (each filesystem decides what that means).
struct fs_path_components {
    const char* path;
    size_t len;
    size_t pos = 0;

    fs_path_components(const char* p, size_t n) : path(p), len(n)
    {
        if (len > 0 && path[0] == '/')
            pos = 1;
    }
    // The next component as [*start, *start + *n); false at the end.
    bool next(const char** start, size_t* n)
    {
        if (pos >= len)
            return false;
        size_t end = pos;
        while (end < len && path[end] != '/')
            ++end;
        *start = path + pos;
        *n = end - pos;
        pos = end < len ? end + 1 : end;
        return true;
    }
};

inline bool fs_is_dot(const char* s, size_t n) { return n == 1 && s[0] == '.'; }
inline bool fs_is_dotdot(const char* s, size_t n) { return n == 2 && s[0] == '.' && s[1] == '.'; }

// The current directory's text after moving up: cut at the last '/',
// leaving "/" when that is the leading one (and "/" unchanged).
inline void fs_cwd_up(char* text)
{
    char* slash = nullptr;
    for (char* p = text; *p != 0; ++p)
        if (*p == '/')
            slash = p;
    if (slash == nullptr || slash == text) {
        text[0] = '/';
        text[1] = 0;
    } else {
        *slash = 0;
    }
}

// Appends `n` characters of `name` after a '/' (none at the root) when the
// result stays within `limit` characters; false, text unchanged, otherwise.
inline bool fs_cwd_append(char* text, const char* name, size_t n, size_t limit)
{
    size_t len = 0;
    while (text[len] != 0)
        ++len;
    const bool at_root = len == 1 && text[0] == '/';
    const size_t total = len + (at_root ? 0 : 1) + n;
    if (total > limit)
        return false;
    if (!at_root)
        text[len++] = '/';
    for (size_t i = 0; i < n; ++i)
        text[len + i] = name[i];
    text[len + n] = 0;
    return true;
}
