#pragma once
// The engine's worker threads: one pool for the process, used by ParallelFor (ParallelFor.h). Its size
// is the engine setting WorkerCount (0: one worker per hardware thread; 1: no workers, every loop on
// the caller's thread). The threads start when a loop first needs them and are joined when the
// process ends or the size changes.
//
// A loop hands its shares to the pool and runs shares itself until none is left, then waits for the
// shares the workers took: a loop never waits for a worker that is busy elsewhere, so loops started
// on several threads at once (or from inside a share) finish whatever the pool is doing.
//
// Bulk work comes as a stream of short loops (a batch's keys or checksums every millisecond or so),
// and waking a sleeping thread costs as much as a share of such a loop (more in a virtual machine).
// A worker that finds nothing to do therefore waits spinning for a short while (WorkerSpin) before
// it sleeps, and so does a caller waiting for the workers' last shares; only sleeping workers are
// woken, only as many as the loop can use.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace crvnt {

// How long an idle worker, or a caller waiting for the end of its loop, spins before it sleeps.
inline constexpr std::chrono::microseconds WorkerSpin{50};

class TWorkerPool {
public:
    // The pool of this process.
    static TWorkerPool& Process();

    TWorkerPool() = default;
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Threads that run a loop's shares, the caller's included: count, or the hardware's thread count
    // when count is 0.
    void SetThreadCount(uint32_t count);
    int32_t ThreadCount() const;

    // Runs share(0) .. share(shares - 1), each exactly once, on the caller's thread and the workers;
    // returns when all have ended. The first exception of a share (by share order) is rethrown.
    // threads: at most this many threads take part (0: as many as there are shares).
    void Run(int32_t shares, const std::function<void(int32_t)>& share, int32_t threads = 0);

private:
    struct TLoop;
    void Work();
    void Stop();
    static void RunShares(TLoop& loop);

    mutable std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::shared_ptr<TLoop>> Queue; // one entry per share offered to a worker
    std::atomic<int32_t> Offered{0};          // Queue's size, read by workers that wait spinning
    int32_t Sleeping = 0;                     // workers blocked on Wake
    std::vector<std::thread> Threads;
    int32_t Wanted = 0; // the thread count asked for; 0 until set or first used
    bool Stopping = false;
};

} // namespace crvnt
