#pragma once
// One parallel loop for the engine's bulk work (checksums, encryption and BLOB copying of a batch):
// the index range is cut into equal shares, one per thread of the process's worker pool
// (WorkerPool.h, sized by the engine setting WorkerCount), the caller's thread taking shares too.
// Every share has ended before ParallelFor returns, on every way out; an exception thrown by work on
// any thread is handed back to the caller (the first one, by share order), never left to end the
// process. Work writes its results by item, so they are the same whatever the number of threads.

#include "engine/io/WorkerPool.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace crvnt {

// Below this many items per thread a loop stays on the caller's thread: handing out a share costs more.
inline constexpr int32_t ParallelForMinShare = 256;
// At most this many threads take part in one loop, whatever the pool's size.
inline constexpr int32_t ParallelForMaxThreads = 16;
// Shares handed out per thread taking part.
inline constexpr int32_t ParallelForSharesPerThread = 4;

// Runs work(i) for i in 0..count-1 on the threads of the worker pool (the caller's among them).
// The order in which items run is unspecified; work must only touch state of its own item. minShare:
// the fewest items worth a thread of their own (1 for a few large items, such as one index each).
template <typename TWork>
void ParallelFor(int32_t count, TWork&& work, int32_t minShare = ParallelForMinShare) {
    TWorkerPool& pool = TWorkerPool::Process();
    const int32_t workers =
        std::min({pool.ThreadCount(), ParallelForMaxThreads, count / std::max(1, minShare)});
    if (workers <= 1) {
        for (int32_t i = 0; i < count; ++i) {
            work(i);
        }
        return;
    }
    // A few shares per thread: a thread that starts late (the cores busy with other work) leaves its
    // shares to the others rather than making the caller wait for one large share.
    const int32_t shares = std::min(count / std::max(1, minShare), workers * ParallelForSharesPerThread);
    const int32_t share = (count + shares - 1) / shares;
    const std::function<void(int32_t)> range = [&](int32_t w) {
        const int32_t to = std::min(count, (w + 1) * share);
        for (int32_t i = std::min(count, w * share); i < to; ++i) {
            work(i);
        }
    };
    pool.Run(shares, range, workers);
}

} // namespace crvnt
