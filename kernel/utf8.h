// UTF-8, once for the whole kernel: byte classes, decoding one character at
// a time (the strict form that validates, and the two forgiving forms the
// console and the desktop draw with), encoding, and whole-string validation.
// Pure arithmetic over caller buffers; no decoder reads past a NUL.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Largest Unicode code point; system key codes above it are navigation keys.
constexpr uint32_t unicode_max = 0x10FFFF;
constexpr uint32_t utf8_surrogate_first = 0xD800;
constexpr uint32_t utf8_surrogate_last = 0xDFFF;

// Largest code point utf8_encode takes: every character the layouts and
// the console know lies in the Basic Multilingual Plane.
constexpr uint32_t utf8_encode_max = 0xFFFF;
// Room utf8_encode needs: three bytes and the NUL.
constexpr unsigned utf8_buffer = 4;
// Most bytes one character takes (utf8_encode_full).
constexpr unsigned utf8_max_bytes = 4;

constexpr bool utf8_is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Appends a continuation byte's six payload bits to a code point.
constexpr uint32_t utf8_append(uint32_t cp, uint8_t b) { return (cp << 6) | (b & 0x3F); }

// A Unicode scalar value: in range and not a surrogate.
constexpr bool utf8_is_scalar(uint32_t cp)
{
    return cp <= unicode_max && (cp < utf8_surrogate_first || cp > utf8_surrogate_last);
}

// What a lead byte announces.
struct utf8_lead {
    unsigned follow;  // continuation bytes that must follow (1..3)
    uint32_t bits;    // the lead byte's share of the code point
    uint32_t least;   // smallest code point this length may carry (shorter would be overlong)
};

// Classifies a byte that opens a multi-byte character (0xC0-0xF7); false for
// ASCII, continuation bytes and 0xF8-0xFF.
constexpr bool utf8_lead_of(uint8_t b, utf8_lead& out)
{
    if ((b & 0xE0) == 0xC0) {
        out = {1, uint32_t(b & 0x1F), 0x80};
        return true;
    }
    if ((b & 0xF0) == 0xE0) {
        out = {2, uint32_t(b & 0x0F), 0x800};
        return true;
    }
    if ((b & 0xF8) == 0xF0) {
        out = {3, uint32_t(b & 0x07), 0x10000};
        return true;
    }
    return false;
}

// Strict decoding of one character at `s`: its length (1-4) with the code
// point in `cp`, or 0 for anything malformed (a bad lead or continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF).
size_t utf8_decode(const unsigned char* s, uint32_t& cp);

// True when the whole NUL-terminated string decodes strictly.
bool utf8_valid(const char* s);

// The desktop's reading of one character of a NUL-terminated string; moves
// *position past what it consumed. A malformed sequence gives "?" and
// consumes only its well-formed prefix, so the offending byte starts the
// next character; overlong and out-of-range values are passed on as they
// decode. A null position (or string) gives 0 and moves nothing.
uint32_t utf8_next(const char** position);

// The console's reading of one character: bytes below 0xC0 stand for
// themselves (stray continuation bytes included); a lead byte takes up to
// 1, 2 or 3 continuation bytes (0xC0-0xDF, 0xE0-0xEF, 0xF0-0xFF) and a byte
// that is not one ends the character early with its partial value. Moves
// *position past what it consumed; never past the NUL.
uint32_t utf8_next_partial(const char** position);

// Writes the UTF-8 form of `c` and a NUL into `out` (utf8_buffer bytes) and
// returns the byte count before the NUL. A code point it cannot encode (a
// surrogate, anything above utf8_encode_max) writes only the NUL and gives 0.
unsigned int utf8_encode(unsigned int c, char* out);

// Writes any scalar value's UTF-8 form (1-4 bytes, no NUL) and returns its
// length; 0 and nothing written for a surrogate or a value above U+10FFFF.
unsigned utf8_encode_full(uint32_t cp, char* out);
