// A thread that runs its tasks in order (see TaskLane.h).
#include "engine/io/TaskLane.h"

namespace crvnt {

TTaskLane::~TTaskLane() {
    {
        const std::lock_guard<std::mutex> guard(Mutex);
        Stopping = true;
        Tasks.clear();
    }
    Wake.notify_all();
    if (Thread.joinable()) {
        Thread.join();
    }
}

std::future<void> TTaskLane::Post(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    std::future<void> done = packaged.get_future();
    {
        const std::lock_guard<std::mutex> guard(Mutex);
        Tasks.push_back(std::move(packaged));
        if (!Thread.joinable()) {
            Thread = std::thread([this] { Run(); });
        }
    }
    Wake.notify_one();
    return done;
}

void TTaskLane::Run() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> lock(Mutex);
            Wake.wait(lock, [&] { return Stopping || !Tasks.empty(); });
            if (Stopping) {
                return;
            }
            task = std::move(Tasks.front());
            Tasks.pop_front();
        }
        task(); // what it raises goes to its future
    }
}

} // namespace crvnt
