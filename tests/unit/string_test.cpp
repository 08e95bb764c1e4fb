// The kernel's own memory and string routines: the points where a caller
// could tell them apart from the familiar ones (atoi's blanks and wrapping,
// strncpy's padding, strstr's empty cases, memmove's direction).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/host_rename.h"
#include "kernel/string.h"

namespace {

// Test-side helpers that do not go through the renamed routines.
void fill(char* p, size_t n, char c)
{
    for (size_t i = 0; i < n; ++i)
        p[i] = c;
}
std::string bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

TEST(Atoi, BlanksSignsDigitsAndStops)
{
    struct row {
        const char* text;
        int value;
    };
    const row rows[] = {
        {"  -42x", -42},     {"\r5", 0},      {"+7", 7},        {"", 0},
        {"abc", 0},          {"-", 0},        {"+", 0},         {"\t\n 12", 12},
        {"\v3", 0},          {"\f3", 0},      {"007", 7},       {"12 34", 12},
        {"--5", 0},          {"-0", 0},       {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        // Accumulated as a 32-bit value that wraps.
        {"2147483648", INT_MIN},  {"4294967296", 0}, {"4294967297", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(tk_atoi(r.text), r.value) << '"' << r.text << '"';
    EXPECT_EQ(tk_atoi(nullptr), 0);
}

TEST(Strncpy, PadsShortSourcesAndLeavesLongOnesUnterminated)
{
    char buf[8];
    fill(buf, sizeof buf, 'z');
    EXPECT_EQ(tk_strncpy(buf, "ab", 5), buf);
    EXPECT_EQ(bytes(buf, 8), bytes("ab\0\0\0zzz", 8));

    fill(buf, sizeof buf, 'z');
    tk_strncpy(buf, "abcdef", 3);
    EXPECT_EQ(bytes(buf, 8), bytes("abczzzzz", 8));

    fill(buf, sizeof buf, 'z');
    tk_strncpy(buf, "abc", 3);  // exactly n: still no terminator
    EXPECT_EQ(bytes(buf, 8), bytes("abczzzzz", 8));

    fill(buf, sizeof buf, 'z');
    tk_strncpy(buf, "abc", 0);
    EXPECT_EQ(bytes(buf, 8), bytes("zzzzzzzz", 8));
}

TEST(Strstr, FindsFirstOccurrenceAndHandlesEmptyCases)
{
    const char* hay = "abcabcd";
    EXPECT_EQ(tk_strstr(hay, ""), hay);
    EXPECT_EQ(tk_strstr(hay, nullptr), hay);
    EXPECT_EQ(tk_strstr("", "a"), nullptr);
    EXPECT_EQ(tk_strstr(hay, "abc"), hay);
    EXPECT_EQ(tk_strstr(hay, "bcd"), hay + 4);
    EXPECT_EQ(tk_strstr(hay, "abcd"), hay + 3);
    EXPECT_EQ(tk_strstr(hay, "abcde"), nullptr);
    EXPECT_EQ(tk_strstr(hay, "d"), hay + 6);
    const char* aab = "aab";
    EXPECT_EQ(tk_strstr(aab, "ab"), aab + 1);  // a partial match restarts one later
}

TEST(Memmove, CopiesOverlappingRangesInEitherDirection)
{
    char buf[16];
    fill(buf, sizeof buf, 0);
    for (int i = 0; i < 10; ++i)
        buf[i] = char('0' + i);
    EXPECT_EQ(tk_memmove(buf + 2, buf, 6), buf + 2);  // destination above source
    EXPECT_STREQ(buf, "0101234589");

    fill(buf, sizeof buf, 0);
    for (int i = 0; i < 10; ++i)
        buf[i] = char('0' + i);
    tk_memmove(buf, buf + 3, 6);  // destination below source
    EXPECT_STREQ(buf, "3456786789");

    fill(buf, sizeof buf, 0);
    for (int i = 0; i < 10; ++i)
        buf[i] = char('0' + i);
    tk_memmove(buf, buf, 10);
    tk_memmove(buf + 1, buf, 0);
    EXPECT_STREQ(buf, "0123456789");
}

TEST(MemoryRoutines, FillCopyAndCompareAsUnsignedBytes)
{
    unsigned char buf[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(tk_memset(buf + 1, 0x1ab, 3), buf + 1);  // only the low byte is stored
    const unsigned char filled[6] = {1, 0xab, 0xab, 0xab, 5, 6};
    EXPECT_EQ(bytes(buf, 6), bytes(filled, 6));

    unsigned char dst[6] = {};
    EXPECT_EQ(tk_memcpy(dst, buf, 6), dst);
    EXPECT_EQ(bytes(dst, 6), bytes(filled, 6));

    const unsigned char a[] = {1, 0x80, 3};
    const unsigned char b[] = {1, 0x01, 9};
    EXPECT_EQ(tk_memcmp(a, b, 3), 0x80 - 0x01);
    EXPECT_EQ(tk_memcmp(b, a, 3), 0x01 - 0x80);
    EXPECT_EQ(tk_memcmp(a, b, 1), 0);
    EXPECT_EQ(tk_memcmp(a, b, 0), 0);
}

TEST(MemoryRoutines, CopyIsExactAtEveryAlignmentAndLength)
{
    // Word-wide copies start only where both sides share their alignment;
    // every offset pair and the lengths around the word loops' edges must
    // copy exactly the bytes asked for and touch nothing next to them.
    std::vector<unsigned char> src(200), dst(200);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 7 + 1);
    for (size_t so = 0; so < 8; ++so)
        for (size_t d_off = 0; d_off < 8; ++d_off)
            for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 130}) {
                std::fill(dst.begin(), dst.end(), 0xEE);
                EXPECT_EQ(tk_memcpy(dst.data() + 16 + d_off, src.data() + so, n), dst.data() + 16 + d_off);
                for (size_t i = 0; i < dst.size(); ++i) {
                    const bool inside = i >= 16 + d_off && i < 16 + d_off + n;
                    const unsigned char want = inside ? src[so + i - 16 - d_off] : 0xEE;
                    if (dst[i] != want) {
                        ADD_FAILURE() << "src+" << so << " dst+" << d_off << " n=" << n << " byte " << i;
                        break;
                    }
                }
            }
}

TEST(MemoryRoutines, FillIsExactAtEveryAlignmentAndLength)
{
    std::vector<unsigned char> buf(200);
    for (size_t off = 0; off < 8; ++off)
        for (size_t n : {0, 1, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 130}) {
            std::fill(buf.begin(), buf.end(), 0xEE);
            EXPECT_EQ(tk_memset(buf.data() + 16 + off, 0x3c5, n), buf.data() + 16 + off);
            for (size_t i = 0; i < buf.size(); ++i) {
                const bool inside = i >= 16 + off && i < 16 + off + n;
                if (buf[i] != (inside ? 0xC5 : 0xEE)) {
                    ADD_FAILURE() << "dst+" << off << " n=" << n << " byte " << i;
                    break;
                }
            }
        }
}

TEST(StringCompare, DifferenceOfFirstUnequalUnsignedCharacters)
{
    struct row {
        const char* a;
        const char* b;
        int cmp;
    };
    const row rows[] = {
        {"abc", "abc", 0},
        {"abc", "abd", 'c' - 'd'},
        {"ab", "abc", -'c'},
        {"abc", "ab", 'c'},
        {"", "", 0},
        {"\xc3\xa7", "c", 0xc3 - 'c'},  // bytes above 0x7f compare as unsigned
    };
    for (const auto& r : rows)
        EXPECT_EQ(tk_strcmp(r.a, r.b), r.cmp) << r.a << " vs " << r.b;

    EXPECT_EQ(tk_strncmp("abcx", "abcy", 3), 0);
    EXPECT_EQ(tk_strncmp("abcx", "abcy", 4), 'x' - 'y');
    EXPECT_EQ(tk_strncmp("a", "b", 0), 0);
    EXPECT_EQ(tk_strncmp("ab", "ab", 10), 0);  // stops at the terminator
    EXPECT_EQ(tk_strncmp("ab", "abc", 10), -'c');
    EXPECT_EQ(tk_strncmp("\xff", "\x01", 1), 0xff - 0x01);
}

TEST(StringCopies, CopyAppendLengthAndSearch)
{
    char buf[16];
    fill(buf, sizeof buf, 'z');
    EXPECT_EQ(tk_strcpy(buf, "hi"), buf);
    EXPECT_EQ(bytes(buf, 4), bytes("hi\0z", 4));
    EXPECT_EQ(tk_strcat(buf, " there"), buf);
    EXPECT_STREQ(buf, "hi there");
    EXPECT_EQ(tk_strlen(buf), 8u);
    EXPECT_EQ(tk_strlen(""), 0u);
    tk_strcpy(buf, "");
    tk_strcat(buf, "");
    EXPECT_STREQ(buf, "");

    const char* s = "a=b=c";
    EXPECT_EQ(tk_strchr(s, '='), s + 1);
    EXPECT_EQ(tk_strchr(s, 'c'), s + 4);
    EXPECT_EQ(tk_strchr(s, 'x'), nullptr);
    EXPECT_EQ(tk_strchr(s, 0), s + 5);  // the terminator itself
    const char* t = "\xc3\xa7";
    EXPECT_EQ(tk_strchr(t, 0xa7), t + 1);  // compared as a char, not an int
}

} // namespace
