#pragma once
// Typed access to one field's value inside a raw record buffer. A field occupies DataSize + 1 bytes
// at its Offset: a null-flag byte (1 = has a value, 0 = null) followed by the value bytes:
//
//   Type             DataSize      Value bytes
//   1  string        Length + 1    zero-terminated 8-bit text, zero-padded (sub-type 32: UTF-16LE,
//                                  Length * 2 + 1 bytes)
//   2  date          4             int32 day number, 0001-01-01 = day 1
//   3  BLOB          8             int32 first block number, int32 BLOB signature
//   4  boolean       2             uint16 0 or 1
//   5  smallint      2             int16
//   6  integer       4             int32 (sub-type 29: auto-increment)
//   7  float         8             IEEE double (sub-type 21: money)
//   8  BCD           34            packed decimal, see below
//   9  bytes         Length        raw bytes
//   10 time          4             int32 milliseconds since midnight
//   11 timestamp     8             IEEE double: day number * 86 400 000 + milliseconds of the day
//   12 word          2             uint16
//   15 var-bytes     Length        raw bytes
//   18 largeint      8             int64
//
// BCD layout (34 bytes):
//
//   Offset  Width  Meaning
//   0       byte   precision P: number of digit nibbles used, 1..64 (written as 32)
//   1       byte   bit 7: sign (1 = negative); bits 0..5: scale S, the number of decimal places
//                  (written as the field's DataDecimals); bit 6 reserved, zero
//   2       32     digits, two per byte, high nibble first, most significant digit first; the first
//                  P nibbles are the number's digits, the last S of them after the decimal point;
//                  the remaining nibbles are zero
//
// A value is therefore digits / 10^S; zero is never negative. Values are written with P = 32, so a
// field with DataDecimals S holds at most 32 - S digits before the decimal point.
//
// Dates and times: the day number counts days of the proleptic Gregorian calendar from 0001-01-01
// (day 1). A "TDateTime" double counts days since 1899-12-30, the fraction being the time of day, so
// TDateTime = day number - 693594 + fraction (for days before 1899-12-30 the fraction is subtracted).
//
// Getters of a null field return 0, false or an empty value. Setting a value sets the null flag.

#include "engine/record/FieldDefinition.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crvnt {

// ---- dates and times ---------------------------------------------------------------------------

inline constexpr int32_t DateTimeDayDelta = 693594; // day number of 1899-12-30
inline constexpr int32_t MSecsPerDay = 86400000;

bool IsValidDate(int year, int month, int day);
// Day number of a date (0001-01-01 = 1); 0 when the date is not valid (years 1..9999).
int32_t EncodeDayNumber(int year, int month, int day);
// The date of a day number; false when the number is outside 0001-01-01 .. 9999-12-31.
bool DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);
// Milliseconds of the day; -1 when a part is out of range.
int32_t EncodeTimeOfDay(int hour, int minute, int second, int msec);
void DecodeTimeOfDay(int32_t msOfDay, int& hour, int& minute, int& second, int& msec);

double DayNumberToDateTime(int32_t dayNumber);
int32_t DateTimeToDayNumber(double dateTime);
// Milliseconds of the day of a TDateTime (rounded to the nearest millisecond).
int32_t DateTimeToTimeOfDay(double dateTime);
// Timestamp value (day number * 86400000 + ms) from and to a TDateTime.
double DateTimeToTimestamp(double dateTime);
double TimestampToDateTime(double timestamp);
// The local date and time now as a TDateTime.
double NowDateTime();

// ---- BCD ---------------------------------------------------------------------------------------

inline constexpr size_t BCDSize = 34;
inline constexpr int BCDPrecision = 32;

// A decimal number with 32 digits before and 32 after the point (exact for every stored BCD).
struct TDecimal {
    bool Negative = false;
    std::array<uint8_t, 64> Digits{}; // [0..31] integer part, [32..63] fraction, most significant first

    bool IsZero() const;
    // Plain decimal text ("-12.5", "0"); trailing fraction zeros removed, at least minDecimals kept.
    std::string ToText(int minDecimals = 0) const;
    double ToDouble() const;
    // The value times 10^decimals, rounded half away from zero; false when it does not fit int64.
    bool ToScaledInt(int decimals, int64_t& out) const;
    // Parses [sign] digits [. digits]; false when not a number or more than 32 integer digits.
    static bool FromText(const std::string& text, TDecimal& out);
    // False for NaN, infinities and values of 10^32 or more.
    static bool FromDouble(double value, TDecimal& out);
    static int Compare(const TDecimal& a, const TDecimal& b);
};

// Decodes the 34 stored bytes; false when they are not a valid packed decimal.
bool DecodeBCD(const uint8_t* value, TDecimal& out);
// Encodes with precision 32 and the given scale, rounding half away from zero; false when the
// integer part needs more than 32 - scale digits or scale > 32.
bool EncodeBCD(const TDecimal& value, int scale, uint8_t* out);

// ---- the null flag and raw value bytes -----------------------------------------------------------

inline const uint8_t* FieldValuePtr(const TEngineFieldDefinition& f, const uint8_t* rec) {
    return rec + f.Offset + 1;
}
inline uint8_t* FieldValuePtr(const TEngineFieldDefinition& f, uint8_t* rec) {
    return rec + f.Offset + 1;
}

bool IsFieldNull(const TEngineFieldDefinition& f, const uint8_t* rec);
// Null flag 0 and the value bytes zeroed. (A BLOB field's chain reference is dropped with them; the
// record operations keep chains by writing an empty BLOB instead.)
void SetFieldNull(const TEngineFieldDefinition& f, uint8_t* rec);
// Only the flag, value bytes left as they are.
void SetFieldNullFlag(const TEngineFieldDefinition& f, uint8_t* rec, bool hasValue);

// ---- typed values ------------------------------------------------------------------------------
// A getter or setter used on a type it does not serve raises std::logic_error (a programming fault).

// Integer types (smallint, integer, autoinc, word, largeint), boolean (0/1), date (day number),
// time (ms of day); float, money and BCD are truncated toward zero (clamped to the int64 range).
int64_t GetFieldInteger(const TEngineFieldDefinition& f, const uint8_t* rec);
// Out-of-range values for the field's width raise EEngineError 9731 (above) or 9730 (below).
void SetFieldInteger(const TEngineFieldDefinition& f, uint8_t* rec, int64_t value);

// Float, money, timestamp (the stored double), BCD, and every integer type widened.
double GetFieldFloat(const TEngineFieldDefinition& f, const uint8_t* rec);
// Float, money, timestamp, BCD (rounded to DataDecimals; too large raises 9731), and the integer
// types (rounded to nearest; out of range raises 9730/9731).
void SetFieldFloat(const TEngineFieldDefinition& f, uint8_t* rec, double value);

// String fields. Narrow strings are 8-bit text (Windows-1252), cut at the first zero and at Length
// characters. Wide strings (sub-type 32) are given and taken as UTF-8 (lone surrogates in the
// three-byte form of WideText.h, so every stored unit comes back), cut at the first zero unit and at
// Length UTF-16 units, never between the two units of a surrogate pair. The setter applies CharCase.
std::string GetFieldString(const TEngineFieldDefinition& f, const uint8_t* rec);
void SetFieldString(const TEngineFieldDefinition& f, uint8_t* rec, const std::string& value);

// The text of a string field as the full-text index splits it into words: 8-bit text, so a wide
// string is narrowed to Windows-1252 ("?" for a character it does not have), as the format's word
// keys are 8-bit.
std::string GetFieldWordText(const TEngineFieldDefinition& f, const uint8_t* rec);

// Copies a string value between string fields of any kind, narrow and wide through Unicode, with the
// target's letter case. Nothing is cut: a value longer than the target's Length (in its own units)
// is TooLong, a character a narrow target cannot hold NotRepresentable; the target is then unchanged.
enum class TStringCopy { Copied, TooLong, NotRepresentable };
TStringCopy CopyFieldString(const TEngineFieldDefinition& from, const uint8_t* source,
                            const TEngineFieldDefinition& to, uint8_t* target);

bool GetFieldBoolean(const TEngineFieldDefinition& f, const uint8_t* rec);
void SetFieldBoolean(const TEngineFieldDefinition& f, uint8_t* rec, bool value);

// Date, time and timestamp fields as a TDateTime (a time field gives the fraction alone; a date field
// midnight). The setter stores the part the field holds.
double GetFieldDateTime(const TEngineFieldDefinition& f, const uint8_t* rec);
void SetFieldDateTime(const TEngineFieldDefinition& f, uint8_t* rec, double dateTime);

// BCD fields exactly.
TDecimal GetFieldDecimal(const TEngineFieldDefinition& f, const uint8_t* rec);
void SetFieldDecimal(const TEngineFieldDefinition& f, uint8_t* rec, const TDecimal& value);

// Bytes and var-bytes: DataSize raw bytes (the setter zero-pads and cuts to DataSize).
std::vector<uint8_t> GetFieldBytes(const TEngineFieldDefinition& f, const uint8_t* rec);
void SetFieldBytes(const TEngineFieldDefinition& f, uint8_t* rec, const void* data, size_t count);

// BLOB reference: first block number (0 = no chain) and BLOB signature. Read regardless of the null
// flag; the setter writes the 8 bytes only and leaves the flag alone.
struct TBlobReference {
    int32_t FirstBlock = 0;
    int32_t Signature = 0;
    bool operator==(const TBlobReference&) const = default;
};
TBlobReference GetFieldBlobRef(const TEngineFieldDefinition& f, const uint8_t* rec);
void SetFieldBlobRef(const TEngineFieldDefinition& f, uint8_t* rec, const TBlobReference& ref);

// ---- texts: defaults, limits, dump and load --------------------------------------------------------

// Whether a Default, Minimum or Maximum text is valid for a field type: empty or any text for string,
// bytes and var-bytes; never for BLOB; "CURRENT_DATE" or Y-M-D for dates; "CURRENT_TIME" or
// H:MM[:SS[.ZZZ]] [AM|PM] for times; CURRENT_TIMESTAMP / CURRENT_DATE / CURRENT_TIME, a date, a date
// and a time, or a time for timestamps; TRUE / FALSE (any case) for booleans; a number that fits
// the type for the numeric types. Unknown types accept nothing but the empty text.
bool ValidateFieldLiteral(uint8_t dataType, uint8_t subType, const std::string& text);

// Stores a text of the forms above into the field ("CURRENT_..." = now). False (record unchanged)
// when the text is not valid for the field or the value does not fit.
bool SetFieldFromText(const TEngineFieldDefinition& f, uint8_t* rec, const std::string& text);

// Applies the field's Default text (Windows-1252, as definition texts are) when it has one; false when
// there is none or it is not valid.
bool ApplyFieldDefault(const TEngineFieldDefinition& f, uint8_t* rec);
// Applies every field's default.
void ApplyRecordDefaults(const std::vector<TEngineFieldDefinition>& fields, uint8_t* rec);

// Compares the field's value with a limit text converted to the field's type: negative, zero or
// positive as the value is below, equal to or above it; nullopt when the text is not valid for the
// type or the field is a BLOB. A null field compares as 0 / false / empty. The text is Windows-1252
// (a definition's limit); wide strings compare by UTF-16 units.
std::optional<int> CompareFieldToLiteral(const TEngineFieldDefinition& f, const uint8_t* rec,
                                         const std::string& text);

// The value as text: dates "YYYY-MM-DD", times "HH:MM:SS.ZZZ", timestamps "YYYY-MM-DD HH:MM:SS.ZZZ",
// booleans "TRUE"/"FALSE", numbers in plain decimal (floats in the shortest form that reads back
// exactly), strings as stored (wide ones as UTF-8); SetFieldFromText reads all of these back. Bytes and
// var-bytes give lower-case hex (a default text for them is taken as raw bytes, so hex is not read back). A
// null field and a BLOB give "" (BLOB data lives in the BLOB file).
std::string FieldValueText(const TEngineFieldDefinition& f, const uint8_t* rec);

// Windows-1252 case mapping used for CharCase.
std::string LowerEngineText(const std::string& s);

} // namespace crvnt
