#include "engine/io/ParallelFor.h"
#include "engine/io/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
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

// The pool's size, set for one test and put back to one thread per hardware thread afterwards.
class ParallelForThreads : public ::testing::TestWithParam<uint32_t> {
protected:
    void TearDown() override { TWorkerPool::Process().SetThreadCount(0); }
};

TEST_P(ParallelForThreads, ResultsByItemAreTheSameForEveryPoolSize) {
    TWorkerPool::Process().SetThreadCount(GetParam());
    EXPECT_EQ(TWorkerPool::Process().ThreadCount(), static_cast<int32_t>(GetParam()));
    const int32_t count = ParallelForMinShare * 9 + 5;
    std::vector<uint64_t> out(static_cast<size_t>(count));
    ParallelFor(count, [&](int32_t i) { out[static_cast<size_t>(i)] = uint64_t(i) * 2654435761u % 1000003; });
    for (int32_t i = 0; i < count; ++i) {
        ASSERT_EQ(out[static_cast<size_t>(i)], uint64_t(i) * 2654435761u % 1000003);
    }
}

TEST_P(ParallelForThreads, LoopsInsideLoopsAndOnSeveralThreadsAllFinish) {
    // A loop never waits for a worker that is busy elsewhere: loops started from the shares of another
    // loop, and from several threads at once, complete on whatever threads are free.
    TWorkerPool::Process().SetThreadCount(GetParam());
    const int32_t outer = ParallelForMinShare * 4;
    std::atomic<int64_t> sum{0};
    auto nested = [&] {
        ParallelFor(outer, [&](int32_t i) {
            if (i % ParallelForMinShare == 0) {
                ParallelFor(ParallelForMinShare * 2, [&](int32_t) { sum++; });
            }
        });
    };
    {
        std::vector<std::jthread> callers;
        for (int t = 0; t < 3; ++t) {
            callers.emplace_back(nested);
        }
        nested();
    }
    EXPECT_EQ(sum.load(), int64_t{4} * 4 * ParallelForMinShare * 2);
}

INSTANTIATE_TEST_SUITE_P(PoolSizes, ParallelForThreads, ::testing::Values(1u, 2u, 8u));
