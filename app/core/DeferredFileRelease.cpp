#include "app/core/DeferredFileRelease.h"

#include <unistd.h>
#include <vector>

namespace crvnt {

TDeferredFileRelease& TDeferredFileRelease::Process() {
    static TDeferredFileRelease release;
    return release;
}

TDeferredFileRelease::~TDeferredFileRelease() {
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Stopping = true;
    }
    Wake.notify_all();
    if (Thread.joinable())
        Thread.join();
    for (int fd : Pending)
        close(fd);
}

void TDeferredFileRelease::Release(int fd) {
    if (fd < 0)
        return;
    try {
        std::lock_guard<std::mutex> lock(Mutex);
        if (!Thread.joinable())
            Thread = std::thread([this] { Work(); });
        Pending.push_back(fd);
    } catch (...) {
        close(fd); // no thread (or no memory): the caller pays, as without this
        return;
    }
    Wake.notify_one();
}

void TDeferredFileRelease::Flush() {
    std::unique_lock<std::mutex> lock(Mutex);
    Done.wait(lock, [this] { return Pending.empty() && !Closing; });
}

void TDeferredFileRelease::Work() {
    std::unique_lock<std::mutex> lock(Mutex);
    for (;;) {
        Wake.wait(lock, [this] { return Stopping || !Pending.empty(); });
        if (Pending.empty())
            return; // stopping, nothing left
        std::vector<int> fds(Pending.begin(), Pending.end());
        Pending.clear();
        Closing = true;
        lock.unlock();
        for (int fd : fds)
            close(fd);
        lock.lock();
        Closing = false;
        Done.notify_all();
    }
}

} // namespace crvnt
