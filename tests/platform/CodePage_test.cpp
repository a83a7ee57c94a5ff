#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    std::string utf8 = Win1252ToUtf8(all);
    EXPECT_TRUE(IsValidUtf8(utf8));
    EXPECT_EQ(Utf8ToWin1252(utf8), all);
}

TEST(CodePage, KnownCharacters) {
    struct TCase {
        const char* Ansi;
        const char* Utf8;
    };
    const TCase cases[] = {
        {"Jobs", "Jobs"},
        {"\x80", "\xE2\x82\xAC"},   // euro sign
        {"caf\xE9", "caf\xC3\xA9"}, // e acute
        {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
        {"\x85", "\xE2\x80\xA6"}, // ellipsis
        {"\x9F", "\xC5\xB8"},     // Y diaeresis
        {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
        {"\x81", "\xC2\x81"}, // undefined position keeps its control code point
        {"a\r\nb", "a\r\nb"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Win1252ToUtf8(c.Ansi), c.Utf8) << c.Ansi;
        EXPECT_EQ(Utf8ToWin1252(c.Utf8), c.Ansi) << c.Utf8;
    }
    EXPECT_EQ(Win1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(CodePage, UnmappableAndMalformedTextBecomesReplacement) {
    struct TCase {
        const char* Utf8;
        const char* Ansi;
    };
    const TCase cases[] = {
        {"\xE4\xB8\xAD", "?"},       // a CJK character 1252 does not have
        {"\xF0\x9F\x98\x80x", "?x"}, // outside the basic plane
        {"\xC3", "?"},               // cut-off sequence
        {"\xC3(", "?("},
        {"\xC0\xAF", "??"},      // overlong "/"
        {"\xED\xA0\x80", "???"}, // surrogate
        {"\xFF\xFE", "??"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Utf8ToWin1252(c.Utf8), c.Ansi) << c.Utf8;
    }
    EXPECT_EQ(Utf8ToWin1252("\xE4\xB8\xAD", '_'), "_");
}

TEST(CodePage, Utf8Validation) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("plain"));
    EXPECT_TRUE(IsValidUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("caf\xE9"));
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));
}

TEST(CodePage, SystemTextIsConvertedOnlyWhenItIsUtf8) {
    EXPECT_EQ(SystemTextToWin1252("No such file or directory"), "No such file or directory");
    // A UTF-8 locale's message or path is converted; a single-byte locale's text is kept as it is.
    EXPECT_EQ(SystemTextToWin1252("Permission refus\xC3\xA9"), "Permission refus\xE9");
    EXPECT_EQ(SystemTextToWin1252("Permission refus\xE9"), "Permission refus\xE9");
}

} // namespace
} // namespace crvnt
