#pragma once
// One parallel loop for the engine's bulk work (record checksums of a scan or a copy): the index range
// is cut into a few equal shares, one per thread, the caller's thread taking the first share. Every
// thread is joined before ParallelFor returns, on every way out; an exception thrown by work on any
// thread is handed back to the caller (the first one, by share order), never left to end the process.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace crvnt {

// Below this many items per thread a loop stays on the caller's thread: starting a thread costs more.
inline constexpr int32_t ParallelForMinShare = 256;
// At most this many threads: the loops it serves are bounded by the file reads around them.
inline constexpr int32_t ParallelForMaxThreads = 4;

// Runs work(i) for i in 0..count-1 on up to ParallelForMaxThreads threads (the caller's among them).
// The order in which items run is unspecified; work must only touch state of its own item. minShare:
// the fewest items worth a thread of their own (1 for a few large items, such as one index each).
template <typename TWork>
void ParallelFor(int32_t count, TWork&& work, int32_t minShare = ParallelForMinShare) {
    const int32_t hardware = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const int32_t workers = std::min({hardware, ParallelForMaxThreads, count / std::max(1, minShare)});
    if (workers <= 1) {
        for (int32_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    const int32_t share = (count + workers - 1) / workers;
    std::vector<std::exception_ptr> failures(static_cast<size_t>(workers));
    auto range = [&](int32_t w) {
        try {
            const int32_t to = std::min(count, (w + 1) * share);
            for (int32_t i = std::min(count, w * share); i < to; ++i) {
                work(i);
            }
        } catch (...) {
            failures[static_cast<size_t>(w)] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> pool; // joined when the block ends
        pool.reserve(static_cast<size_t>(workers - 1));
        for (int32_t w = 1; w < workers; ++w) {
            pool.emplace_back(range, w);
        }
        range(0);
    }
    for (const auto& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace crvnt
