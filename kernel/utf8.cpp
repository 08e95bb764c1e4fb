// UTF-8 decoding and encoding. The strict decoder is the reference for what
// well-formed means; the forgiving readers differ from it only in what they
// make of malformed input, which each caller's users have come to see.
#include "kernel/utf8.h"

namespace {

constexpr uint8_t ascii_limit = 0x80;
constexpr uint8_t console_lead_first = 0xC0;
constexpr uint32_t replacement_character = '?';

} // namespace

size_t utf8_decode(const unsigned char* s, uint32_t& cp)
{
    const uint8_t b = s[0];
    if (b < ascii_limit) {
        cp = b;
        return 1;
    }
    utf8_lead lead;
    if (!utf8_lead_of(b, lead))
        return 0;
    uint32_t v = lead.bits;
    for (unsigned i = 1; i <= lead.follow; ++i) {
        // A NUL is no continuation byte, so this stops at the string's end.
        if (!utf8_is_continuation(s[i]))
            return 0;
        v = utf8_append(v, s[i]);
    }
    if (v < lead.least || !utf8_is_scalar(v))
        return 0;
    cp = v;
    return 1 + lead.follow;
}

bool utf8_valid(const char* s)
{
    if (s == nullptr)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t cp;
        const size_t n = utf8_decode(p, cp);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

uint32_t utf8_next(const char** position)
{
    if (position == nullptr || *position == nullptr)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(*position);
    const uint8_t b = p[0];
    if (b < ascii_limit) {
        *position += 1;
        return b;
    }
    utf8_lead lead;
    if (!utf8_lead_of(b, lead)) {
        *position += 1;  // a stray continuation byte, or 0xF8-0xFF
        return replacement_character;
    }
    uint32_t cp = lead.bits;
    for (unsigned k = 1; k <= lead.follow; ++k) {
        if (!utf8_is_continuation(p[k])) {
            *position += k;
            return replacement_character;
        }
        cp = utf8_append(cp, p[k]);
    }
    *position += 1 + lead.follow;
    return cp;
}

uint32_t utf8_next_partial(const char** position)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*position);
    const uint8_t b = *p++;
    uint32_t cp = b;
    if (b >= console_lead_first) {
        utf8_lead lead;
        if (!utf8_lead_of(b, lead))
            lead = {3, uint32_t(b & 0x07), 0};  // 0xF8-0xFF read as four-byte leads
        cp = lead.bits;
        for (unsigned k = 0; k < lead.follow && utf8_is_continuation(*p); ++k)
            cp = utf8_append(cp, *p++);
    }
    *position = reinterpret_cast<const char*>(p);
    return cp;
}

unsigned int utf8_encode(unsigned int c, char* out)
{
    if (out == nullptr)
        return 0;
    unsigned n = 0;
    if (c <= utf8_encode_max && utf8_is_scalar(c))
        n = utf8_encode_full(c, out);
    out[n] = 0;
    return n;
}

unsigned utf8_encode_full(uint32_t cp, char* out)
{
    if (!utf8_is_scalar(cp))
        return 0;
    if (cp < 0x80) {
        out[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = char(0xC0 | (cp >> 6));
        out[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = char(0xE0 | (cp >> 12));
        out[1] = char(0x80 | ((cp >> 6) & 0x3F));
        out[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (cp >> 18));
    out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F));
    out[3] = char(0x80 | (cp & 0x3F));
    return 4;
}
