#pragma once
// A local date and time as the tests write it: broken down, or as a point of the system clock (the
// fixed "now" the tests set the process clock to).

#include "platform/Clock.h"

#include <chrono>
#include <ctime>

namespace crvnt::test {

// The broken-down time (month 1..12), daylight saving time as the local rules have it on that day.
inline std::tm LocalTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

inline TTimePoint LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = LocalTm(year, month, day, hour, minute, second);
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

} // namespace crvnt::test
