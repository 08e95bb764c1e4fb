// FAT32 names: the display form of short names (OEM code page 850, the one
// mtools and DOS write by default), the long-name checksum,
// UTF-8 <-> UTF-16 for long names, which names a new entry may carry, and
// the 8.3 basis and numeric tail of a long name. Pure functions on buffers;
// no disk access. Callers choose unique tails themselves (fat32_write.cpp).
#include "fs/fat32_volume.h"

#include "kernel/format.h"
#include "kernel/string.h"
#include "kernel/utf8.h"

namespace {

constexpr size_t base_len = 8;
constexpr size_t ext_len = 3;
constexpr uint16_t lfn_pad = 0xFFFF;
constexpr uint32_t surrogate_first = 0xD800;
constexpr uint32_t surrogate_low = 0xDC00;
constexpr uint32_t surrogate_last = 0xDFFF;
constexpr uint32_t bmp_end = 0x10000;

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Characters no FAT name may hold (besides controls).
bool reserved_anywhere(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '\\' || c == '|';
}

// Characters a long name may hold but a short name may not.
bool reserved_in_short(unsigned char c)
{
    return c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']';
}

// Code page 850, bytes 0x80-0xFF, as Unicode: short names other systems
// wrote with letters beyond ASCII.
constexpr uint16_t cp850_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};
static_assert(sizeof(cp850_high) / sizeof(cp850_high[0]) == 128);

constexpr uint32_t latin1_upper_first = 0x00C0;
constexpr uint32_t latin1_upper_last = 0x00DE;
constexpr uint32_t latin1_times = 0x00D7;
constexpr uint32_t latin1_case_offset = 0x20;

// The display form lowers every letter: ASCII and the Latin-1 capitals.
uint32_t lower_code_point(uint32_t cp)
{
    if (cp >= 'A' && cp <= 'Z')
        return cp - 'A' + 'a';
    if (cp >= latin1_upper_first && cp <= latin1_upper_last && cp != latin1_times)
        return cp + latin1_case_offset;
    return cp;
}

} // namespace

void format_short_name(const uint8_t* name11, char (&out)[short_display_size])
{
    size_t n = 0;
    auto put = [&](uint8_t c) {
        uint32_t cp = c < 0x80 ? c : cp850_high[c - 0x80];
        n += utf8_encode_full(lower_code_point(cp), out + n);
    };
    size_t base_end = base_len;
    while (base_end > 0 && name11[base_end - 1] == ' ')
        --base_end;
    for (size_t i = 0; i < base_end; ++i)
        put(i == 0 && name11[i] == dir_entry_kanji_e5 ? dir_entry_free : name11[i]);
    size_t ext_end = short_name_len;
    while (ext_end > base_len && name11[ext_end - 1] == ' ')
        --ext_end;
    if (ext_end > base_len) {
        out[n++] = '.';
        for (size_t i = base_len; i < ext_end; ++i)
            put(name11[i]);
    }
    out[n] = 0;
}

uint8_t fat_checksum(const uint8_t* name11)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < short_name_len; ++i)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    return sum;
}

bool names_equal(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return false;
        if (*a == 0)
            return true;
    }
}

int utf8_to_utf16(const char* s, uint16_t* out, unsigned cap)
{
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    unsigned n = 0;
    while (*p != 0) {
        uint32_t cp;
        size_t len = utf8_decode(p, cp);
        if (len == 0)
            return -1;
        p += len;
        if (cp >= bmp_end) {
            if (n + 2 > cap)
                return -1;
            cp -= bmp_end;
            out[n++] = uint16_t(surrogate_first + (cp >> 10));
            out[n++] = uint16_t(surrogate_low + (cp & 0x3FF));
        } else {
            if (n + 1 > cap)
                return -1;
            out[n++] = uint16_t(cp);
        }
    }
    return int(n);
}

void utf16_to_utf8(const uint16_t* s, unsigned n, char* out, size_t cap)
{
    size_t len = 0;
    for (unsigned i = 0; i < n && s[i] != 0; ++i) {
        uint32_t cp = s[i];
        if (cp >= surrogate_first && cp < surrogate_low && i + 1 < n && s[i + 1] >= surrogate_low &&
            s[i + 1] <= surrogate_last) {
            cp = bmp_end + ((cp - surrogate_first) << 10) + (s[i + 1] - surrogate_low);
            ++i;
        } else if (cp >= surrogate_first && cp <= surrogate_last) {
            cp = '?';
        }
        char buf[4];
        size_t k = utf8_encode_full(cp, buf);
        if (len + k + 1 > cap)
            break;
        memcpy(out + len, buf, k);
        len += k;
    }
    out[len] = 0;
}

bool fat_valid_new_name(const char* name)
{
    size_t len = strlen(name);
    if (len == 0 || len > max_name_bytes)
        return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    if (name[len - 1] == '.' || name[len - 1] == ' ')
        return false;
    for (size_t i = 0; i < len; ++i)
        if (reserved_anywhere(static_cast<unsigned char>(name[i])))
            return false;
    uint16_t units[lfn_max_units];
    return utf8_to_utf16(name, units, lfn_max_units) > 0;
}

bool make_basis_name(const char* name, uint8_t (&basis)[short_name_len])
{
    memset(basis, ' ', sizeof basis);
    bool lossy = false;
    bool lower_case = false;
    const char* last_dot = nullptr;
    for (const char* p = name; *p != 0; ++p)
        if (*p == '.')
            last_dot = p;

    // Leading dots and all spaces are dropped; everything else is mapped to
    // one short-name character each (a whole UTF-8 sequence becomes '_').
    const char* p = name;
    while (*p == '.' || *p == ' ') {
        lossy = true;
        ++p;
    }
    if (last_dot != nullptr && last_dot < p)
        last_dot = nullptr;  // the only dots were leading ones
    size_t base = 0;
    size_t ext = 0;
    bool in_ext = false;
    for (; *p != 0; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (p == last_dot) {
            in_ext = true;
            continue;
        }
        if ((c & 0xC0) == 0x80)
            continue;  // continuation byte: its lead byte was mapped already
        char out;
        if (c == ' ' || c == '.') {
            lossy = true;
            continue;
        }
        if (c >= 0x80 || reserved_in_short(c)) {
            out = '_';
            lossy = true;
        } else {
            if (c >= 'a' && c <= 'z')
                lower_case = true;
            out = upper(char(c));
        }
        if (!in_ext) {
            if (base < base_len)
                basis[base] = uint8_t(out);
            else
                lossy = true;
            ++base;
        } else {
            if (ext < ext_len)
                basis[base_len + ext] = uint8_t(out);
            else
                lossy = true;
            ++ext;
        }
    }
    if (base == 0) {
        basis[0] = '_';
        lossy = true;
    }
    return lossy || lower_case;
}

void apply_numeric_tail(uint8_t (&name)[short_name_len], const uint8_t (&basis)[short_name_len],
                        unsigned n)
{
    char tail[base_len + 1];
    int tail_len = snprintf(tail, sizeof tail, "~%u", n);
    size_t used = 0;
    while (used < base_len && basis[used] != ' ')
        ++used;
    size_t keep = base_len - size_t(tail_len);
    if (used < keep)
        keep = used;
    memset(name, ' ', sizeof name);
    memcpy(name, basis, keep);
    memcpy(name + keep, tail, size_t(tail_len));
    memcpy(name + base_len, basis + base_len, ext_len);
}

void make_lfn_entry(fat_lfn_entry& e, const uint16_t* units, unsigned unit_count, unsigned piece,
                    bool last, uint8_t checksum)
{
    uint16_t chars[lfn_chars_per_entry];
    unsigned start = (piece - 1) * lfn_chars_per_entry;
    for (unsigned i = 0; i < lfn_chars_per_entry; ++i) {
        unsigned k = start + i;
        chars[i] = k < unit_count ? units[k] : k == unit_count ? 0 : lfn_pad;
    }
    memset(&e, 0, sizeof e);
    e.order = uint8_t(piece | (last ? lfn_last_flag : 0));
    e.attr = attr_long_name;
    e.checksum = checksum;
    memcpy(reinterpret_cast<uint8_t*>(&e) + offsetof(fat_lfn_entry, name1), chars, 10);
    memcpy(reinterpret_cast<uint8_t*>(&e) + offsetof(fat_lfn_entry, name2), chars + 5, 12);
    memcpy(reinterpret_cast<uint8_t*>(&e) + offsetof(fat_lfn_entry, name3), chars + 11, 4);
}

void lfn_entry_units(const fat_lfn_entry& e, uint16_t (&out)[lfn_chars_per_entry])
{
    const auto* raw = reinterpret_cast<const uint8_t*>(&e);
    memcpy(out, raw + offsetof(fat_lfn_entry, name1), 10);
    memcpy(out + 5, raw + offsetof(fat_lfn_entry, name2), 12);
    memcpy(out + 11, raw + offsetof(fat_lfn_entry, name3), 4);
}
