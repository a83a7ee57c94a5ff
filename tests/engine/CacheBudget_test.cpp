#include "engine/io/CacheBudget.h"
#include "engine/io/EngineFile.h"
#include "platform/TestFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace crvnt;
using crvnt::test::ReadFile;
using crvnt::test::TTestFolder;

namespace {

constexpr uint32_t BufferBytes = 32768;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(i * 13 + seed + i / 4099);
    }
    return v;
}

// The process's budget set to the smallest limit for one test, and put back afterwards.
class CacheBudgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Budget.SetLimit(TCacheBudget::MinimumLimit);
        Budget.ResetPeak();
        HeldBefore = Budget.Held();
    }
    void TearDown() override { Budget.SetLimit(TCacheBudget::DefaultLimit); }

    // Files with a per-file buffer count far above what the budget holds.
    std::vector<std::unique_ptr<TEngineFile>> CreateFiles(int count) {
        std::vector<std::unique_ptr<TEngineFile>> files;
        for (int i = 0; i < count; ++i) {
            auto f = std::make_unique<TEngineFile>();
            f->Create(Folder / ("T" + std::to_string(i) + ".dat"), "T" + std::to_string(i),
                      TFileLockMode::Exclusive);
            f->SetCacheLimits(BufferBytes, 8192);
            files.push_back(std::move(f));
        }
        return files;
    }

    TCacheBudget& Budget = TCacheBudget::Process();
    uint64_t HeldBefore = 0;
    TTestFolder Folder;
};

} // namespace

TEST_F(CacheBudgetTest, ManyOpenFilesStayWithinTheBudgetAndKeepTheirBytes) {
    // 24 files of 256 KB each, written and read in turns: six times what the budget holds.
    auto files = CreateFiles(24);
    const size_t size = 8 * BufferBytes;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < files.size(); ++i) {
            const auto data = Pattern(size, static_cast<uint8_t>(i));
            if (round == 0) {
                files[i]->WriteAt(0, data.data(), data.size()); // dirty, never flushed by the test
            } else {
                std::vector<uint8_t> back(size);
                files[i]->ReadAt(0, back.data(), back.size());
                EXPECT_EQ(back, data) << "file " << i;
            }
        }
    }
    EXPECT_LE(Budget.Peak(), Budget.Limit() + BufferBytes);
    // A dirty buffer taken back for another file was written to its own file first.
    const auto first = Pattern(size, 0);
    const std::string disk = ReadFile(Folder / "T0.dat");
    ASSERT_EQ(disk.size(), size);
    EXPECT_EQ(std::vector<uint8_t>(disk.begin(), disk.end()), first);
}

TEST_F(CacheBudgetTest, BuffersGoBackWhenFilesClose) {
    auto files = CreateFiles(3);
    const auto data = Pattern(BufferBytes * 6, 5);
    for (auto& f : files) {
        f->WriteAt(0, data.data(), data.size());
        EXPECT_GT(f->CachedBufferCount(), 0u);
    }
    EXPECT_GT(Budget.Held(), HeldBefore);
    for (auto& f : files) {
        f->Close();
        EXPECT_EQ(f->CachedBufferCount(), 0u);
    }
    // What is left are at most the spares kept for the next file (an eighth of the limit).
    EXPECT_LE(Budget.Held(), HeldBefore + Budget.Limit() / 8);
    // A file that opens next is served from them, and no more is held for it than before.
    auto again = CreateFiles(1);
    again[0]->WriteAt(0, data.data(), BufferBytes * 2);
    EXPECT_LE(Budget.Held(), HeldBefore + Budget.Limit() / 8 + 2 * BufferBytes);
}

TEST_F(CacheBudgetTest, ChargesOfDecodedPagesMakeBuffersGiveWay) {
    TBudgetCharge pages;
    pages.Set(Budget.Limit() - 4 * BufferBytes);
    auto files = CreateFiles(2);
    const auto data = Pattern(BufferBytes * 16, 9);
    files[0]->WriteAt(0, data.data(), data.size());
    files[1]->WriteAt(0, data.data(), data.size());
    EXPECT_LE(Budget.Held(), Budget.Limit() + BufferBytes);
    std::vector<uint8_t> back(data.size());
    files[0]->ReadAt(0, back.data(), back.size());
    EXPECT_EQ(back, data);
    pages.Set(0);
    EXPECT_EQ(Budget.Charged(), 0u);
}

TEST_F(CacheBudgetTest, FilesOnSeveralThreadsShareTheBudget) {
    // Each thread works on files of its own; the budget takes buffers back across all of them. Over
    // the limit only a file that holds none while every other file is busy: a buffer per thread.
    constexpr int Threads = 4;
    std::vector<std::vector<std::unique_ptr<TEngineFile>>> files;
    for (int t = 0; t < Threads; ++t) {
        files.push_back(CreateFiles(0));
        for (int i = 0; i < 6; ++i) {
            auto f = std::make_unique<TEngineFile>();
            f->Create(Folder / ("P" + std::to_string(t) + "_" + std::to_string(i) + ".dat"), "P",
                      TFileLockMode::Exclusive);
            f->SetCacheLimits(BufferBytes, 8192);
            files.back().push_back(std::move(f));
        }
    }
    std::vector<int> failures(Threads, 0);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < Threads; ++t) {
            workers.emplace_back([&, t] {
                for (size_t i = 0; i < files[static_cast<size_t>(t)].size(); ++i) {
                    TEngineFile& f = *files[static_cast<size_t>(t)][i];
                    const auto data =
                        Pattern(BufferBytes * 10, static_cast<uint8_t>(t * 16 + static_cast<int>(i)));
                    f.WriteAt(0, data.data(), data.size());
                    std::vector<uint8_t> back(data.size());
                    f.ReadAt(0, back.data(), back.size());
                    failures[static_cast<size_t>(t)] += back != data;
                }
            });
        }
    }
    EXPECT_EQ(failures, std::vector<int>(Threads, 0));
    EXPECT_LE(Budget.Peak(), Budget.Limit() + Threads * uint64_t{BufferBytes});
}
