#include "platform/Clock.h"

#include <atomic>

namespace crvnt {

namespace {

TSystemClock SystemClock;
std::atomic<IClock*> CurrentClock{&SystemClock};

} // namespace

TTimePoint TFixedClock::Now() const {
    std::lock_guard guard(Lock);
    return Time;
}

void TFixedClock::Set(TTimePoint now) {
    std::lock_guard guard(Lock);
    Time = now;
}

void TFixedClock::Advance(std::chrono::system_clock::duration step) {
    std::lock_guard guard(Lock);
    Time += step;
}

IClock& GetClock() {
    return *CurrentClock.load();
}

TTimePoint Now() {
    return GetClock().Now();
}

TScopedClock::TScopedClock(IClock& clock) : Previous(CurrentClock.exchange(&clock)) {}

TScopedClock::~TScopedClock() {
    CurrentClock.store(Previous);
}

} // namespace crvnt
