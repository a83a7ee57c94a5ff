// Scratch files: what is written reads back, nothing shows in the folder while one is open or after,
// and a folder that takes no new files sends the scratch file to the system's temporary folder.
#include "engine/io/EngineError.h"
#include "engine/io/TempFile.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <numeric>
#include <vector>

namespace crvnt::test {

namespace {

size_t Entries(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) {
        ++n;
    }
    return n;
}

} // namespace

TEST(TempFileTest, ReadsBackWhatWasWrittenAndLeavesNoName) {
    TTestFolder folder;
    {
        TTempFile file(folder.Path(), "Rows");
        std::vector<uint8_t> block(70000);
        std::iota(block.begin(), block.end(), uint8_t{1});
        file.Write(5000, block.data(), block.size());
        file.Write(0, "head", 4);
        EXPECT_EQ(Entries(folder.Path()), 0u);

        std::vector<uint8_t> back(block.size());
        file.Read(5000, back.data(), back.size());
        EXPECT_EQ(back, block);
        char head[4] = {};
        file.Read(0, head, 4);
        EXPECT_EQ(std::string(head, 4), "head");
        // Between and past what was written: zeros.
        std::vector<uint8_t> gap(100, 0xFF);
        file.Read(4000, gap.data(), gap.size());
        EXPECT_EQ(gap, std::vector<uint8_t>(100, 0));
        std::vector<uint8_t> past(64, 0xFF);
        file.Read(1 << 20, past.data(), past.size());
        EXPECT_EQ(past, std::vector<uint8_t>(64, 0));
    }
    EXPECT_EQ(Entries(folder.Path()), 0u);
}

TEST(TempFileTest, AFolderThatTakesNoFilesSendsItToTheTemporaryFolder) {
    TTestFolder folder;
    TTempFile file(folder / "gone", "Rows");
    file.Write(0, "abc", 3);
    char back[3] = {};
    file.Read(0, back, 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    EXPECT_FALSE(std::filesystem::exists(folder / "gone"));
}

} // namespace crvnt::test
