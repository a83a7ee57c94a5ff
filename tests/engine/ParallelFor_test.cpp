#include "engine/io/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace crvnt;

TEST(ParallelFor, EveryItemRunsOnceWhateverTheCount) {
    for (int32_t count : {0, 1, ParallelForMinShare - 1, ParallelForMinShare * 2 + 1, 100'003}) {
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        ParallelFor(count, [&](int32_t i) { runs[static_cast<size_t>(i)]++; });
        for (int32_t i = 0; i < count; ++i) {
            ASSERT_EQ(runs[static_cast<size_t>(i)].load(), 1) << "count " << count << ", item " << i;
        }
    }
}

TEST(ParallelFor, AWorkersExceptionReachesTheCaller) {
    // The item that throws lies in the last share, which runs on a helper thread when threads are used.
    const int32_t count = ParallelForMinShare * ParallelForMaxThreads * 4;
    std::atomic<int32_t> ran{0};
    EXPECT_THROW(ParallelFor(count,
                             [&](int32_t i) {
                                 ran++;
                                 if (i == count - 1) {
                                     throw std::runtime_error("item failed");
                                 }
                             }),
                 std::runtime_error);
    EXPECT_GT(ran.load(), 0);
}
