#pragma once
// The clock every part of the tool asks for "now". It is the system clock unless a test puts a
// fixed clock in its place, so that times written into logs, file names and records can be checked.

#include <chrono>
#include <mutex>

namespace crvnt {

using TTimePoint = std::chrono::system_clock::time_point;

class IClock {
public:
    virtual ~IClock() = default;
    virtual TTimePoint Now() const = 0;
};

class TSystemClock final : public IClock {
public:
    TTimePoint Now() const override { return std::chrono::system_clock::now(); }
};

// A clock that shows the time it was given until told otherwise.
class TFixedClock final : public IClock {
public:
    explicit TFixedClock(TTimePoint now) : Time(now) {}
    TTimePoint Now() const override;
    void Set(TTimePoint now);
    void Advance(std::chrono::system_clock::duration step);

private:
    mutable std::mutex Lock;
    TTimePoint Time;
};

// The process clock and its current time.
IClock& GetClock();
TTimePoint Now();

// Puts a clock in place of the process clock for its lifetime (tests). Not nestable across threads.
class TScopedClock {
public:
    explicit TScopedClock(IClock& clock);
    ~TScopedClock();
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    IClock* Previous;
};

} // namespace crvnt
