#include "engine/io/EngineFile.h"

#include "EngineErrorCode.h"
#include "engine/io/EngineError.h"
#include "platform/TestFolder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

using namespace crvnt;
using crvnt::test::CodeOf;
using crvnt::test::ReadFile;
using crvnt::test::TTestFolder;

namespace {

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<uint8_t>(i * 31 + seed);
    }
    return v;
}

} // namespace

TEST(EngineFile, CachedWritesReadBackAndReachTheDiskOnFlush) {
    TTestFolder folder;
    const std::string path = folder / "T.dat";
    TEngineFile f;
    f.Create(path, "T", TFileLockMode::Exclusive);
    f.SetCacheLimits(512, 4); // a tiny cache forces evictions and read-ahead runs
    const auto data = Pattern(10000, 7);
    // Written out of order and across buffer boundaries.
    f.WriteAt(5000, data.data() + 5000, 5000);
    f.WriteAt(0, data.data(), 5000);
    EXPECT_EQ(f.Size(), 10000u);
    std::vector<uint8_t> back(10000);
    f.ReadAt(0, back.data(), back.size());
    EXPECT_EQ(back, data);
    f.Flush();
    const std::string disk = ReadFile(path);
    ASSERT_EQ(disk.size(), 10000u);
    EXPECT_EQ(std::memcmp(disk.data(), data.data(), data.size()), 0);

    // Reading past the end: ReadAt fails with 9217, ReadAtMost returns what is there.
    uint8_t tail[100];
    EXPECT_EQ(f.ReadAtMost(9950, tail, sizeof tail), 50u);
    EXPECT_EQ(CodeOf([&] { f.ReadAt(9950, tail, sizeof tail); }), ERR_READ);
    EXPECT_EQ(f.ReadAtMost(20000, tail, sizeof tail), 0u);

    f.Truncate(3000);
    EXPECT_EQ(f.Size(), 3000u);
    EXPECT_EQ(f.ReadAtMost(2990, tail, sizeof tail), 10u);
    // Growing again after a cut shows zeros, not the old bytes.
    const uint8_t one = 1;
    f.WriteAt(4000, &one, 1);
    f.ReadAt(3000, back.data(), 1000);
    EXPECT_EQ(std::count(back.begin(), back.begin() + 1000, 0), 1000);
    f.Close();
    EXPECT_EQ(ReadFile(path).size(), 4001u);
}

// Caches write back their dirty entries in ascending number, whatever the map's order.
TEST(EngineFile, DirtyEntriesComeInFileOrder) {
    struct TEntry {
        int32_t Number = 0;
        bool Dirty = false;
    };
    std::unordered_map<int32_t, std::unique_ptr<TEntry>> cache;
    for (const auto& [number, dirty] : {std::pair{9, true}, {2, false}, {7, true}, {1, true}, {4, false}}) {
        cache[number] = std::make_unique<TEntry>(TEntry{number, dirty});
    }
    std::vector<int32_t> order;
    for (const TEntry* entry : DirtyInFileOrder(cache)) {
        order.push_back(entry->Number);
    }
    EXPECT_EQ(order, (std::vector<int32_t>{1, 7, 9}));
    EXPECT_TRUE(DirtyInFileOrder(std::unordered_map<int32_t, std::unique_ptr<TEntry>>{}).empty());
}

TEST(EngineFile, DirectTransfersStayCoherentWithTheCache) {
    TTestFolder folder;
    const std::string path = folder / "T.dat";
    TEngineFile f;
    f.Create(path, "T", TFileLockMode::None);
    f.SetCacheLimits(4096, 8);
    const auto data = Pattern(8192, 1);
    f.WriteAt(0, data.data(), data.size());
    // A direct read sees cached (not yet flushed) bytes; a direct write updates cached copies.
    uint8_t head[16];
    f.ReadDirect(100, head, sizeof head);
    EXPECT_EQ(std::memcmp(head, data.data() + 100, sizeof head), 0);
    const uint8_t stamp[4] = {9, 9, 9, 9};
    f.WriteDirect(0, stamp, 4);
    uint8_t back[4];
    f.ReadAt(0, back, 4);
    EXPECT_EQ(std::memcmp(back, stamp, 4), 0);

    // Another writer changes the file: Invalidate drops the stale cache.
    f.Flush();
    TEngineFile other;
    other.Open(path, "T", false, TFileLockMode::None);
    const uint8_t changed[4] = {7, 7, 7, 7};
    other.WriteDirect(4096, changed, 4);
    f.Invalidate();
    f.ReadAt(4096, back, 4);
    EXPECT_EQ(std::memcmp(back, changed, 4), 0);
}

TEST(EngineFile, LocksAndAccess) {
    TTestFolder folder;
    const std::string path = folder / "T.dat";
    {
        TEngineFile f;
        f.Create(path, "T", TFileLockMode::None);
        f.WriteAt(0, "abc", 3);
    }
    TEngineFile a;
    TEngineFile b;
    a.Open(path, "T", false, TFileLockMode::Exclusive);
    EXPECT_EQ(CodeOf([&] { b.Open(path, "T", false, TFileLockMode::Exclusive); }), ERR_ACCESS_DENIED);
    EXPECT_EQ(CodeOf([&] { b.Open(path, "T", false, TFileLockMode::Shared); }), ERR_ACCESS_DENIED);
    a.Close();
    a.Open(path, "T", false, TFileLockMode::Shared);
    EXPECT_EQ(CodeOf([&] { b.Open(path, "T", false, TFileLockMode::Shared); }), 0);
    EXPECT_EQ(CodeOf([&] {
                  TEngineFile c;
                  c.Open(path, "T", false, TFileLockMode::Exclusive);
              }),
              ERR_ACCESS_DENIED);
    a.Close();
    b.Close();

    EXPECT_EQ(CodeOf([&] { a.Open(folder / "Missing.dat", "Missing", false, TFileLockMode::None); }),
              ERR_FILE_NOT_FOUND);
    // A file without write permission opens read-only; writes are refused.
    if (::geteuid() != 0) {
        ::chmod(path.c_str(), 0444);
        a.Open(path, "T", false, TFileLockMode::None);
        EXPECT_TRUE(a.IsReadOnly());
        EXPECT_EQ(CodeOf([&] { a.WriteAt(0, "x", 1); }), ERR_ACCESS_DENIED);
        a.Close();
    }
    a.Open(path, "T", true, TFileLockMode::None);
    EXPECT_TRUE(a.IsReadOnly());
    EXPECT_EQ(CodeOf([&] { a.Truncate(0); }), ERR_ACCESS_DENIED);
    char back[3];
    a.ReadAt(0, back, 3);
    EXPECT_EQ(std::string(back, 3), "abc");
    a.Close();
    EXPECT_EQ(CodeOf([&] { a.ReadAt(0, back, 1); }), ERR_INVALID_HANDLE);
}

// Something other than a regular file where a table file belongs is refused at once, in words, by
// every way of opening it: never an "unknown operating system error", never a hang on a pipe.
TEST(EngineFile, FoldersDevicesAndPipesAreRefusedInWords) {
    TTestFolder folder;
    std::filesystem::create_directories(folder / "T.dat");
    ASSERT_EQ(::mkfifo((folder / "T.idx").c_str(), 0644), 0);
    std::filesystem::create_symlink("/dev/null", folder / "T.blb");
    const struct {
        const char* File;
        const char* Words;
        int OSError;
    } cases[] = {{"T.dat", "is a folder", EISDIR},
                 {"T.idx", "is not a regular file", EINVAL},
                 {"T.blb", "is not a regular file", EINVAL}};
    for (const auto& c : cases) {
        const std::function<void(TEngineFile&)> opens[] = {
            [&](TEngineFile& f) { f.Open(folder / c.File, "T", false, TFileLockMode::Exclusive); },
            [&](TEngineFile& f) { f.Open(folder / c.File, "T", true, TFileLockMode::None); },
            [&](TEngineFile& f) { f.Create(folder / c.File, "T", TFileLockMode::Exclusive); },
        };
        for (const auto& open : opens) {
            SCOPED_TRACE(c.File);
            TEngineFile f;
            try {
                open(f);
                ADD_FAILURE() << "opened";
            } catch (const EEngineError& e) {
                EXPECT_EQ(e.ErrorCode, ERR_OS_UNKNOWN);
                EXPECT_EQ(e.OSErrorCode, c.OSError);
                EXPECT_EQ(std::string(e.what()),
                          std::string("Engine Error # 11047 The table or backup file 'T' cannot be used: ") +
                              c.File + " " + c.Words);
            }
            EXPECT_FALSE(f.IsOpen());
        }
    }
    // A folder met by any other file operation.
    EXPECT_EQ(std::string(EEngineError::FromOS(EISDIR, "T").what()),
              "Engine Error # 11047 The table or backup file 'T' is a folder");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "T.dat"));
}
