// The two built-in bitmap fonts and the lookups over them: 5x9 dot glyphs for
// the text console and 8x16 pixel glyphs for the desktop (which decodes its
// text with utf8_next of kernel/utf8.h). Every lookup has a fallback glyph,
// so none fails.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kernel/utf8.h"  // utf8_next, the desktop text renderer's decoder

// Console font: dots in the low 5 bits of each row, 0x10 the leftmost column.
constexpr size_t font_entries = 107;
constexpr unsigned font_rows = 9;
constexpr unsigned font_dots = 5;

struct font_entry {
    uint32_t code;            // Unicode code point
    uint8_t rows[font_rows];  // top to bottom
};

// Digits, capitals, small letters, punctuation with the space, then the
// twelve Turkish letters; each code point once.
extern const font_entry font[font_entries];

// Desktop font: bit 7 of each row byte is the leftmost pixel.
constexpr size_t font8x16_glyphs = 128;
constexpr unsigned font8x16_rows = 16;
constexpr size_t font8x16_tr_entries = 12;

struct font8x16_tr_entry {
    uint16_t cp;                  // Unicode code point
    uint8_t rows[font8x16_rows];  // same layout as font8x16
};

// Glyph n is code point n; control characters, the space and DEL are blank.
extern const uint8_t font8x16[font8x16_glyphs][font8x16_rows];
// The Turkish letters, in increasing code-point order.
extern const font8x16_tr_entry font8x16_tr[font8x16_tr_entries];

// One console dot row (rows 0-8) of a code point's glyph; 0 for any row past
// the glyph. Code points without a glyph get a box.
uint8_t glyph_row(uint32_t code_point, unsigned row);

// All nine dot rows of a code point's console glyph (the box for code points
// without one); never null. Printable ASCII is found without a search.
const uint8_t* glyph_rows(uint32_t code_point);

// The 16 row bytes of a code point's desktop glyph; never null. Code points
// without a glyph get the "?" glyph.
const uint8_t* glyph_for(uint32_t code_point);
