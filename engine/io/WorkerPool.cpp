#include "engine/io/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace crvnt {

// One loop's shares: taken in order by whoever comes (the caller first), each run once.
struct TWorkerPool::TLoop {
    const std::function<void(int32_t)>* Share = nullptr;
    int32_t Count = 0;
    std::atomic<int32_t> Next{0};
    std::vector<std::exception_ptr> Failures;
    std::mutex Mutex;
    std::condition_variable Finished;
    int32_t Done = 0;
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
        std::lock_guard lock(loop.Mutex);
        if (++loop.Done == loop.Count) {
            loop.Finished.notify_all();
        }
    }
}

void TWorkerPool::Work() {
    for (;;) {
        std::shared_ptr<TLoop> loop;
        {
            std::unique_lock lock(Mutex);
            Wake.wait(lock, [&] { return Stopping || !Queue.empty(); });
            if (Stopping) {
                return;
            }
            loop = std::move(Queue.front());
            Queue.pop_front();
        }
        RunShares(*loop); // nothing left when the caller took every share itself
    }
}

void TWorkerPool::Run(int32_t shares, const std::function<void(int32_t)>& share) {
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
        for (int32_t i = 1; i < shares && !Threads.empty(); ++i) {
            Queue.push_back(loop);
        }
    }
    Wake.notify_all();
    RunShares(*loop);
    {
        std::unique_lock lock(loop->Mutex);
        loop->Finished.wait(lock, [&] { return loop->Done == loop->Count; });
    }
    for (const auto& failure : loop->Failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace crvnt
