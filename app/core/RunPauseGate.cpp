#include "app/core/RunPauseGate.h"

namespace crvnt {

void TRunPauseGate::Hold() {
    std::lock_guard lock(Mutex);
    ++Holds;
}

void TRunPauseGate::Release() {
    {
        std::lock_guard lock(Mutex);
        if (Holds > 0)
            --Holds;
        if (Holds > 0)
            return;
    }
    Opened.notify_all();
}

bool TRunPauseGate::Held() const {
    std::lock_guard lock(Mutex);
    return Holds > 0;
}

std::unique_lock<std::mutex> TRunPauseGate::Pass() {
    std::unique_lock lock(Mutex);
    Opened.wait(lock, [this] { return Holds == 0; });
    return lock;
}

} // namespace crvnt
