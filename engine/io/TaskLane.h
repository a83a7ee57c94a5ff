#pragma once
// A thread of its own that runs the tasks posted to it one after another, in the order posted: work
// that must keep its order (the inserts of one index tree, batch after batch) runs beside the caller
// without a thread made for each task. The thread starts with the first task and is joined when the
// lane goes; tasks not started by then are dropped (their futures report a broken promise), the
// running one is waited for.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace crvnt {

class TTaskLane {
public:
    TTaskLane() = default;
    ~TTaskLane();
    TTaskLane(const TTaskLane&) = delete;
    TTaskLane& operator=(const TTaskLane&) = delete;

    // Queues task; the future ends when it has run and holds what it raised.
    std::future<void> Post(std::function<void()> task);

private:
    void Run();

    std::mutex Mutex;
    std::condition_variable Wake;
    std::deque<std::packaged_task<void()>> Tasks;
    bool Stopping = false;
    std::thread Thread; // last: started after everything it uses, joined before it goes
};

} // namespace crvnt
