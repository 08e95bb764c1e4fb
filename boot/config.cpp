// Boot-configuration parsing. Lines are handled one at a time inside the
// caller's buffer; every read is bounded by the given length, so a file
// without a final newline or with stray NULs is still safe.
#include "boot/config.h"

namespace {

struct text_span {
    const char* data;
    size_t size;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

text_span trim(text_span s)
{
    while (s.size != 0 && is_space(s.data[0])) {
        ++s.data;
        --s.size;
    }
    while (s.size != 0 && is_space(s.data[s.size - 1]))
        --s.size;
    return s;
}

bool equals_nocase(text_span s, const char* word)
{
    size_t i = 0;
    for (; word[i] != '\0'; ++i)
        if (i >= s.size || lower(s.data[i]) != word[i])
            return false;
    return i == s.size;
}

bool starts_with_nocase(text_span s, const char* prefix, size_t& prefix_size)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i)
        if (i >= s.size || lower(s.data[i]) != prefix[i])
            return false;
    prefix_size = i;
    return true;
}

bool is_kernel_key(text_span key)
{
    return equals_nocase(key, "path") || equals_nocase(key, "kernel_path");
}

// Turns a resource URI into a path on the boot volume, keeping its leading '/'.
config_result strip_resource(text_span value, char* out, size_t out_size)
{
    // A "#hash" suffix checks the file's contents; this loader does not verify it.
    for (size_t i = 0; i < value.size; ++i)
        if (value.data[i] == '#') {
            value.size = i;
            break;
        }
    value = trim(value);

    size_t skip = 0;
    text_span path = value;
    if (starts_with_nocase(value, "boot():", skip) || starts_with_nocase(value, "boot://", skip)) {
        path = {value.data + skip, value.size - skip};
    } else if (value.size == 0 || value.data[0] != '/') {
        // Another volume ("boot(2):", "hdd(...)", "uuid(...)") or a relative name.
        return config_result::bad_path;
    }
    if (path.size < 2 || path.data[0] != '/')
        return config_result::bad_path;
    if (path.size + 1 > out_size)
        return config_result::bad_path;
    for (size_t i = 0; i < path.size; ++i) {
        const char c = path.data[i];
        if (c == '\0' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return config_result::bad_path;
        out[i] = c;
    }
    out[path.size] = '\0';
    return config_result::found;
}

} // namespace

config_result config_kernel_path(const char* text, size_t length, config_format format, char* out,
                                 size_t out_size)
{
    if (out == nullptr || out_size == 0)
        return config_result::bad_path;
    const char separator = format == config_format::conf ? ':' : '=';
    size_t pos = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && text[end] != '\n')
            ++end;
        const text_span line = {text + pos, end - pos};
        pos = end + 1;

        size_t sep = 0;
        while (sep < line.size && line.data[sep] != separator)
            ++sep;
        if (sep == line.size)
            continue;
        const text_span key = trim({line.data, sep});
        if (!is_kernel_key(key))
            continue;
        return strip_resource({line.data + sep + 1, line.size - sep - 1}, out, out_size);
    }
    return config_result::no_path;
}
