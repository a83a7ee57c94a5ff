#include "platform/WideText.h"

#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

// Latin, Greek, Cyrillic, CJK, a combining mark and an emoji (a surrogate pair in UTF-16).
const std::string Scripts = "Gr\xC3\xBC\xC3\x9F \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 "
                            "\xD0\x96\xD1\x83\xD0\xBA \xE6\xBC\xA2\xE5\xAD\x97 e\xCC\x81 \xF0\x9F\x98\x80";

TEST(WideText, Utf8AndUtf16RoundTripEveryScript) {
    const std::u16string units = Utf8ToUtf16(Scripts);
    EXPECT_EQ(units.back(), u'\xDE00');
    EXPECT_EQ(units[units.size() - 2], u'\xD83D') << "the emoji is one surrogate pair";
    EXPECT_EQ(Utf16ToUtf8(units), Scripts);
    EXPECT_EQ(FindUnpairedSurrogate(units), std::u16string::npos);
    EXPECT_EQ(Utf16LEBytesToUtf8(Utf8ToUtf16LEBytes(Scripts)), Scripts);
}

TEST(WideText, LoneSurrogatesKeepTheirNumberInTheThreeByteForm) {
    const std::u16string units = {u'a', u'\xDC01', u'\xD800', u'b', u'\xD83D'};
    const std::string text = Utf16ToUtf8(units);
    EXPECT_EQ(text, "a\xED\xB0\x81\xED\xA0\x80"
                    "b\xED\xA0\xBD");
    EXPECT_FALSE(IsValidUtf8(text)) << "told apart from valid UTF-8";
    EXPECT_EQ(Utf8ToUtf16(text), units);
    EXPECT_EQ(FindUnpairedSurrogate(units), 1u);
    EXPECT_EQ(Utf8ToUtf16("a\xFF"), (std::u16string{u'a', u'\xFFFD'}));
}

TEST(WideText, CutsNeverSplitAPair) {
    const std::u16string units = u"ab\U0001F600c";
    struct Case {
        size_t Max;
        size_t Length;
    } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {9, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(WideCutLength(units, c.Max), c.Length) << c.Max;
    }
}

TEST(WideText, LetterCaseOfTheCommonAlphabets) {
    struct Case {
        char16_t Lower, Upper;
    } cases[] = {{u'a', u'A'},         {u'\xE9', u'\xC9'},   {u'\xFF', u'\x178'},  {u'\x101', u'\x100'},
                 {u'\x13A', u'\x139'}, {u'\x3C9', u'\x3A9'}, {u'\x3AC', u'\x386'}, {u'\x436', u'\x416'},
                 {u'\x451', u'\x401'}, {u'\x463', u'\x462'}, {u'\x561', u'\x531'}, {u'\xFF41', u'\xFF21'}};
    for (const auto& c : cases) {
        EXPECT_EQ(UpperWideUnit(c.Lower), c.Upper) << static_cast<int>(c.Lower);
        EXPECT_EQ(LowerWideUnit(c.Upper), c.Lower) << static_cast<int>(c.Upper);
    }
    EXPECT_EQ(UpperWideUnit(u'\x3C2'), u'\x3A3') << "final sigma";
    for (const char16_t unchanged : {u'1', u'\x6F22', u'\xD83D', u'\xDE00', u'\x131', u'\xD7', u'\xF7'}) {
        EXPECT_EQ(UpperWideUnit(unchanged), unchanged);
        EXPECT_EQ(LowerWideUnit(unchanged), unchanged);
    }
}

TEST(WideText, FindsTheFirstCharacterWindows1252CannotHold) {
    char32_t cp = 0;
    EXPECT_EQ(FindNonWin1252("Gr\xC3\xBCn \xE2\x82\xAC", cp), std::string::npos);
    EXPECT_EQ(FindNonWin1252("ab\xCE\xA9z", cp), 2u);
    EXPECT_EQ(cp, U'\x3A9');
    EXPECT_EQ(CodePointName(cp), "U+03A9");
    EXPECT_EQ(FindNonWin1252("\xF0\x9F\x98\x80", cp), 0u);
    EXPECT_EQ(CodePointName(cp), "U+1F600");
}

} // namespace
} // namespace crvnt
