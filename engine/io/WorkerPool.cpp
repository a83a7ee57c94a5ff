#include "engine/io/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace crvnt {

namespace {

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until ready() holds or WorkerSpin has passed; whether it holds.
template <typename TReady> bool SpinFor(TReady&& ready) {
    const auto until = std::chrono::steady_clock::now() + WorkerSpin;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) {
                return true;
            }
            Relax();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return ready();
        }
    }
}

} // namespace

// One loop's shares: taken in order by whoever comes (the caller first), each run once.
struct TWorkerPool::TLoop {
    const std::function<void(int32_t)>* Share = nullptr;
    int32_t Count = 0;
    std::atomic<int32_t> Next{0};
    std::vector<std::exception_ptr> Failures;
    std::atomic<int32_t> Done{0};
    std::mutex Mutex; // Finished's, taken by the share that ends the loop before it notifies
    std::condition_variable Finished;
};

TWorkerPool& TWorkerPool::Process() {
    static TWorkerPool pool;
    return pool;
}

TWorkerPool::~TWorkerPool() {
    Stop();
}

namespace {

int32_t HardwareThreads() {
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

void TWorkerPool::SetThreadCount(uint32_t count) {
    const int32_t wanted =
        count == 0 ? HardwareThreads() : static_cast<int32_t>(std::min<uint32_t>(count, 1024));
    {
        std::lock_guard lock(Mutex);
        if (wanted == Wanted) {
            return;
        }
    }
    Stop(); // the workers of the old size end; the new ones start with the next loop
    std::lock_guard lock(Mutex);
    Wanted = wanted;
}

int32_t TWorkerPool::ThreadCount() const {
    std::lock_guard lock(Mutex);
    return Wanted == 0 ? HardwareThreads() : Wanted;
}

void TWorkerPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(Mutex);
        Stopping = true;
        threads.swap(Threads);
    }
    Wake.notify_all();
    for (auto& t : threads) {
        t.join();
    }
    std::lock_guard lock(Mutex);
    Stopping = false;
    Queue.clear();
}

// Runs shares of the loop until none is left to take.
void TWorkerPool::RunShares(TLoop& loop) {
    for (int32_t i = loop.Next++; i < loop.Count; i = loop.Next++) {
        try {
            (*loop.Share)(i);
        } catch (...) {
            loop.Failures[static_cast<size_t>(i)] = std::current_exception();
        }
        if (loop.Done.fetch_add(1, std::memory_order_acq_rel) + 1 == loop.Count) {
            // Taken before the notification, so that a caller that found the loop unfinished under
            // the lock is waiting by now.
            std::lock_guard lock(loop.Mutex);
            loop.Finished.notify_all();
        }
    }
}

void TWorkerPool::Work() {
    for (;;) {
        SpinFor([&] { return Offered.load(std::memory_order_relaxed) > 0; });
        std::shared_ptr<TLoop> loop;
        {
            std::unique_lock lock(Mutex);
            ++Sleeping;
            Wake.wait(lock, [&] { return Stopping || !Queue.empty(); });
            --Sleeping;
            if (Stopping) {
                return;
            }
            loop = std::move(Queue.front());
            Queue.pop_front();
            Offered.store(static_cast<int32_t>(Queue.size()), std::memory_order_relaxed);
        }
        RunShares(*loop); // nothing left when the caller took every share itself
    }
}

void TWorkerPool::Run(int32_t shares, const std::function<void(int32_t)>& share, int32_t threads) {
    auto loop = std::make_shared<TLoop>();
    loop->Share = &share;
    loop->Count = shares;
    loop->Failures.resize(static_cast<size_t>(std::max(shares, 0)));
    {
        std::lock_guard lock(Mutex);
        if (Wanted == 0) {
            Wanted = HardwareThreads();
        }
        try {
            while (static_cast<int32_t>(Threads.size()) < Wanted - 1) {
                Threads.emplace_back([this] { Work(); });
            }
        } catch (const std::system_error&) {
            // No more threads to be had: the loop runs on those there are.
        }
        // One entry per worker wanted: a worker runs shares until none is left.
        const int32_t helpers = std::min(threads > 0 ? std::min(threads, shares) : shares,
                                         static_cast<int32_t>(Threads.size()) + 1) -
                                1;
        for (int32_t i = 0; i < helpers; ++i) {
            Queue.push_back(loop);
        }
        Offered.store(static_cast<int32_t>(Queue.size()), std::memory_order_relaxed);
        // Spinning workers take their entries without a wake-up.
        for (int32_t i = 0; i < std::min(helpers, Sleeping); ++i) {
            Wake.notify_one();
        }
    }
    RunShares(*loop);
    const auto finished = [&] { return loop->Done.load(std::memory_order_acquire) == loop->Count; };
    if (!SpinFor(finished)) {
        std::unique_lock lock(loop->Mutex);
        loop->Finished.wait(lock, finished);
    }
    for (const auto& failure : loop->Failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace crvnt
