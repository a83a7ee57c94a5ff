// Locale-dependent date and time texts through strftime_l on a locale object of their own, so that
// formatting never changes (or races with) the process-wide locale.

#include "platform/DateTimeFormat.h"

#include "platform/CodePage.h"

#include <array>
#include <fmt/format.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <memory>
#include <mutex>
#include <string_view>

namespace crvnt {

namespace {

struct TLocaleFree {
    void operator()(locale_t loc) const {
        if (loc != (locale_t)0) {
            freelocale(loc);
        }
    }
};
using TLocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, TLocaleFree>;

TLocalePtr MakeLocale(const char* name) {
    locale_t loc = newlocale(LC_ALL_MASK, name, (locale_t)0);
    if (loc == (locale_t)0) {
        loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    }
    return TLocalePtr(loc);
}

// Converts text in the locale's character set to Windows-1252.
std::string LocaleTextTo1252(const std::string& text, locale_t loc) {
    std::string_view codeset = nl_langinfo_l(CODESET, loc);
    if (codeset == "UTF-8" || codeset == "utf8") {
        return Utf8ToWin1252(text);
    }
    if (codeset == "ANSI_X3.4-1968" || codeset == "ISO-8859-1" || codeset == "CP1252") {
        return text;
    }
    iconv_t cd = iconv_open("UTF-8", std::string(codeset).c_str());
    if (cd == (iconv_t)-1) {
        return Utf8ToWin1252(text);
    }
    std::string input = text;
    std::string output(input.size() * 4 + 16, '\0');
    char* in = input.data();
    size_t inLeft = input.size();
    char* out = output.data();
    size_t outLeft = output.size();
    size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (rc == (size_t)-1) {
        return Utf8ToWin1252(text);
    }
    output.resize(output.size() - outLeft);
    return Utf8ToWin1252(output);
}

std::string FormatInLocale(const std::tm& time, locale_t loc) {
    std::array<char, 256> buffer{};
    if (loc == (locale_t)0) {
        // No locale object could be made (out of memory): the C locale's own forms.
        size_t length = strftime(buffer.data(), buffer.size(), "%m/%d/%y %H:%M:%S", &time);
        return std::string(buffer.data(), length);
    }
    size_t length = strftime_l(buffer.data(), buffer.size(), "%x %X", &time, loc);
    return LocaleTextTo1252(std::string(buffer.data(), length), loc);
}

} // namespace

std::tm ToLocalTime(TTimePoint time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm result{};
    localtime_r(&seconds, &result);
    return result;
}

std::string DateTimeToStr(TTimePoint time) {
    return DateTimeToStr(ToLocalTime(time));
}

std::string DateTimeToStr(const std::tm& time) {
    // The environment's locale is looked up once; it does not change while the tool runs.
    static TLocalePtr environmentLocale = MakeLocale("");
    return FormatInLocale(time, environmentLocale.get());
}

std::string DateTimeToStr(const std::tm& time, const char* localeName) {
    TLocalePtr loc = MakeLocale(localeName);
    return FormatInLocale(time, loc.get());
}

std::string DateTimeToFileStamp(TTimePoint time) {
    return DateTimeToFileStamp(ToLocalTime(time));
}

std::string DateTimeToFileStamp(const std::tm& time) {
    return fmt::format("{:04d}{:02d}{:02d} {:02d}{:02d}{:02d}", time.tm_year + 1900, time.tm_mon + 1,
                       time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
}

} // namespace crvnt
