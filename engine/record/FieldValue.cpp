// Field values inside raw record buffers: typed getters and setters, the calendar arithmetic of the
// date, time and timestamp types, the packed decimal of the BCD type, and the texts of defaults and
// limits. The layouts are described in FieldValue.h.

#include "engine/record/FieldValue.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "platform/CodePage.h"
#include "platform/WideText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <sys/time.h>

namespace crvnt {

// ---- dates and times ---------------------------------------------------------------------------

namespace {

constexpr int32_t MaxDayNumber = 3652059; // 9999-12-31
constexpr int32_t UnixEpochDayNumber = 719163;

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

} // namespace

bool IsValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month);
}

int32_t EncodeDayNumber(int year, int month, int day) {
    if (!IsValidDate(year, month, day)) {
        return 0;
    }
    int32_t n = day;
    for (int m = 1; m < month; ++m) {
        n += DaysInMonth(year, m);
    }
    const int32_t y = year - 1;
    return y * 365 + y / 4 - y / 100 + y / 400 + n;
}

bool DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
    if (dayNumber < 1 || dayNumber > MaxDayNumber) {
        year = month = day = 0;
        return false;
    }
    // Days since 1970-01-01 to a civil date (the era-based algorithm of the proleptic calendar).
    int64_t z = static_cast<int64_t>(dayNumber) - UnixEpochDayNumber + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return true;
}

int32_t EncodeTimeOfDay(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999) {
        return -1;
    }
    return ((hour * 60 + minute) * 60 + second) * 1000 + msec;
}

void DecodeTimeOfDay(int32_t msOfDay, int& hour, int& minute, int& second, int& msec) {
    if (msOfDay < 0 || msOfDay >= MSecsPerDay) {
        msOfDay = 0;
    }
    msec = msOfDay % 1000;
    second = msOfDay / 1000 % 60;
    minute = msOfDay / 60000 % 60;
    hour = msOfDay / 3600000;
}

double DayNumberToDateTime(int32_t dayNumber) {
    return static_cast<double>(dayNumber) - DateTimeDayDelta;
}

int32_t DateTimeToDayNumber(double dateTime) {
    if (!std::isfinite(dateTime)) {
        return 0;
    }
    const double d = std::trunc(dateTime) + DateTimeDayDelta;
    if (d < 1 || d > MaxDayNumber) {
        return 0;
    }
    return static_cast<int32_t>(d);
}

int32_t DateTimeToTimeOfDay(double dateTime) {
    if (!std::isfinite(dateTime)) {
        return 0;
    }
    const double frac = std::fabs(dateTime - std::trunc(dateTime));
    const auto ms = static_cast<int32_t>(std::llround(frac * MSecsPerDay));
    return std::min(ms, MSecsPerDay - 1);
}

double DateTimeToTimestamp(double dateTime) {
    if (!std::isfinite(dateTime)) {
        return 0;
    }
    const double day = std::trunc(dateTime) + DateTimeDayDelta;
    const double frac = std::fabs(dateTime - std::trunc(dateTime));
    return day * MSecsPerDay + std::round(frac * MSecsPerDay);
}

double TimestampToDateTime(double timestamp) {
    if (!std::isfinite(timestamp)) {
        return 0;
    }
    const double day = std::trunc(timestamp / MSecsPerDay);
    const double ms = timestamp - day * MSecsPerDay;
    const double d = day - DateTimeDayDelta;
    return d < 0 ? d - ms / MSecsPerDay : d + ms / MSecsPerDay;
}

double NowDateTime() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    const time_t secs = tv.tv_sec;
    tm local{};
    ::localtime_r(&secs, &local);
    const int32_t day = EncodeDayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const int32_t ms = EncodeTimeOfDay(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                                       static_cast<int>(tv.tv_usec / 1000));
    return DayNumberToDateTime(day) + static_cast<double>(ms) / MSecsPerDay;
}

// ---- BCD ---------------------------------------------------------------------------------------

namespace {

// Text without leading and trailing white space; literals and decimal texts are read so.
std::string_view TrimSpace(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

} // namespace

bool TDecimal::IsZero() const {
    return std::all_of(Digits.begin(), Digits.end(), [](uint8_t d) { return d == 0; });
}

std::string TDecimal::ToText(int minDecimals) const {
    std::string s;
    if (Negative && !IsZero()) {
        s += '-';
    }
    int first = 0;
    while (first < 31 && Digits[first] == 0) {
        ++first;
    }
    for (int i = first; i < 32; ++i) {
        s += static_cast<char>('0' + Digits[i]);
    }
    int last = 63;
    while (last >= 32 && Digits[last] == 0 && last - 32 >= minDecimals) {
        --last;
    }
    if (last >= 32) {
        s += '.';
        for (int i = 32; i <= last; ++i) {
            s += static_cast<char>('0' + Digits[i]);
        }
    }
    return s;
}

double TDecimal::ToDouble() const {
    const std::string s = ToText();
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

bool TDecimal::ToScaledInt(int decimals, int64_t& out) const {
    decimals = std::clamp(decimals, 0, 32);
    uint64_t magnitude = 0;
    const int end = 32 + decimals;
    for (int i = 0; i < end; ++i) {
        if (__builtin_mul_overflow(magnitude, uint64_t{10}, &magnitude) ||
            __builtin_add_overflow(magnitude, uint64_t{Digits[i]}, &magnitude)) {
            return false;
        }
    }
    if (end < 64 && Digits[end] >= 5 && __builtin_add_overflow(magnitude, uint64_t{1}, &magnitude)) {
        return false;
    }
    const uint64_t limit = Negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) {
        return false;
    }
    out = Negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool TDecimal::FromText(const std::string& untrimmed, TDecimal& out) {
    const std::string_view text = TrimSpace(untrimmed);
    size_t b = 0;
    const size_t e = text.size();
    TDecimal d;
    if (b < e && (text[b] == '-' || text[b] == '+')) {
        d.Negative = text[b] == '-';
        ++b;
    }
    size_t intStart = b;
    while (b < e && text[b] >= '0' && text[b] <= '9')
        ++b;
    size_t intEnd = b;
    size_t fracStart = b;
    size_t fracEnd = b;
    if (b < e && text[b] == '.') {
        fracStart = ++b;
        while (b < e && text[b] >= '0' && text[b] <= '9')
            ++b;
        fracEnd = b;
    }
    if (b != e || (intEnd == intStart && fracEnd == fracStart)) {
        return false;
    }
    while (intStart < intEnd && text[intStart] == '0')
        ++intStart;
    if (intEnd - intStart > 32) {
        return false;
    }
    for (size_t i = intStart; i < intEnd; ++i) {
        d.Digits[32 - (intEnd - i)] = static_cast<uint8_t>(text[i] - '0');
    }
    for (size_t i = fracStart; i < fracEnd && i - fracStart < 32; ++i) {
        d.Digits[32 + (i - fracStart)] = static_cast<uint8_t>(text[i] - '0');
    }
    if (d.IsZero()) {
        d.Negative = false;
    }
    out = d;
    return true;
}

bool TDecimal::FromDouble(double value, TDecimal& out) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e32) {
        return false;
    }
    // The shortest fixed-point text that reads back as the same double: 0.1 becomes "0.1", not the
    // binary expansion of the nearest double.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (r.ec != std::errc()) {
        return false;
    }
    return FromText(std::string(buf, r.ptr), out);
}

int TDecimal::Compare(const TDecimal& a, const TDecimal& b) {
    const bool an = a.Negative && !a.IsZero();
    const bool bn = b.Negative && !b.IsZero();
    if (an != bn) {
        return an ? -1 : 1;
    }
    const int mag = std::memcmp(a.Digits.data(), b.Digits.data(), a.Digits.size());
    const int sign = mag < 0 ? -1 : (mag > 0 ? 1 : 0);
    return an ? -sign : sign;
}

bool DecodeBCD(const uint8_t* value, TDecimal& out) {
    const int precision = value[0];
    const int scale = value[1] & 0x3F;
    if (precision < 1 || precision > 64 || (value[1] & 0x40) != 0 || scale > precision || scale > 32 ||
        precision - scale > 32) {
        return false;
    }
    TDecimal d;
    d.Negative = (value[1] & 0x80) != 0;
    const int intDigits = precision - scale;
    for (int k = 0; k < precision; ++k) {
        const uint8_t byte = value[2 + k / 2];
        const uint8_t nibble = k % 2 == 0 ? byte >> 4 : byte & 0x0F;
        if (nibble > 9) {
            return false;
        }
        d.Digits[32 - intDigits + k] = nibble;
    }
    if (d.IsZero()) {
        d.Negative = false;
    }
    out = d;
    return true;
}

bool EncodeBCD(const TDecimal& value, int scale, uint8_t* out) {
    if (scale < 0 || scale > 32) {
        return false;
    }
    TDecimal v = value;
    // Round half away from zero at the scale.
    const int cut = 32 + scale;
    if (cut < 64 && v.Digits[cut] >= 5) {
        int i = cut - 1;
        while (i >= 0 && v.Digits[i] == 9) {
            v.Digits[i--] = 0;
        }
        if (i < 0) {
            return false;
        }
        ++v.Digits[i];
    }
    for (int i = cut; i < 64; ++i) {
        v.Digits[i] = 0;
    }
    for (int i = 0; i < scale; ++i) {
        if (v.Digits[i] != 0) {
            return false; // more than 32 - scale integer digits
        }
    }
    std::memset(out, 0, BCDSize);
    out[0] = BCDPrecision;
    out[1] = static_cast<uint8_t>(scale | (v.Negative && !v.IsZero() ? 0x80 : 0));
    for (int k = 0; k < BCDPrecision; ++k) {
        const uint8_t digit = v.Digits[scale + k];
        out[2 + k / 2] |= k % 2 == 0 ? static_cast<uint8_t>(digit << 4) : digit;
    }
    return true;
}

// ---- null flag ---------------------------------------------------------------------------------

bool IsFieldNull(const TEngineFieldDefinition& f, const uint8_t* rec) {
    return rec[f.Offset] == 0;
}

void SetFieldNull(const TEngineFieldDefinition& f, uint8_t* rec) {
    rec[f.Offset] = 0;
    std::memset(rec + f.Offset + 1, 0, f.DataSize);
}

void SetFieldNullFlag(const TEngineFieldDefinition& f, uint8_t* rec, bool hasValue) {
    rec[f.Offset] = hasValue ? 1 : 0;
}

// ---- typed values ------------------------------------------------------------------------------

namespace {

[[noreturn]] void WrongType(const TEngineFieldDefinition& f, const char* what) {
    throw std::logic_error("The field '" + f.FieldName + "' of type " + f.TypeName() + " has no " + what +
                           " value");
}

[[noreturn]] void OutOfRange(const TEngineFieldDefinition& f, bool above) {
    throw EEngineError::Field(above ? ERR_MAX_VALUE : ERR_MIN_VALUE, f.FieldName, {});
}

// The typed getters and setters serve the types they name only.
void RequireType(const TEngineFieldDefinition& f, std::initializer_list<uint8_t> types, const char* what) {
    if (std::find(types.begin(), types.end(), f.DataType) == types.end()) {
        WrongType(f, what);
    }
}

void CheckRange(const TEngineFieldDefinition& f, int64_t value, int64_t lo, int64_t hi) {
    if (value < lo)
        OutOfRange(f, false);
    if (value > hi)
        OutOfRange(f, true);
}

bool IsIntegerType(uint8_t t) {
    return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt || t == dtBoolean ||
           t == dtDate || t == dtTime;
}

int64_t ClampToInt64(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(v));
}

TDecimal DecimalFromInt(int64_t value) {
    TDecimal d;
    d.Negative = value < 0;
    uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    for (int i = 31; i >= 0 && m > 0; --i) {
        d.Digits[i] = static_cast<uint8_t>(m % 10);
        m /= 10;
    }
    return d;
}

bool IsWideString(const TEngineFieldDefinition& f) {
    return f.DataType == dtString && f.SubType == stWideChar;
}

// The code units of a wide value: up to the first zero unit, at most Length units.
std::u16string GetWideUnits(const TEngineFieldDefinition& f, const uint8_t* v) {
    const size_t maxUnits = std::min<size_t>(f.Length, f.DataSize / 2);
    std::u16string units;
    for (size_t i = 0; i < maxUnits; ++i) {
        const auto unit = static_cast<char16_t>(GetLE<uint16_t>(v + 2 * i));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return units;
}

// Stores units with the field's letter case, cut to Length units without splitting a surrogate pair;
// the rest of the value, the odd last byte included, is zero.
void SetWideUnits(const TEngineFieldDefinition& f, uint8_t* v, std::u16string units) {
    units.resize(std::min(units.size(), units.find(u'\0')));
    for (auto& unit : units) {
        unit = f.CharCase == 1 ? LowerWideUnit(unit) : f.CharCase == 2 ? UpperWideUnit(unit) : unit;
    }
    const size_t n = WideCutLength(units, std::min<size_t>(f.Length, f.DataSize / 2));
    std::memset(v, 0, f.DataSize);
    for (size_t i = 0; i < n; ++i) {
        PutLE<uint16_t>(v + 2 * i, units[i]);
    }
}

unsigned char LowerByte(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 32);
    if (c == 0x8A)
        return 0x9A;
    if (c == 0x8C)
        return 0x9C;
    if (c == 0x8E)
        return 0x9E;
    if (c == 0x9F)
        return 0xFF;
    return c;
}

} // namespace

std::string LowerEngineText(const std::string& s) {
    std::string r = s;
    for (auto& ch : r) {
        ch = static_cast<char>(LowerByte(static_cast<unsigned char>(ch)));
    }
    return r;
}

int64_t GetFieldInteger(const TEngineFieldDefinition& f, const uint8_t* rec) {
    if (!IsIntegerType(f.DataType) && f.DataType != dtFloat && f.DataType != dtTimeStamp &&
        f.DataType != dtBCD) {
        WrongType(f, "integer");
    }
    if (IsFieldNull(f, rec)) {
        return 0;
    }
    const uint8_t* v = FieldValuePtr(f, rec);
    switch (f.DataType) {
    case dtSmallInt:
        return GetLE<int16_t>(v);
    case dtInteger:
    case dtDate:
    case dtTime:
        return GetLE<int32_t>(v);
    case dtWord:
        return GetLE<uint16_t>(v);
    case dtBoolean:
        return GetLE<uint16_t>(v) != 0 ? 1 : 0;
    case dtLargeInt:
        return GetLE<int64_t>(v);
    case dtFloat:
    case dtTimeStamp:
        return ClampToInt64(GetLE<double>(v));
    default:
        return ClampToInt64(GetFieldDecimal(f, rec).ToDouble());
    }
}

void SetFieldInteger(const TEngineFieldDefinition& f, uint8_t* rec, int64_t value) {
    uint8_t* v = FieldValuePtr(f, rec);
    switch (f.DataType) {
    case dtSmallInt:
        CheckRange(f, value, INT16_MIN, INT16_MAX);
        PutLE<int16_t>(v, static_cast<int16_t>(value));
        break;
    case dtInteger:
        CheckRange(f, value, INT32_MIN, INT32_MAX);
        PutLE<int32_t>(v, static_cast<int32_t>(value));
        break;
    case dtWord:
        CheckRange(f, value, 0, UINT16_MAX);
        PutLE<uint16_t>(v, static_cast<uint16_t>(value));
        break;
    case dtBoolean:
        PutLE<uint16_t>(v, value != 0 ? 1 : 0);
        break;
    case dtLargeInt:
        PutLE<int64_t>(v, value);
        break;
    case dtDate:
        CheckRange(f, value, 1, MaxDayNumber);
        PutLE<int32_t>(v, static_cast<int32_t>(value));
        break;
    case dtTime:
        CheckRange(f, value, 0, MSecsPerDay - 1);
        PutLE<int32_t>(v, static_cast<int32_t>(value));
        break;
    case dtFloat:
    case dtTimeStamp:
        PutLE<double>(v, static_cast<double>(value));
        break;
    case dtBCD:
        SetFieldDecimal(f, rec, DecimalFromInt(value));
        return;
    default:
        WrongType(f, "integer");
    }
    rec[f.Offset] = 1;
}

double GetFieldFloat(const TEngineFieldDefinition& f, const uint8_t* rec) {
    switch (f.DataType) {
    case dtFloat:
    case dtTimeStamp:
        return IsFieldNull(f, rec) ? 0.0 : GetLE<double>(FieldValuePtr(f, rec));
    case dtBCD:
        return GetFieldDecimal(f, rec).ToDouble();
    default:
        if (IsIntegerType(f.DataType)) {
            return static_cast<double>(GetFieldInteger(f, rec));
        }
        WrongType(f, "numeric");
    }
}

void SetFieldFloat(const TEngineFieldDefinition& f, uint8_t* rec, double value) {
    if (std::isnan(value) || std::isinf(value)) {
        OutOfRange(f, !(value < 0));
    }
    switch (f.DataType) {
    case dtFloat:
    case dtTimeStamp:
        PutLE<double>(FieldValuePtr(f, rec), value);
        rec[f.Offset] = 1;
        return;
    case dtBCD: {
        TDecimal d;
        if (!TDecimal::FromDouble(value, d)) {
            OutOfRange(f, value > 0);
        }
        SetFieldDecimal(f, rec, d);
        return;
    }
    default:
        if (IsIntegerType(f.DataType)) {
            const double r = std::round(value);
            if (r < -9.2233720368547758e18)
                OutOfRange(f, false);
            if (r >= 9.2233720368547758e18)
                OutOfRange(f, true);
            SetFieldInteger(f, rec, static_cast<int64_t>(r));
            return;
        }
        WrongType(f, "numeric");
    }
}

std::string GetFieldString(const TEngineFieldDefinition& f, const uint8_t* rec) {
    RequireType(f, {dtString}, "string");
    if (IsFieldNull(f, rec)) {
        return {};
    }
    const uint8_t* v = FieldValuePtr(f, rec);
    std::string s;
    if (f.SubType == stWideChar) {
        return Utf16ToUtf8(GetWideUnits(f, v));
    }
    const size_t maxChars = std::min<size_t>(f.Length, f.DataSize);
    const auto* end = static_cast<const uint8_t*>(std::memchr(v, 0, maxChars));
    return std::string(reinterpret_cast<const char*>(v), end ? static_cast<size_t>(end - v) : maxChars);
}

void SetFieldString(const TEngineFieldDefinition& f, uint8_t* rec, const std::string& value) {
    RequireType(f, {dtString}, "string");
    uint8_t* v = FieldValuePtr(f, rec);
    if (f.SubType == stWideChar) {
        SetWideUnits(f, v, Utf8ToUtf16(value));
        rec[f.Offset] = 1;
        return;
    }
    std::string s = value.substr(0, std::min<size_t>(value.find('\0'), f.Length));
    if (f.CharCase == 1) {
        s = LowerEngineText(s);
    } else if (f.CharCase == 2) {
        s = UpperEngineText(s);
    }
    std::memset(v, 0, f.DataSize);
    std::memcpy(v, s.data(), std::min<size_t>(s.size(), f.DataSize));
    rec[f.Offset] = 1;
}

std::string GetFieldWordText(const TEngineFieldDefinition& f, const uint8_t* rec) {
    return IsWideString(f) ? Utf8ToWin1252(GetFieldString(f, rec)) : GetFieldString(f, rec);
}

bool GetFieldBoolean(const TEngineFieldDefinition& f, const uint8_t* rec) {
    RequireType(f, {dtBoolean}, "Boolean");
    return !IsFieldNull(f, rec) && GetLE<uint16_t>(FieldValuePtr(f, rec)) != 0;
}

void SetFieldBoolean(const TEngineFieldDefinition& f, uint8_t* rec, bool value) {
    RequireType(f, {dtBoolean}, "Boolean");
    PutLE<uint16_t>(FieldValuePtr(f, rec), value ? 1 : 0);
    rec[f.Offset] = 1;
}

double GetFieldDateTime(const TEngineFieldDefinition& f, const uint8_t* rec) {
    RequireType(f, {dtDate, dtTime, dtTimeStamp}, "date-time");
    if (IsFieldNull(f, rec)) {
        return 0.0;
    }
    const uint8_t* v = FieldValuePtr(f, rec);
    switch (f.DataType) {
    case dtDate:
        return DayNumberToDateTime(GetLE<int32_t>(v));
    case dtTime:
        return static_cast<double>(GetLE<int32_t>(v)) / MSecsPerDay;
    default:
        return TimestampToDateTime(GetLE<double>(v));
    }
}

void SetFieldDateTime(const TEngineFieldDefinition& f, uint8_t* rec, double dateTime) {
    RequireType(f, {dtDate, dtTime, dtTimeStamp}, "date-time");
    if (!std::isfinite(dateTime)) {
        OutOfRange(f, !(dateTime < 0));
    }
    uint8_t* v = FieldValuePtr(f, rec);
    switch (f.DataType) {
    case dtDate: {
        const int32_t day = DateTimeToDayNumber(dateTime);
        if (day == 0) {
            OutOfRange(f, dateTime > 0);
        }
        PutLE<int32_t>(v, day);
        break;
    }
    case dtTime:
        PutLE<int32_t>(v, DateTimeToTimeOfDay(dateTime));
        break;
    default:
        if (DateTimeToDayNumber(dateTime) == 0) {
            OutOfRange(f, dateTime > 0);
        }
        PutLE<double>(v, DateTimeToTimestamp(dateTime));
        break;
    }
    rec[f.Offset] = 1;
}

TDecimal GetFieldDecimal(const TEngineFieldDefinition& f, const uint8_t* rec) {
    RequireType(f, {dtBCD}, "decimal");
    TDecimal d;
    if (!IsFieldNull(f, rec) && !DecodeBCD(FieldValuePtr(f, rec), d)) {
        d = TDecimal{}; // damaged packed decimal: read as zero, verify reports the record
    }
    return d;
}

void SetFieldDecimal(const TEngineFieldDefinition& f, uint8_t* rec, const TDecimal& value) {
    RequireType(f, {dtBCD}, "decimal");
    uint8_t packed[BCDSize];
    if (!EncodeBCD(value, std::min<int>(f.DataDecimals, 32), packed)) {
        OutOfRange(f, !value.Negative);
    }
    std::memcpy(FieldValuePtr(f, rec), packed, std::min<size_t>(BCDSize, f.DataSize));
    rec[f.Offset] = 1;
}

std::vector<uint8_t> GetFieldBytes(const TEngineFieldDefinition& f, const uint8_t* rec) {
    RequireType(f, {dtBytes, dtVarBytes}, "bytes");
    if (IsFieldNull(f, rec)) {
        return {};
    }
    const uint8_t* v = FieldValuePtr(f, rec);
    return std::vector<uint8_t>(v, v + f.DataSize);
}

void SetFieldBytes(const TEngineFieldDefinition& f, uint8_t* rec, const void* data, size_t count) {
    RequireType(f, {dtBytes, dtVarBytes}, "bytes");
    uint8_t* v = FieldValuePtr(f, rec);
    std::memset(v, 0, f.DataSize);
    if (count > 0) {
        std::memcpy(v, data, std::min<size_t>(count, f.DataSize));
    }
    rec[f.Offset] = 1;
}

TBlobReference GetFieldBlobRef(const TEngineFieldDefinition& f, const uint8_t* rec) {
    RequireType(f, {dtBlob}, "BLOB");
    const uint8_t* v = FieldValuePtr(f, rec);
    return {GetLE<int32_t>(v), GetLE<int32_t>(v + 4)};
}

void SetFieldBlobRef(const TEngineFieldDefinition& f, uint8_t* rec, const TBlobReference& ref) {
    RequireType(f, {dtBlob}, "BLOB");
    uint8_t* v = FieldValuePtr(f, rec);
    PutLE<int32_t>(v, ref.FirstBlock);
    PutLE<int32_t>(v + 4, ref.Signature);
}

// ---- texts -------------------------------------------------------------------------------------

namespace {

// A literal converted to the field type's domain.
struct TLiteral {
    int64_t Int = 0;  // integer types, boolean, date (day number), time (ms)
    double Float = 0; // float, money, timestamp (stored form)
    TDecimal Decimal; // BCD
    std::string Text; // string, bytes
};

std::string Trim(const std::string& s) {
    return std::string(TrimSpace(s));
}

bool SameText(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
            return false;
    }
    return true;
}

// Reads 1..maxDigits decimal digits at s[pos].
bool ReadNumber(const std::string& s, size_t& pos, int maxDigits, int& out) {
    int n = 0;
    int v = 0;
    while (pos < s.size() && n < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    out = v;
    return n > 0 && !(pos < s.size() && s[pos] >= '0' && s[pos] <= '9');
}

// Y-M-D at s[pos]; returns the day number or 0.
int32_t ReadDate(const std::string& s, size_t& pos) {
    int y = 0;
    int m = 0;
    int d = 0;
    if (!ReadNumber(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !ReadNumber(s, pos, 2, m) ||
        pos >= s.size() || s[pos++] != '-' || !ReadNumber(s, pos, 2, d)) {
        return 0;
    }
    return EncodeDayNumber(y, m, d);
}

// H:MM[:SS[.ZZZ]] [AM|PM] at s[pos] to the end of s; returns ms of the day or -1.
int32_t ReadTime(const std::string& s, size_t pos) {
    int h = 0;
    int mi = 0;
    int sec = 0;
    int ms = 0;
    if (!ReadNumber(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !ReadNumber(s, pos, 2, mi)) {
        return -1;
    }
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!ReadNumber(s, pos, 2, sec)) {
            return -1;
        }
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            // Fraction of a second, up to three digits: ".5" is 500 ms.
            int digits = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && digits < 3) {
                ms = ms * 10 + (s[pos++] - '0');
                ++digits;
            }
            if (digits == 0 || (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')) {
                return -1;
            }
            while (digits++ < 3)
                ms *= 10;
        }
    }
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
    if (pos < s.size()) {
        const std::string suffix = s.substr(pos);
        const bool pm = SameText(suffix, "PM");
        if (!pm && !SameText(suffix, "AM")) {
            return -1;
        }
        if (h < 1 || h > 12) {
            return -1;
        }
        h = (h % 12) + (pm ? 12 : 0);
    }
    return EncodeTimeOfDay(h, mi, sec, ms);
}

// A number literal read whole with std::from_chars (a leading '+' allowed); false when the text is
// not one number of that type and nothing else.
template <typename T, typename... TFormat> bool ParseNumber(const std::string& s, T& out, TFormat... format) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b < e && *b == '+')
        ++b;
    if (b == e)
        return false;
    const auto r = std::from_chars(b, e, out, format...);
    return r.ec == std::errc() && r.ptr == e;
}

bool ParseInteger(const std::string& s, int64_t& out) {
    return ParseNumber(s, out);
}

bool ParseDouble(const std::string& s, double& out) {
    return ParseNumber(s, out, std::chars_format::general) && std::isfinite(out);
}

double TodayDateTime() {
    return std::trunc(NowDateTime());
}

// An integer literal within the range of the integer type.
bool ParseIntegerLiteral(uint8_t type, const std::string& s, int64_t& out) {
    int64_t v = 0;
    if (!ParseInteger(s, v))
        return false;
    const int64_t lo = type == dtSmallInt  ? INT16_MIN
                       : type == dtInteger ? INT32_MIN
                       : type == dtWord    ? 0
                                           : INT64_MIN;
    const int64_t hi = type == dtSmallInt  ? INT16_MAX
                       : type == dtInteger ? INT32_MAX
                       : type == dtWord    ? UINT16_MAX
                                           : INT64_MAX;
    if (v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// TRUE or FALSE, in any letter case.
bool ParseBooleanLiteral(const std::string& s, int64_t& out) {
    if (SameText(s, "TRUE")) {
        out = 1;
        return true;
    }
    if (SameText(s, "FALSE")) {
        out = 0;
        return true;
    }
    return false;
}

// CURRENT_DATE or Y-M-D, as a day number.
bool ParseDateLiteral(const std::string& s, int64_t& out) {
    if (SameText(s, "CURRENT_DATE")) {
        out = DateTimeToDayNumber(NowDateTime());
        return true;
    }
    size_t pos = 0;
    const int32_t day = ReadDate(s, pos);
    out = day;
    return day != 0 && pos == s.size();
}

// CURRENT_TIME or a time of day (see ReadTime), as milliseconds of the day.
bool ParseTimeLiteral(const std::string& s, int64_t& out) {
    if (SameText(s, "CURRENT_TIME")) {
        out = DateTimeToTimeOfDay(NowDateTime());
        return true;
    }
    const int32_t ms = ReadTime(s, 0);
    out = ms;
    return ms >= 0;
}

// CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME, a date, a date and a time (apart by spaces or a
// "T"), or a time alone, in the stored form of a timestamp.
bool ParseTimestampLiteral(const std::string& s, double& out) {
    if (SameText(s, "CURRENT_TIMESTAMP")) {
        out = DateTimeToTimestamp(NowDateTime());
        return true;
    }
    if (SameText(s, "CURRENT_DATE")) {
        out = DateTimeToTimestamp(TodayDateTime());
        return true;
    }
    if (SameText(s, "CURRENT_TIME")) {
        // A time alone stands on day zero of the date-time scale, as a time literal does.
        const double now = NowDateTime();
        out = DateTimeToTimestamp(now - std::trunc(now));
        return true;
    }
    size_t pos = 0;
    const int32_t day = ReadDate(s, pos);
    if (day != 0) {
        if (pos == s.size()) {
            out = static_cast<double>(day) * MSecsPerDay;
            return true;
        }
        if (s[pos] != ' ' && s[pos] != 'T') {
            return false;
        }
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T'))
            ++pos;
        const int32_t ms = ReadTime(s, pos);
        out = static_cast<double>(day) * MSecsPerDay + ms;
        return ms >= 0;
    }
    const int32_t ms = ReadTime(s, 0);
    out = static_cast<double>(DateTimeDayDelta) * MSecsPerDay + ms;
    return ms >= 0;
}

// Converts a literal text to the type's domain; decimals is the BCD scale (-1 = not known). Text
// types take the text as it is; the others take it without leading and trailing white space.
bool ParseLiteral(uint8_t type, int decimals, const std::string& raw, TLiteral& out) {
    if (type == dtString || type == dtBytes || type == dtVarBytes) {
        out.Text = raw;
        return true;
    }
    const std::string s = Trim(raw);
    if (s.empty()) {
        return false;
    }
    switch (type) {
    case dtSmallInt:
    case dtInteger:
    case dtWord:
    case dtLargeInt:
        return ParseIntegerLiteral(type, s, out.Int);
    case dtFloat:
        return ParseDouble(s, out.Float);
    case dtBCD: {
        if (!TDecimal::FromText(s, out.Decimal))
            return false;
        uint8_t packed[BCDSize];
        return EncodeBCD(out.Decimal, decimals < 0 ? 0 : std::min(decimals, 32), packed);
    }
    case dtBoolean:
        return ParseBooleanLiteral(s, out.Int);
    case dtDate:
        return ParseDateLiteral(s, out.Int);
    case dtTime:
        return ParseTimeLiteral(s, out.Int);
    case dtTimeStamp:
        return ParseTimestampLiteral(s, out.Float);
    default:
        return false; // BLOB and unknown types take no literal
    }
}

template <typename T> int Cmp(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace

bool ValidateFieldLiteral(uint8_t dataType, uint8_t /*subType*/, const std::string& text) {
    if (text.empty()) {
        return true;
    }
    TLiteral lit;
    return ParseLiteral(dataType, -1, text, lit);
}

bool SetFieldFromText(const TEngineFieldDefinition& f, uint8_t* rec, const std::string& text) {
    TLiteral lit;
    if (!ParseLiteral(f.DataType, f.DataDecimals, text, lit)) {
        return false;
    }
    try {
        switch (f.DataType) {
        case dtString:
            SetFieldString(f, rec, lit.Text);
            break;
        case dtBytes:
        case dtVarBytes:
            SetFieldBytes(f, rec, lit.Text.data(), lit.Text.size());
            break;
        case dtFloat:
        case dtTimeStamp:
            SetFieldFloat(f, rec, lit.Float);
            break;
        case dtBCD:
            SetFieldDecimal(f, rec, lit.Decimal);
            break;
        default:
            SetFieldInteger(f, rec, lit.Int);
            break;
        }
    } catch (const EEngineError&) {
        return false;
    }
    return true;
}

bool ApplyFieldDefault(const TEngineFieldDefinition& f, uint8_t* rec) {
    if (f.Default.empty() || f.DataType == dtBlob) {
        return false;
    }
    // Definition texts are Windows-1252; a wide field takes its text as UTF-8.
    return SetFieldFromText(f, rec, IsWideString(f) ? Win1252ToUtf8(f.Default) : f.Default);
}

TStringCopy CopyFieldString(const TEngineFieldDefinition& from, const uint8_t* source,
                            const TEngineFieldDefinition& to, uint8_t* target) {
    RequireType(from, {dtString}, "string");
    RequireType(to, {dtString}, "string");
    if (!IsWideString(from) && !IsWideString(to)) {
        const std::string value = GetFieldString(from, source);
        if (value.size() > to.Length) {
            return TStringCopy::TooLong;
        }
        SetFieldString(to, target, value);
        return TStringCopy::Copied;
    }
    const std::u16string units = IsWideString(from)
                                     ? GetWideUnits(from, FieldValuePtr(from, source))
                                     : Utf8ToUtf16(Win1252ToUtf8(GetFieldString(from, source)));
    if (IsWideString(to)) {
        if (units.size() > to.Length) {
            return TStringCopy::TooLong;
        }
        SetWideUnits(to, FieldValuePtr(to, target), units);
        target[to.Offset] = 1;
        return TStringCopy::Copied;
    }
    const std::string utf8 = Utf16ToUtf8(units);
    char32_t cp = 0;
    if (FindNonWin1252(utf8, cp) != std::string::npos) {
        return TStringCopy::NotRepresentable;
    }
    const std::string narrow = Utf8ToWin1252(utf8);
    if (narrow.size() > to.Length) {
        return TStringCopy::TooLong;
    }
    SetFieldString(to, target, narrow);
    return TStringCopy::Copied;
}

void ApplyRecordDefaults(const std::vector<TEngineFieldDefinition>& fields, uint8_t* rec) {
    for (const auto& f : fields) {
        ApplyFieldDefault(f, rec);
    }
}

std::optional<int> CompareFieldToLiteral(const TEngineFieldDefinition& f, const uint8_t* rec,
                                         const std::string& text) {
    TLiteral lit;
    if (!ParseLiteral(f.DataType, f.DataDecimals, text, lit)) {
        return std::nullopt;
    }
    switch (f.DataType) {
    case dtString: {
        if (IsWideString(f)) { // by UTF-16 units, the limit being Windows-1252 text
            const std::u16string v =
                IsFieldNull(f, rec) ? std::u16string() : GetWideUnits(f, FieldValuePtr(f, rec));
            const int c = v.compare(Utf8ToUtf16(Win1252ToUtf8(lit.Text)));
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        const std::string v = GetFieldString(f, rec);
        const int c = std::memcmp(v.data(), lit.Text.data(), std::min(v.size(), lit.Text.size()));
        return c != 0 ? (c < 0 ? -1 : 1) : Cmp(v.size(), lit.Text.size());
    }
    case dtBytes:
    case dtVarBytes: {
        std::vector<uint8_t> v = GetFieldBytes(f, rec);
        v.resize(f.DataSize, 0);
        std::vector<uint8_t> l(lit.Text.begin(), lit.Text.end());
        l.resize(f.DataSize, 0);
        const int c = f.DataSize == 0 ? 0 : std::memcmp(v.data(), l.data(), f.DataSize);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case dtFloat:
    case dtTimeStamp:
        return Cmp(GetFieldFloat(f, rec), lit.Float);
    case dtBCD:
        return TDecimal::Compare(GetFieldDecimal(f, rec), lit.Decimal);
    default:
        return Cmp(GetFieldInteger(f, rec), lit.Int);
    }
}

std::string FieldValueText(const TEngineFieldDefinition& f, const uint8_t* rec) {
    if (f.DataType == dtBlob || IsFieldNull(f, rec)) {
        return {};
    }
    const uint8_t* v = FieldValuePtr(f, rec);
    char buf[64];
    auto dateText = [&](int32_t day) {
        int y = 0;
        int m = 0;
        int d = 0;
        DecodeDayNumber(day, y, m, d);
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        return std::string(buf);
    };
    auto timeText = [&](int32_t ms) {
        int h = 0;
        int mi = 0;
        int s = 0;
        int z = 0;
        DecodeTimeOfDay(ms, h, mi, s, z);
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, mi, s, z);
        return std::string(buf);
    };
    switch (f.DataType) {
    case dtString:
        return GetFieldString(f, rec);
    case dtDate:
        return dateText(GetLE<int32_t>(v));
    case dtTime:
        return timeText(GetLE<int32_t>(v));
    case dtTimeStamp: {
        const double ts = GetLE<double>(v);
        if (!std::isfinite(ts) || ts < MSecsPerDay || ts >= (MaxDayNumber + 1.0) * MSecsPerDay) {
            break; // not a valid date and time: shown as the stored number
        }
        const double day = std::floor(ts / MSecsPerDay);
        return dateText(static_cast<int32_t>(day)) + " " +
               timeText(std::min<int32_t>(static_cast<int32_t>(std::llround(ts - day * MSecsPerDay)),
                                          MSecsPerDay - 1));
    }
    case dtBoolean:
        return GetLE<uint16_t>(v) != 0 ? "TRUE" : "FALSE";
    case dtBCD:
        return GetFieldDecimal(f, rec).ToText(f.DataDecimals);
    case dtBytes:
    case dtVarBytes:
        return HexOf(GetFieldBytes(f, rec));
    case dtFloat:
        break;
    default:
        if (IsIntegerType(f.DataType)) {
            return std::to_string(GetFieldInteger(f, rec));
        }
        return {}; // a type this engine does not know
    }
    const double d = GetLE<double>(v);
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

} // namespace crvnt
