#pragma once
// The last reference to deleted files, given up on a thread of its own.
//
// Deleting a file of hundreds of megabytes costs the caller the release of its blocks and of its pages
// in the page cache, tens of milliseconds each for the backups an optimize leaves of the large tables.
// The clean-up after the physical stage therefore opens each backup file, deletes its name (it is gone
// from the folder at once, exactly as before) and hands the open descriptor here; the file's space is
// released when this thread closes it, while the run goes on with the logical checks. Everything
// handed over is closed before the process ends (the object's destructor joins the thread).

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace crvnt {

class TDeferredFileRelease {
public:
    // The one of this process.
    static TDeferredFileRelease& Process();

    TDeferredFileRelease() = default;
    ~TDeferredFileRelease();
    TDeferredFileRelease(const TDeferredFileRelease&) = delete;
    TDeferredFileRelease& operator=(const TDeferredFileRelease&) = delete;

    // Takes over an open descriptor of a deleted file and closes it soon.
    void Release(int fd);
    // Waits until everything handed over so far has been closed.
    void Flush();

private:
    void Work();

    std::mutex Mutex;
    std::condition_variable Wake;
    std::condition_variable Done;
    std::deque<int> Pending;
    bool Closing = false; // the thread holds descriptors it has taken but not yet closed
    bool Stopping = false;
    std::thread Thread;
};

} // namespace crvnt
