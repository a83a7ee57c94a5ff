#pragma once
// Settings of the bulk index build for the tests that compare it with one key at a time, and the
// byte comparison of table files they use.

#include "engine/index/IndexBuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace crvnt::test {

// Builds in scope go in small batches and keep few pages in memory: the rest go to the file and are
// read back. Trees whose keys end with the record ID go over to key ranges after a few leaves.
class TSmallBudget {
public:
    explicit TSmallBudget(int32_t rangeFrom = 6) {
        TIndexBuild::Budget = 24 * 1024;
        TIndexBuild::BatchSize = 150;
        TIndexBuild::RangeFrom = rangeFrom;
    }
    ~TSmallBudget() {
        TIndexBuild::Budget = IndexBuildBudget;
        TIndexBuild::BatchSize = IndexBuildBatch;
        TIndexBuild::RangeFrom = IndexBuildRangeFrom;
    }
    TSmallBudget(const TSmallBudget&) = delete;
    TSmallBudget& operator=(const TSmallBudget&) = delete;
};

// Every build in scope goes one key at a time.
class TOneKeyAtATime {
public:
    TOneKeyAtATime() { TIndexBuild::InBulk = false; }
    ~TOneKeyAtATime() { TIndexBuild::InBulk = true; }
    TOneKeyAtATime(const TOneKeyAtATime&) = delete;
    TOneKeyAtATime& operator=(const TOneKeyAtATime&) = delete;
};

// A file's bytes; a data file's without the time of its last header write (offset 63, 8 bytes).
inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (std::filesystem::path(path).extension() == ".dat" && bytes.size() >= 71) {
        std::fill(bytes.begin() + 63, bytes.begin() + 71, 0);
    }
    return bytes;
}

// Same bytes, or where they first differ.
inline ::testing::AssertionResult SameFile(const std::string& a, const std::string& b) {
    const std::vector<uint8_t> x = FileBytes(a);
    const std::vector<uint8_t> y = FileBytes(b);
    if (x == y) {
        return ::testing::AssertionSuccess();
    }
    size_t at = 0;
    while (at < x.size() && at < y.size() && x[at] == y[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << std::filesystem::path(a).filename() << ": " << x.size() << " and "
                                         << y.size() << " bytes, first difference at offset " << at;
}

} // namespace crvnt::test
