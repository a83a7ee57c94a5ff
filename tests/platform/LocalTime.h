#pragma once
// A local date and time as a point of the system clock: the fixed "now" the tests set the process
// clock to.

#include "platform/Clock.h"

#include <chrono>
#include <ctime>

namespace crvnt::test {

inline TTimePoint LocalTimePoint(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1; // as the local rules have it on that day
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

} // namespace crvnt::test
