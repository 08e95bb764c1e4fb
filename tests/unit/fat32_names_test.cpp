// FAT32 names: display form of short names, the long-name checksum, the 8.3
// basis and numeric tails, UTF-8/UTF-16 conversion and which names a new
// entry may carry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/host_rename.h"
#include "fs/fat32_volume.h"

namespace {

std::string shown(const char* name11)
{
    char out[short_display_size];
    format_short_name(reinterpret_cast<const uint8_t*>(name11), out);
    return out;
}

TEST(ShortNames, DisplayForm)
{
    struct { const char* raw; const char* shown; } cases[] = {
        {"README  TXT", "readme.txt"}, {"KERNEL  ELF", "kernel.elf"}, {".          ", "."},
        {"..         ", ".."}, {"NOEXT      ", "noext"}, {"A B     C  ", "a b.c"},
        // Code page 850 beyond ASCII, as mtools writes short names.
        {"\x80OK     TXT", "\xc3\xa7ok.txt"},                       // Ç -> ç
        {"\x9A\x81\x99\xd5    \x90XT", "\xc3\xbc\xc3\xbc\xc3\xb6\xc4\xb1.\xc3\xa9xt"},
        {"\x05" "ABC    TXT", "\xc3\xb5" "abc.txt"},               // 0x05 stands for 0xE5 (Õ)
        {"\xb0\xb1      TXT", "\xe2\x96\x91\xe2\x96\x92.txt"},
    };
    for (auto& c : cases)
        EXPECT_EQ(shown(c.raw), c.shown) << c.raw;
}

TEST(ShortNames, ChecksumMatchesTheStandardRotation)
{
    // Values computed with the rotate-right-and-add rule by hand.
    auto sum = [](const char* n) {
        uint8_t s = 0;
        for (int i = 0; i < 11; ++i)
            s = uint8_t(((s & 1) << 7) + (s >> 1) + uint8_t(n[i]));
        return s;
    };
    for (const char* n : {"KERNEL~1ELF", "ALONGN~1TXT", "README  TXT", "A          "})
        EXPECT_EQ(fat_checksum(reinterpret_cast<const uint8_t*>(n)), sum(n)) << n;
    EXPECT_EQ(fat_checksum(reinterpret_cast<const uint8_t*>("ALONGN~1TXT")), 0x42);
}

struct basis_case {
    const char* name;
    const char* basis;  // 11 bytes
    bool long_name;
    const char* tail1;  // the basis with ~1
};

TEST(ShortNames, BasisAndTail)
{
    basis_case cases[] = {
        {"KERNEL.ELF", "KERNEL  ELF", false, nullptr},
        {"kernel.elf", "KERNEL  ELF", true, "KERNEL~1ELF"},
        {"archive.html", "ARCHIVE HTM", true, "ARCHIV~1HTM"},
        {"Documents", "DOCUMENT   ", true, "DOCUME~1   "},
        {"My Document.txt", "MYDOCUMETXT", true, "MYDOCU~1TXT"},
        {".bashrc", "BASHRC     ", true, "BASHRC~1   "},
        {"a+b.c", "A_B     C  ", true, "A_B~1   C  "},
        {"merhaba d\xc3\xbcnya.txt", "MERHABADTXT", true, "MERHAB~1TXT"},
        {"x.tar.gz", "XTAR    GZ ", true, "XTAR~1  GZ "},
        {"README", "README     ", false, nullptr},
        {"AB", "AB         ", false, nullptr},
        {"\xc3\xbc", "_          ", true, "_~1        "},
    };
    for (auto& c : cases) {
        uint8_t basis[11];
        bool lfn = make_basis_name(c.name, basis);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(basis), 11), c.basis) << c.name;
        EXPECT_EQ(lfn, c.long_name) << c.name;
        if (c.tail1 != nullptr) {
            uint8_t out[11];
            apply_numeric_tail(out, basis, 1);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), c.tail1) << c.name;
        }
    }
    uint8_t basis[11], out[11];
    make_basis_name("merhabadunya.txt", basis);
    apply_numeric_tail(out, basis, 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), "MERHA~10TXT");
    apply_numeric_tail(out, basis, 1000);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), "MER~1000TXT");
}

TEST(LongNames, Utf8AndUtf16RoundTrip)
{
    const char* names[] = {"plain.txt", "merhaba d\xc3\xbcnya.txt", "\xe2\x82\xac uro",
                           "emoji \xf0\x9f\x98\x80.txt", "\xc4\xb1\xc5\x9f\xc4\x9f"};
    for (const char* n : names) {
        uint16_t units[255];
        int count = utf8_to_utf16(n, units, 255);
        ASSERT_GT(count, 0) << n;
        char back[800];
        utf16_to_utf8(units, unsigned(count), back, sizeof back);
        EXPECT_STREQ(back, n);
    }
    uint16_t units[8];
    EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80", units, 8), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80", "a\x80"})
        EXPECT_EQ(utf8_to_utf16(bad, units, 8), -1) << bad;
    EXPECT_EQ(utf8_to_utf16("123456789", units, 8), -1);
}

TEST(LongNames, Utf16ToUtf8NeverCutsACharacter)
{
    uint16_t units[] = {'a', 0x00FC, 0x20AC, 0};
    char out[5];
    utf16_to_utf8(units, 4, out, sizeof out);  // 'a' + 2 bytes fit, the euro's 3 do not
    EXPECT_STREQ(out, "a\xc3\xbc");
    uint16_t lone[] = {0xD800, 'x'};
    char out2[8];
    utf16_to_utf8(lone, 2, out2, sizeof out2);
    EXPECT_STREQ(out2, "?x");
}

TEST(LongNames, EntryLayout)
{
    uint16_t units[20];
    int n = utf8_to_utf16("abcdefghijklmnopqrst", units, 20);
    ASSERT_EQ(n, 20);
    fat_lfn_entry first, second;
    make_lfn_entry(first, units, 20, 2, true, 0x5A);
    make_lfn_entry(second, units, 20, 1, false, 0x5A);
    EXPECT_EQ(first.order, 0x42);
    EXPECT_EQ(second.order, 0x01);
    EXPECT_EQ(first.attr, 0x0F);
    EXPECT_EQ(first.checksum, 0x5A);
    uint16_t c[13];
    lfn_entry_units(first, c);
    EXPECT_EQ(c[0], 'n');
    EXPECT_EQ(c[6], 't');
    EXPECT_EQ(c[7], 0x0000);
    for (int i = 8; i < 13; ++i)
        EXPECT_EQ(c[i], 0xFFFF);
    lfn_entry_units(second, c);
    EXPECT_EQ(c[0], 'a');
    EXPECT_EQ(c[12], 'm');
    // A name of exactly 13 characters has no terminator.
    make_lfn_entry(first, units, 13, 1, true, 0);
    lfn_entry_units(first, c);
    EXPECT_EQ(c[12], 'm');
    EXPECT_EQ(first.order, 0x41);
}

TEST(LongNames, WhichNamesANewEntryMayCarry)
{
    for (const char* ok : {"a", "Long File Name Example.txt", "x.tar.gz", "merhaba d\xc3\xbcnya.txt",
                           ".hidden", "a+b=c[1];d,e"})
        EXPECT_TRUE(fat_valid_new_name(ok)) << ok;
    std::string too_long(128, 'x');
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "trailing.", "trailing ", "a*b", "a?b", "a:b", "a\"b",
                            "a<b", "a>b", "a|b", "a\\b", "tab\there", "bad\xc3", too_long})
        EXPECT_FALSE(fat_valid_new_name(bad.c_str())) << bad;
    EXPECT_TRUE(fat_valid_new_name(std::string(127, 'x').c_str()));
}

TEST(Names, ComparisonIgnoresAsciiCaseOnly)
{
    EXPECT_TRUE(names_equal("My Document.TXT", "my document.txt"));
    EXPECT_FALSE(names_equal("abc", "abcd"));
    EXPECT_FALSE(names_equal("\xc3\x9c", "\xc3\xbc"));  // no folding beyond ASCII
}

} // namespace
