#include "platform/Clock.h"
#include "platform/DateTimeFormat.h"

#include "tests/platform/LocalTime.h"
#include "tests/platform/TestFolder.h"

#include <gtest/gtest.h>

namespace crvnt {
namespace {

std::tm MakeTm(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = test::LocalTm(year, month, day, hour, minute, second);
    std::tm normalised = t;
    timegm(&normalised); // fills the week day
    t.tm_wday = normalised.tm_wday;
    t.tm_yday = normalised.tm_yday;
    return t;
}

TEST(DateTimeFormat, ShortDateAndLongTimeOfTheLocale) {
    EXPECT_EQ(DateTimeToStr(MakeTm(2024, 1, 31, 23, 59, 5), "C"), "01/31/24 23:59:05");
    EXPECT_EQ(DateTimeToStr(MakeTm(2009, 7, 4, 0, 0, 0), "C.UTF-8"), "07/04/09 00:00:00");
    // A locale that is not installed falls back to the C locale instead of failing.
    EXPECT_EQ(DateTimeToStr(MakeTm(2024, 1, 31, 8, 1, 2), "xx_NOWHERE.UTF-8"), "01/31/24 08:01:02");
}

TEST(DateTimeFormat, FileStampSortsLikeTime) {
    EXPECT_EQ(DateTimeToFileStamp(MakeTm(2024, 1, 31, 23, 59, 59)), "20240131 235959");
    EXPECT_EQ(DateTimeToFileStamp(MakeTm(2025, 12, 1, 0, 0, 7)), "20251201 000007");
    EXPECT_LT(DateTimeToFileStamp(MakeTm(2024, 9, 30, 9, 0, 0)),
              DateTimeToFileStamp(MakeTm(2024, 10, 1, 8, 0, 0)));
}

TEST(DateTimeFormat, TimePointsInLocalTime) {
    test::TScopedEnv tz("TZ", "UTC");
    tzset();
    // 2024-01-31 23:59:59 UTC.
    TTimePoint time = std::chrono::system_clock::from_time_t(1706745599);
    EXPECT_EQ(DateTimeToFileStamp(time), "20240131 235959");
    EXPECT_EQ(ToLocalTime(time).tm_mday, 31);
}

TEST(Clock, FixedClockReplacesTheProcessClockForItsScope) {
    TTimePoint fixed = std::chrono::system_clock::from_time_t(1706745599);
    TFixedClock clock(fixed);
    {
        TScopedClock scope(clock);
        EXPECT_EQ(Now(), fixed);
        clock.Advance(std::chrono::seconds(2));
        EXPECT_EQ(Now(), fixed + std::chrono::seconds(2));
        clock.Set(fixed);
        EXPECT_EQ(GetClock().Now(), fixed);
    }
    EXPECT_GT(Now(), fixed + std::chrono::hours(24 * 365));
}

} // namespace
} // namespace crvnt
