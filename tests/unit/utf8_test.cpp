// The kernel's one UTF-8 module: strict decoding and validation, the
// console's forgiving reader, and both encoders, each over a table of cases.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/host_rename.h"
#include "kernel/utf8.h"

namespace {

TEST(Utf8, StrictDecodingAcceptsWellFormedCharactersOnly)
{
    struct row {
        const char* bytes;
        size_t length;  // 0: malformed
        uint32_t cp;
    };
    const row rows[] = {
        {"A", 1, 'A'},
        {"\xC4\x9E", 2, 0x11E},
        {"\xE2\x82\xAC", 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC0\x8A", 0, 0},              // overlong LF
        {"\xE0\x80\xAF", 0, 0},          // overlong '/'
        {"\xED\xA0\x80", 0, 0},          // a surrogate
        {"\xF4\x90\x80\x80", 0, 0},      // above U+10FFFF
        {"\x80", 0, 0},                  // stray continuation
        {"\xF8\x88\x80\x80\x80", 0, 0},  // five-byte lead
        {"\xE2\x82", 0, 0},              // cut short by the NUL
        {"\xC4" "A", 0, 0},
    };
    for (const row& r : rows) {
        uint32_t cp = 0xFFFFFFFF;
        EXPECT_EQ(utf8_decode(reinterpret_cast<const unsigned char*>(r.bytes), cp), r.length)
            << r.bytes;
        if (r.length)
            EXPECT_EQ(cp, r.cp);
        EXPECT_EQ(utf8_valid(r.bytes), r.length != 0) << r.bytes;
    }
    EXPECT_TRUE(utf8_valid(""));
    EXPECT_TRUE(utf8_valid("G\xC3\xBCn ayd\xC4\xB1n"));
    EXPECT_FALSE(utf8_valid("ok\xFF"));
    EXPECT_FALSE(utf8_valid(nullptr));
}

TEST(Utf8, TheConsolesReaderKeepsPartialValuesAndStrayBytes)
{
    struct row {
        const char* bytes;
        uint32_t cp;
        size_t consumed;
    };
    const row rows[] = {
        {"\xC4\x9E", 0x11E, 2},
        {"\xC4" "A", 4, 1},      // the lead byte's bits, then "A" is next
        {"\xA7", 0xA7, 1},       // a stray continuation byte stands for itself
        {"\xE2\x82", 0x82, 2},   // stops at the NUL with what it had
        {"\xFF\x80\x80\x80", 0x1C0000, 4},  // 0xF8-0xFF lead like 0xF0-0xF7
        {"z", 'z', 1},
    };
    for (const row& r : rows) {
        const char* p = r.bytes;
        EXPECT_EQ(utf8_next_partial(&p), r.cp) << r.bytes;
        EXPECT_EQ(size_t(p - r.bytes), r.consumed) << r.bytes;
    }
}

TEST(Utf8, EncodersWriteTheShortestFormAndRefuseNonCharacters)
{
    struct row {
        uint32_t cp;
        const char* bmp;   // utf8_encode: BMP only, NUL-terminated
        const char* full;  // utf8_encode_full
    };
    const row rows[] = {
        {0x41, "A", "A"},
        {0x11F, "\xC4\x9F", "\xC4\x9F"},
        {0x20AC, "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {0x1F600, "", "\xF0\x9F\x98\x80"},
        {0xD800, "", ""},
        {0x110000, "", ""},
    };
    for (const row& r : rows) {
        char out[utf8_buffer] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(utf8_encode(r.cp, out), std::string(r.bmp).size());
        EXPECT_EQ(std::string(out), r.bmp);
        char wide[utf8_max_bytes] = {};
        const unsigned n = utf8_encode_full(r.cp, wide);
        EXPECT_EQ(std::string(wide, n), r.full);
    }
}

} // namespace
