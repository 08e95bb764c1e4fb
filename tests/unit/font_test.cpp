// Host tests for the console and desktop fonts and the desktop's UTF-8
// decoder: the glyphs each font holds and its fallbacks, where marks and descenders
// sit, that every Turkish letter is told apart from its base letter, and that
// malformed UTF-8 never consumes or reads past a byte it should not.
#include <gtest/gtest.h>

#include "kernel/font.h"

#include <array>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using console_rows = std::array<uint8_t, font_rows + 1>;  // rows 0-9 as the console asks

// A closed frame in rows 0-6 with only its two sides carried on through rows 7-8. The last entry
// stands for row 9, one past the glyph, and must be 0.
constexpr console_rows box_rows = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00};

// Asks for one row more than a glyph stores, so comparing two results also checks that the row
// past the glyph stays empty.
console_rows console_glyph(uint32_t cp)
{
    console_rows rows{};
    for (unsigned r = 0; r < rows.size(); ++r)
        rows[r] = glyph_row(cp, r);
    return rows;
}

// ASCII art of one glyph, for failure messages.
std::string console_art(uint32_t cp)
{
    std::string art = "\n";
    for (unsigned r = 0; r < font_rows; ++r) {
        const uint8_t row = glyph_row(cp, r);
        // Bit 4 is the leftmost dot, so 0x11 prints as "#...#" and 0x0E as ".###.". Bits above
        // 0x10 never show up here.
        for (unsigned d = 0; d < font_dots; ++d)
            art += (row & (0x10 >> d)) ? '#' : '.';
        art += '\n';
    }
    return art;
}

std::string desktop_art(uint32_t cp)
{
    std::string art = "\n";
    // The pointer is read for font8x16_rows bytes without a null check, so glyph_for has to return
    // a full glyph even for unknown code points.
    const uint8_t* rows = glyph_for(cp);
    for (unsigned r = 0; r < font8x16_rows; ++r) {
        // Desktop rows use all eight bits with bit 7 leftmost, unlike the console rows, which keep
        // their five dots in the low bits.
        for (unsigned c = 0; c < 8; ++c)
            art += (rows[r] & (0x80 >> c)) ? '#' : '.';
        art += '\n';
    }
    return art;
}

bool desktop_blank(const uint8_t* rows)
{
    for (unsigned r = 0; r < font8x16_rows; ++r)
        if (rows[r] != 0)
            return false;
    return true;
}

// Compares the drawn rows rather than the pointers, so two separate table records holding the same
// picture count as the same glyph.
bool same_desktop_glyph(uint32_t a, uint32_t b)
{
    return std::memcmp(glyph_for(a), glyph_for(b), font8x16_rows) == 0;
}

// Everything the console font must cover, built independently of the table.
std::vector<uint32_t> covered_code_points()
{
    // 95 printable ASCII characters plus 12 Turkish letters give 107 distinct code points, the
    // number font_entries has to match.
    std::vector<uint32_t> cps;
    for (uint32_t c = 0x20; c <= 0x7E; ++c)
        cps.push_back(c);
    for (uint32_t c : {0x00E7u, 0x00C7u, 0x011Fu, 0x011Eu, 0x0131u, 0x0130u, 0x00F6u, 0x00D6u,
                       0x015Fu, 0x015Eu, 0x00FCu, 0x00DCu})
        cps.push_back(c);
    return cps;
}

struct turkish_letter {
    uint32_t cp;
    uint32_t base;
    const char* name;
};

// The order matters: the console table test appends these code points as they stand here and
// expects the last 12 font entries to follow. The desktop supplement is ordered differently and
// has its own list.
constexpr turkish_letter turkish_letters[] = {
    {0x00E7, 'c', "c cedilla"}, {0x00C7, 'C', "C cedilla"},  {0x011F, 'g', "g breve"},
    {0x011E, 'G', "G breve"},   {0x0131, 'i', "dotless i"},  {0x0130, 'I', "dotted I"},
    {0x00F6, 'o', "o diaeresis"}, {0x00D6, 'O', "O diaeresis"}, {0x015F, 's', "s cedilla"},
    {0x015E, 'S', "S cedilla"}, {0x00FC, 'u', "u diaeresis"}, {0x00DC, 'U', "U diaeresis"},
};

}  // namespace

// ---------------------------------------------------------------------------
// Console font

TEST(ConsoleFont, DocumentedGlyphsAndFallbackRows)
{
    // The empty initialiser for the space means ten zero rows, so a space must be found in the
    // font and not fall back to the box.
    struct {
        uint32_t cp;
        console_rows rows;
    } const cases[] = {
        {0x41, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00}},  // A
        {0x20, {}},                                                             // space
        {0x20AC, box_rows},  // euro sign: not in the font
        {0x04, box_rows},    // what a lone 0xC4 leaves print with
        {0x0A, box_rows},    // control characters draw the box
        {0x7F, box_rows},
        {0x80, box_rows},
        {0xFFFFFFFF, box_rows},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console_glyph(c.cp), c.rows) << "code point " << std::hex << c.cp
                                               << console_art(c.cp);
}

TEST(ConsoleFont, RowsPastTheGlyphAreEmpty)
{
    // One ASCII letter, one Turkish letter and one code point that falls back to the box, so both
    // stored glyphs and the fallback are held to the row limit.
    for (uint32_t cp : {0x41u, 0x130u, 0x20ACu}) {
        // Row 9 is the first one past the glyph. 0x80000000 and 0xFFFFFFFF would turn negative in
        // a signed 32-bit comparison and slip under an upper bound check.
        for (unsigned row : {9u, 10u, 255u, 0x80000000u, 0xFFFFFFFFu})
            EXPECT_EQ(glyph_row(cp, row), 0) << "code point " << std::hex << cp << " row " << row;
    }
}

TEST(ConsoleFont, EveryCoveredCodePointHasItsOwnGlyph)
{
    const std::vector<uint32_t> cps = covered_code_points();
    // An equal count means that an entry added to the font without extending the list above fails
    // here, even if every listed glyph is present.
    ASSERT_EQ(cps.size(), font_entries);
    for (uint32_t cp : cps)
        EXPECT_NE(console_glyph(cp), box_rows) << "code point " << std::hex << cp
                                               << " falls back to the box";
}

TEST(ConsoleFont, TableIsInDocumentedOrderAndLookupReturnsItsRows)
{
    // The expected order is digits, capitals, small letters, the other 33 printable ASCII
    // characters by code, then the Turkish letters: 10 + 26 + 26 + 33 + 12 = 107.
    std::vector<uint32_t> expected;
    for (uint32_t c = '0'; c <= '9'; ++c)
        expected.push_back(c);
    for (uint32_t c = 'A'; c <= 'Z'; ++c)
        expected.push_back(c);
    for (uint32_t c = 'a'; c <= 'z'; ++c)
        expected.push_back(c);
    for (uint32_t c = 0x20; c <= 0x7E; ++c)
        if (!std::isalnum(static_cast<int>(c)))
            expected.push_back(c);
    for (const turkish_letter& t : turkish_letters)
        expected.push_back(t.cp);
    // Has to stop the test on a mismatch, because the loop below indexes expected up to
    // font_entries.
    ASSERT_EQ(expected.size(), font_entries);

    for (size_t i = 0; i < font_entries; ++i) {
        EXPECT_EQ(font[i].code, expected[i]) << "entry " << i;
        // Going through glyph_row also exposes a lookup that lands on the wrong entry, which
        // checking the table alone would miss.
        for (unsigned r = 0; r < font_rows; ++r)
            EXPECT_EQ(glyph_row(font[i].code, r), font[i].rows[r])
                << "entry " << i << " row " << r;
    }
}

TEST(ConsoleFont, EveryRowUsesOnlyTheFiveDotBits)
{
    // A stray bit such as 0x20 fails here but is invisible in the printed art, which draws only
    // the five dots; look at the reported value instead.
    for (const font_entry& e : font)
        for (unsigned r = 0; r < font_rows; ++r)
            EXPECT_EQ(e.rows[r] & ~0x1F, 0)
                << "code point " << std::hex << e.code << " row " << r << console_art(e.code);
}

TEST(ConsoleFont, OnlyTheSpaceIsBlank)
{
    for (const font_entry& e : font) {
        bool blank = true;
        for (uint8_t r : e.rows)
            blank = blank && r == 0;
        // Checks both directions: a space with any dot set fails, and so does any other entry left
        // without dots.
        EXPECT_EQ(blank, e.code == ' ') << "code point " << std::hex << e.code;
    }
}

// Rows 7-8 are for descenders, cedillas and the bodies of İ, Ğ, Ö, Ü only;
// the diaeresis and the dot of İ sit in row 0 with row 1 left clear, the
// breve in rows 0-1.
TEST(ConsoleFont, MarksAndDescendersSitInTheirRows)
{
    // The test holds both ways. A letter listed here must use row 7 or 8, and anything not listed,
    // such as a comma or an underscore, must stay within rows 0-6.
    const std::u32string low_rows_used = U"gjpqyçÇşŞİĞğÖÜ";
    for (const font_entry& e : font) {
        const bool uses_low_rows = low_rows_used.find(static_cast<char32_t>(e.code)) !=
                                   std::u32string::npos;
        const bool low_rows_set = (e.rows[7] | e.rows[8]) != 0;
        EXPECT_EQ(low_rows_set, uses_low_rows)
            << "code point " << std::hex << e.code << console_art(e.code);
    }

    for (uint32_t cp : {0x00F6u, 0x00D6u, 0x00FCu, 0x00DCu, 0x0130u}) {
        EXPECT_NE(glyph_row(cp, 0), 0) << std::hex << cp << console_art(cp);
        EXPECT_EQ(glyph_row(cp, 1), 0) << std::hex << cp << console_art(cp);
    }
    for (uint32_t cp : {0x011Eu, 0x011Fu}) {
        EXPECT_NE(glyph_row(cp, 0), 0) << std::hex << cp << console_art(cp);
        EXPECT_NE(glyph_row(cp, 1), 0) << std::hex << cp << console_art(cp);
    }
    // Capitals whose mark is above them keep a body down to row 8.
    for (uint32_t cp : {0x0130u, 0x011Eu, 0x00D6u, 0x00DCu})
        EXPECT_NE(glyph_row(cp, 8), 0) << std::hex << cp << console_art(cp);
}

TEST(ConsoleFont, TurkishLettersDifferFromTheirBaseLetters)
{
    for (const turkish_letter& t : turkish_letters) {
        EXPECT_NE(console_glyph(t.cp), console_glyph(t.base))
            << t.name << console_art(t.cp) << "looks like" << console_art(t.base);
        // A letter missing from the font would still differ from its base letter, because it would
        // draw as the box, so that case needs its own check.
        EXPECT_NE(console_glyph(t.cp), box_rows) << t.name;
    }
}

// ---------------------------------------------------------------------------
// Desktop font

TEST(DesktopFont, ControlCharactersSpaceAndDelAreBlank)
{
    // The desktop font leaves control characters blank, whereas the console font draws the box for
    // them, as for 0x0A.
    for (uint32_t cp = 0; cp <= 0x20; ++cp)
        EXPECT_TRUE(desktop_blank(glyph_for(cp))) << "code point " << cp << desktop_art(cp);
    EXPECT_TRUE(desktop_blank(glyph_for(0x7F)));
    for (uint32_t cp = 0x21; cp <= 0x7E; ++cp)
        EXPECT_FALSE(desktop_blank(glyph_for(cp))) << "printable " << static_cast<char>(cp);
}

TEST(DesktopFont, AsciiComesStraightFromTheTable)
{
    // Compares addresses, not contents: the array decays to a pointer, so glyph_for must return
    // the table's own row and not a copy.
    for (uint32_t cp = 0; cp < font8x16_glyphs; ++cp)
        EXPECT_EQ(glyph_for(cp), font8x16[cp]) << "code point " << cp;
}

TEST(DesktopFont, UnknownCodePointsGetTheQuestionMark)
{
    // The fallback is matched by address as well, so a different record that merely looks like a
    // question mark would not pass.
    const uint8_t* question = font8x16[static_cast<unsigned char>('?')];
    // 0x100C7 and 0x10130 would hit Ç and İ if the search compared only 16 bits.
    for (uint32_t cp : {0x80u, 0xFFu, 0x20ACu, 0x0132u, 0xFFFFu, 0x100C7u, 0x10130u, 0x1F600u,
                        0xFFFFFFFFu})
        EXPECT_EQ(glyph_for(cp), question) << "code point " << std::hex << cp << desktop_art(cp);
}

TEST(DesktopFont, SupplementHoldsTheTurkishLettersInOrder)
{
    // Ascending by code point, unlike turkish_letters. The static_assert below breaks the build
    // when the supplement's size changes, so this list must be updated with it.
    constexpr uint16_t expected[] = {0x00C7, 0x00D6, 0x00DC, 0x00E7, 0x00F6, 0x00FC,
                                     0x011E, 0x011F, 0x0130, 0x0131, 0x015E, 0x015F};
    static_assert(std::size(expected) == font8x16_tr_entries);
    for (size_t i = 0; i < font8x16_tr_entries; ++i) {
        EXPECT_EQ(font8x16_tr[i].cp, expected[i]) << "record " << i;
        EXPECT_EQ(glyph_for(expected[i]), font8x16_tr[i].rows) << "record " << i;
    }
}

TEST(DesktopFont, DottedCapitalIComesFromTheSupplement)
{
    const uint8_t* glyph = glyph_for(0x0130);
    // Record 8 is the ninth entry, 0x0130, in the order checked by the previous test.
    ASSERT_EQ(glyph, font8x16_tr[8].rows);
    // A dot above, a clear row, then the I.
    bool dot_seen = false;
    unsigned r = 0;
    // Skips blank rows at the top, passes through the dot and stops at the first clear row below
    // it. With rows 0, 0x18, 0x18, 0, 0x3C it stops at r = 3, and row 4 must then hold the start
    // of the letter.
    for (; r < font8x16_rows && !(dot_seen && glyph[r] == 0); ++r)
        dot_seen = dot_seen || glyph[r] != 0;
    // Without a clear row after the dot, r reaches font8x16_rows and this fails. It also keeps the
    // read of glyph[r + 1] inside the glyph.
    ASSERT_LT(r + 1, font8x16_rows) << desktop_art(0x0130);
    EXPECT_NE(glyph[r + 1], 0) << desktop_art(0x0130);
}

TEST(DesktopFont, TurkishLettersDifferFromTheirBaseLetters)
{
    for (const turkish_letter& t : turkish_letters) {
        EXPECT_FALSE(same_desktop_glyph(t.cp, t.base))
            << t.name << desktop_art(t.cp) << "looks like" << desktop_art(t.base);
        // A letter missing from the supplement would come back as the question mark, which also
        // differs from the base letter.
        EXPECT_FALSE(same_desktop_glyph(t.cp, '?')) << t.name << desktop_art(t.cp);
    }
}

// ---------------------------------------------------------------------------
// UTF-8 decoding

namespace {

struct decode_case {
    std::vector<uint8_t> bytes;  // without the terminating NUL
    uint32_t cp;
    // How far the position must move. For malformed input this counts the lead byte and the valid
    // continuation bytes after it, but not the byte that broke the sequence.
    size_t advance;
    const char* what;
};

}  // namespace

TEST(Utf8Next, DecodesOneCharacterAndConsumesExactlyItsBytes)
{
    // C4 B0 gives (0x04 << 6) | 0x30 = 0x130. F0 9F 98 41 stops at 0x41 after three bytes.
    // Overlong and out-of-range values are returned as computed, so a result of 0x00 does not by
    // itself mean the end of the string.
    const decode_case cases[] = {
        {{0xC4, 0xB0}, 0x0130, 2, "dotted capital I"},
        {{0xC4, 0x41}, '?', 1, "two-byte lead before a plain letter"},
        {{0xE2, 0x82}, '?', 2, "three-byte sequence cut by the NUL"},
        {{0xFF}, '?', 1, "0xFF"},
        {{0x41}, 'A', 1, "ASCII"},
        {{0x7F}, 0x7F, 1, "DEL"},
        {{0xC3, 0xA7}, 0x00E7, 2, "c cedilla"},
        {{0xC5, 0x9F}, 0x015F, 2, "s cedilla"},
        {{0xE2, 0x82, 0xAC}, 0x20AC, 3, "euro sign"},
        {{0xF0, 0x9F, 0x98, 0x80}, 0x1F600, 4, "four-byte sequence"},
        {{0x80}, '?', 1, "stray continuation byte 0x80"},
        {{0xBF, 0x41}, '?', 1, "stray continuation byte 0xBF"},
        {{0xF8, 0x80}, '?', 1, "0xF8 is no lead byte"},
        {{0xFE}, '?', 1, "0xFE"},
        {{0xC4}, '?', 1, "two-byte lead at the end of the string"},
        {{0xE2, 0x41, 0x80}, '?', 1, "first continuation byte missing"},
        {{0xF0, 0x9F, 0x98, 0x41}, '?', 3, "third continuation byte missing"},
        {{0xF0, 0x9F, 0xC4, 0xB0}, '?', 2, "a new lead byte ends the sequence"},
        {{0xC0, 0x8A}, 0x0A, 2, "overlong line feed is kept"},
        {{0xE0, 0x80, 0x80}, 0x00, 3, "overlong NUL is kept"},
        {{0xF4, 0x90, 0x80, 0x80}, 0x110000, 4, "beyond U+10FFFF is kept"},
        {{0xF7, 0xBF, 0xBF, 0xBF}, 0x1FFFFF, 4, "largest four-byte value"},
    };
    for (const decode_case& c : cases) {
        // Exactly sized buffers: the sanitizer catches a read past the NUL.
        auto buffer = std::make_unique<char[]>(c.bytes.size() + 1);
        // Bytes from 0x80 up become negative where char is signed, so the decoder is also tested
        // on whether it treats them as unsigned.
        std::memcpy(buffer.get(), c.bytes.data(), c.bytes.size());
        buffer[c.bytes.size()] = '\0';
        const char* position = buffer.get();
        EXPECT_EQ(utf8_next(&position), c.cp) << c.what;
        EXPECT_EQ(static_cast<size_t>(position - buffer.get()), c.advance) << c.what;
    }
}

TEST(Utf8Next, MalformedSequenceLeavesTheOffendingByteForTheNextCall)
{
    // The literal is split because \xC4 followed directly by A would be read as one longer hex
    // escape. Starting offsets are 0 for C4, 1 for A, 2 for E2 82, 4 for C4 B0, 6 for F0 9F and 8
    // for the exclamation mark.
    const char text[] = "\xC4" "A" "\xE2\x82" "\xC4\xB0" "\xF0\x9F" "!";
    const uint32_t expected[] = {'?', 'A', '?', 0x0130, '?', '!'};
    const char* position = text;
    // The offset in a failure message is the position after the call, since the message is built
    // once the comparison is done.
    for (uint32_t cp : expected)
        EXPECT_EQ(utf8_next(&position), cp) << "at offset " << (position - text);
    EXPECT_EQ(*position, '\0');
    // sizeof counts the terminating NUL, so the expected end is offset 9, exactly on that NUL.
    EXPECT_EQ(position, text + sizeof(text) - 1);
}

TEST(Utf8Next, CutSequenceLeavesTheNulAsTheNextByte)
{
    const char text[] = "\xE2\x82";
    const char* position = text;
    EXPECT_EQ(utf8_next(&position), static_cast<uint32_t>('?'));
    // Stopping on the NUL, not after it, is what lets a caller that loops until the NUL end after
    // a truncated string.
    EXPECT_EQ(position, text + 2);
    EXPECT_EQ(*position, '\0');
}

TEST(Utf8Next, TurkishWordDecodesToItsLetters)
{
    // The narrow literal holds UTF-8 bytes only if the compiler's execution character set is
    // UTF-8; with another one this test fails without any fault in the decoder.
    const char* word = "Ğüneş İçin ı";
    const std::u32string expected = U"Ğüneş İçin ı";
    const char* position = word;
    std::u32string decoded;
    // Ends only because each call moves the position by at least one byte, even on malformed
    // input.
    while (*position != '\0')
        decoded += static_cast<char32_t>(utf8_next(&position));
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(position, word + std::strlen(word));
}

// Covers both levels of null: no position at all, and a position that points nowhere. Both return
// 0 and consume nothing.
TEST(Utf8Next, NullPositionIsLeftAlone)
{
    EXPECT_EQ(utf8_next(nullptr), 0u);
    const char* position = nullptr;
    EXPECT_EQ(utf8_next(&position), 0u);
    EXPECT_EQ(position, nullptr);
}

// ---------------------------------------------------------------------------
// A glance at the shapes, so a reader of the test log can judge them.

TEST(FontArt, CapitalAAndDottedIRenderAsExpected)
{
    EXPECT_EQ(console_art('A'),
              "\n"
              ".###.\n"
              "#...#\n"
              "#...#\n"
              "#####\n"
              "#...#\n"
              "#...#\n"
              "#...#\n"
              ".....\n"
              ".....\n");
    // The dot of İ, a clear row, then an I in rows 2-8.
    const std::string dotted = console_art(0x0130);
    // Thirteen characters are the leading newline plus two rows of five dots and a newline each,
    // so only the dot and the clear row are compared here.
    EXPECT_EQ(dotted.substr(0, 13), "\n..#..\n.....\n") << dotted;
}
