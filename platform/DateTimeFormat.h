#pragma once
// Date and time texts. The tool writes dates in two forms:
// - the user's "short date" followed by the "long time" of the user's locale, in the check log,
//   the engine's log texts and in records the checks write; here that is strftime's "%x %X" in the
//   locale the environment chooses (LC_ALL / LC_TIME / LANG, as setlocale(LC_ALL, "") would), and
//   the "C" locale when the environment names none that is installed;
// - "yyyymmdd hhmmss" in the names of automatically saved logs, so that name order is time order.
// Both use local time. The results are Windows-1252 engine texts.

#include "platform/Clock.h"

#include <ctime>
#include <string>

namespace crvnt {

// Short date, one space, long time, in the environment's locale.
std::string DateTimeToStr(TTimePoint time);
std::string DateTimeToStr(const std::tm& time);
// The same in a named locale ("C", "de_DE.UTF-8"); the "C" locale when that one is not installed.
std::string DateTimeToStr(const std::tm& time, const char* localeName);

// "yyyymmdd hhmmss", for example "20240131 235959".
std::string DateTimeToFileStamp(TTimePoint time);
std::string DateTimeToFileStamp(const std::tm& time);

// Local broken-down time of a time point.
std::tm ToLocalTime(TTimePoint time);

} // namespace crvnt
