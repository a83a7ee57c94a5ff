#include "engine/index/FullText.h"
#include "engine/index/IndexFile.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"

#include "EngineErrorCode.h"
#include "platform/TestFolder.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace crvnt;
using namespace crvnt::test;
namespace fs = std::filesystem;

TEST(FullText, DefaultParameters) {
    const TTextIndexParams p = TTextIndexParams::Defaults();
    EXPECT_EQ(p.StopWords.size(), 22u);
    EXPECT_TRUE(p.IsStopWord("the"));
    EXPECT_TRUE(p.IsStopWord("Which"));
    EXPECT_FALSE(p.IsStopWord("THEN"));
    std::string separators;
    std::string wordChars;
    for (int c = 0; c < 256; ++c) {
        if (p.IsSeparator(static_cast<uint8_t>(c))) {
            separators += std::to_string(c) + " ";
        }
        ASSERT_FALSE(p.IsSeparator(static_cast<uint8_t>(c)) && p.IsWordChar(static_cast<uint8_t>(c))) << c;
    }
    std::string expected;
    for (int c = 1; c <= 32; ++c)
        expected += std::to_string(c) + " ";
    for (int c = 42; c <= 47; ++c)
        expected += std::to_string(c) + " ";
    for (int c = 58; c <= 62; ++c)
        expected += std::to_string(c) + " ";
    expected += "92 96 ";
    EXPECT_EQ(separators, expected);
    for (int c : {int('a'), int('Z'), int('0'), int('9'), int('_'), 128, 200, 254}) {
        EXPECT_TRUE(p.IsWordChar(static_cast<uint8_t>(c))) << c;
    }
    for (int c : {0, int('!'), int('\''), int('&'), int('@'), int('['), 255}) {
        EXPECT_FALSE(p.IsWordChar(static_cast<uint8_t>(c))) << c;
    }
}

TEST(FullText, WordsAreSplitSortedOnceEachAndStopWordsDropped) {
    const TTextIndexParams p = TTextIndexParams::Defaults();
    // "'" and "&" neither separate nor join: they are skipped inside a word.
    EXPECT_EQ(SplitTextWords("The quick, brown fox; the QUICK fox's tail\r\nof R&D", p),
              (std::vector<std::string>{"BROWN", "FOX", "FOXS", "QUICK", "RD", "TAIL"}));
    EXPECT_TRUE(SplitTextWords("", p).empty());
    EXPECT_TRUE(SplitTextWords("  ...  the of  ", p).empty());
    // A word keeps its first 61 word characters.
    const std::string longWord(70, 'x');
    EXPECT_EQ(SplitTextWords(longWord + " y", p), (std::vector<std::string>{std::string(61, 'X'), "Y"}));
    // The token hook decides; a hook that fails lets the word through.
    const TTextTokenHook hook = [](const std::string& w) {
        if (w == "boom") {
            throw std::runtime_error("hook failed");
        }
        return w != "skip";
    };
    EXPECT_EQ(SplitTextWords("keep skip boom", p, hook), (std::vector<std::string>{"BOOM", "KEEP"}));
    const auto keys = TextKeysOf(7, "beta alpha", 12, p);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys[0].data() + 3), 5), "ALPHA");
    EXPECT_EQ(keys[0][2], 7);
    EXPECT_EQ(GetKeyInt32(keys[1].data() + 64), 12);
}

namespace {

class ParamChainTest : public ::testing::Test {
protected:
    ParamChainTest() {
        TIndexFileOptions o;
        o.PageSize = 64; // data area 51 bytes
        o.Signatures = {MD5Of(std::string("s"))};
        Idx.CreateFile(Dir + "/p.idx", "P", TFileLockMode::None, o);
    }
    ~ParamChainTest() override { Idx.CloseFile(); }
    uint16_t ReadError() {
        return CodeOf([&] { (void)Idx.ReadTextParams(); });
    }
    TTestFolder Folder;
    const std::string Dir = Folder.Path();
    TEngineIndexFile Idx;
};

} // namespace

// With a 51-byte data area: count (4) + length (4) + 39 bytes end at offset 47; the next length fits
// in 47..50, but its 5 bytes do not, so they open the second page.
TEST_F(ParamChainTest, ALengthAndItsBytesMayLieOnDifferentPages) {
    TTextIndexParams p = TTextIndexParams::Defaults();
    p.StopWords = {std::string(39, 'a'), "bbbbb", "", "c"};
    Idx.WriteTextParams(p);
    const int32_t first = Idx.DataRootPage(TextIndexSlot);
    ASSERT_NE(first, 0);
    TIndexPage& page1 = Idx.ReadPage(first, TPageFormat::Raw(64));
    EXPECT_EQ(page1.PageType, ptTextParams);
    EXPECT_EQ(GetLE<int32_t>(page1.Raw.data()), 4);
    EXPECT_EQ(GetLE<int32_t>(page1.Raw.data() + 4), 39);
    EXPECT_EQ(GetLE<int32_t>(page1.Raw.data() + 47), 5);
    const int32_t second = page1.RightNumber;
    ASSERT_NE(second, 0);
    TIndexPage& page2 = Idx.ReadPage(second, TPageFormat::Raw(64));
    EXPECT_EQ(page2.PageType, ptTextParams);
    EXPECT_EQ(page2.LeftNumber, first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page2.Raw.data()), 5), "bbbbb");
    EXPECT_EQ(Idx.ReadTextParams(), p);
    // Written again shorter, the chain gives back the pages it no longer needs.
    const int32_t pagesBefore = Idx.PageCount();
    Idx.WriteTextParams(TTextIndexParams{{}, p.Separators, p.WordChars});
    EXPECT_EQ(Idx.PageCount(), pagesBefore);
    EXPECT_NE(Idx.Header().NextFreePage, 0);
    EXPECT_EQ(Idx.ReadTextParams().StopWords.size(), 0u);
    // Across a close and open.
    Idx.WriteTextParams(p);
    Idx.Flush();
    TIndexFileOptions o;
    o.PageSize = 64;
    o.Signatures = {MD5Of(std::string("s"))};
    TEngineIndexFile again;
    again.OpenFile(Dir + "/p.idx", "P", true, TFileLockMode::None, o);
    EXPECT_EQ(again.ReadTextParams(), p);
}

TEST_F(ParamChainTest, DamagedChainsAreCorruption) {
    Idx.WriteTextParams(TTextIndexParams::Defaults());
    const int32_t first = Idx.DataRootPage(TextIndexSlot);
    TIndexPage& page = Idx.ReadPage(first, TPageFormat::Raw(64));
    ASSERT_EQ(ReadError(), 0);
    page.PageType = ptLeaf; // first page not of type 4
    EXPECT_EQ(ReadError(), ERR_INDEX_BUFFERS_CORRUPT);
    page.PageType = ptTextParams;
    PutLE<int32_t>(page.Raw.data(), -1); // negative stop-word count
    EXPECT_EQ(ReadError(), ERR_INDEX_BUFFERS_CORRUPT);
    PutLE<int32_t>(page.Raw.data(), 1000); // more words than the chain holds
    EXPECT_EQ(ReadError(), ERR_INDEX_BUFFERS_CORRUPT);
    PutLE<int32_t>(page.Raw.data(), 1);
    PutLE<int32_t>(page.Raw.data() + 4, 0x7FFFFFFF); // a length beyond one data area
    EXPECT_EQ(ReadError(), ERR_INDEX_BUFFERS_CORRUPT);
    PutLE<int32_t>(page.Raw.data(), 0);
    PutLE<int32_t>(page.Raw.data() + 4, 31); // a character set that is not 32 bytes
    EXPECT_EQ(ReadError(), ERR_INDEX_BUFFERS_CORRUPT);
    PutLE<int32_t>(page.Raw.data() + 4, 32);
    page.RightNumber = first; // a chain that loops on itself
    EXPECT_EQ(ReadError(), ERR_INDEX_BUFFERS_CORRUPT);
    Idx.SetDataRootPage(TextIndexSlot, 0);
    EXPECT_EQ(Idx.ReadTextParams(), TTextIndexParams::Defaults());
}
