// The task lane: tasks run one after another in the order posted, on one thread that is not the
// caller's; a task's exception reaches its future; a lane that goes drops what has not started and
// waits for what runs.
#include "engine/io/TaskLane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace crvnt {
namespace {

TEST(TaskLane, RunsTasksInOrderOnOneThreadAndHandsBackFailures) {
    TTaskLane lane;
    std::vector<int> order; // touched by the lane's thread only, read after the last future
    std::vector<std::thread::id> threads;
    std::vector<std::future<void>> done;
    for (int i = 0; i < 50; ++i) {
        done.push_back(lane.Post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            if (i == 7) {
                throw std::runtime_error("task 7");
            }
        }));
    }
    for (int i = 0; i < 50; ++i) {
        if (i == 7) {
            EXPECT_THROW(done[static_cast<size_t>(i)].get(), std::runtime_error);
        } else {
            done[static_cast<size_t>(i)].get();
        }
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
        EXPECT_EQ(threads[static_cast<size_t>(i)], threads[0]);
    }
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

TEST(TaskLane, GoingDropsTasksNotStartedAndWaitsForTheRunningOne) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    std::atomic<int> later{0};
    std::future<void> queued;
    {
        TTaskLane lane;
        lane.Post([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        });
        queued = lane.Post([&] { ++later; });
        while (!started) {
            std::this_thread::yield();
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(later, 0);
    EXPECT_THROW(queued.get(), std::future_error); // a broken promise
}

} // namespace
} // namespace crvnt
