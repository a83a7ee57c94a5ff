#include "engine/record/FieldValue.h"

#include "SmallTable.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace crvnt;
using namespace crvnt::test;

namespace {

// A record of the given fields, laid out as the data file lays them out.
struct TRecord {
    std::vector<TEngineFieldDefinition> Fields;
    std::vector<uint8_t> Bytes;
    explicit TRecord(const std::vector<TFieldDefinition>& fields) {
        TFieldLayout layout = LayoutOf(fields);
        Fields = std::move(layout.Fields);
        Bytes.assign(layout.RecordLength, 0);
    }
    const TEngineFieldDefinition& operator[](size_t i) const { return Fields[i]; }
    uint8_t* Data() { return Bytes.data(); }
};

} // namespace

TEST(FieldValueDates, DayNumbersCountFromYearOne) {
    struct Case {
        int Y, M, D;
        int32_t Day;
    } cases[] = {
        {1, 1, 1, 1},          {1, 12, 31, 365},        {1899, 12, 30, 693594}, {1970, 1, 1, 719163},
        {2000, 2, 29, 730179}, {9999, 12, 31, 3652059}, {1900, 2, 29, 0},       {2023, 2, 29, 0},
        {0, 1, 1, 0},          {10000, 1, 1, 0},        {2024, 13, 1, 0},       {2024, 4, 31, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDayNumber(c.Y, c.M, c.D), c.Day) << c.Y << "-" << c.M << "-" << c.D;
    }
    // Decoding is the inverse over the whole range.
    for (int32_t n = 1; n <= 3652059; n += 97) {
        int y = 0, m = 0, d = 0;
        ASSERT_TRUE(DecodeDayNumber(n, y, m, d));
        ASSERT_EQ(EncodeDayNumber(y, m, d), n);
    }
    int y = 0, m = 0, d = 0;
    EXPECT_FALSE(DecodeDayNumber(0, y, m, d));
    EXPECT_FALSE(DecodeDayNumber(3652060, y, m, d));
}

TEST(FieldValueDates, DateTimeAndTimestampConversions) {
    EXPECT_DOUBLE_EQ(DayNumberToDateTime(693594), 0.0);
    EXPECT_EQ(DateTimeToDayNumber(1.75), 693595);
    EXPECT_EQ(DateTimeToTimeOfDay(1.75), 18 * 3600 * 1000);
    // 1899-12-30 06:00 and, before day zero, 1899-12-29 06:00 (fraction subtracted).
    EXPECT_DOUBLE_EQ(DateTimeToTimestamp(0.25), 693594.0 * 86400000 + 21600000);
    EXPECT_DOUBLE_EQ(DateTimeToTimestamp(-1.25), 693593.0 * 86400000 + 21600000);
    for (double dt : {0.25, -1.25, 45000.5, 45000.123456, -693593.0}) {
        EXPECT_NEAR(TimestampToDateTime(DateTimeToTimestamp(dt)), dt, 1e-8) << dt;
    }
    const double now = NowDateTime();
    EXPECT_GT(now, 45000.0); // after 2023
    EXPECT_LT(now, 80000.0);
}

TEST(FieldValue, EveryTypeRoundTripsThroughARecord) {
    TRecord r({Field("S", dtString, 10), Field("D", dtDate), Field("B", dtBoolean), Field("SI", dtSmallInt),
               Field("I", dtInteger), Field("AI", dtInteger, 0, stAutoInc), Field("F", dtFloat),
               Field("M", dtFloat, 0, stMoney),
               TFieldDefinition{.Name = "BCD", .DataType = dtBCD, .Decimals = 4}, Field("BY", dtBytes, 6),
               Field("T", dtTime), Field("TS", dtTimeStamp), Field("W", dtWord), Field("VB", dtVarBytes, 5),
               Field("L", dtLargeInt), Field("BL", dtBlob, 0, stMemo)});
    uint8_t* rec = r.Data();
    for (const auto& f : r.Fields) {
        EXPECT_TRUE(IsFieldNull(f, rec)) << f.FieldName;
    }
    SetFieldString(r[0], rec, "Timber");
    SetFieldInteger(r[1], rec, EncodeDayNumber(2024, 2, 29));
    SetFieldBoolean(r[2], rec, true);
    SetFieldInteger(r[3], rec, -32768);
    SetFieldInteger(r[4], rec, 2147483647);
    SetFieldInteger(r[5], rec, 17);
    SetFieldFloat(r[6], rec, -1.5e300);
    SetFieldFloat(r[7], rec, 12.34);
    SetFieldFloat(r[8], rec, 1234.56785);
    SetFieldBytes(r[9], rec, "\x01\x02\x03", 3);
    SetFieldInteger(r[10], rec, 86399999);
    SetFieldDateTime(r[11], rec, 45351.5); // 2024-02-29 12:00
    SetFieldInteger(r[12], rec, 65535);
    SetFieldBytes(r[13], rec, "abcdefgh", 8); // cut to 5
    SetFieldInteger(r[14], rec, INT64_MIN);
    SetFieldBlobRef(r[15], rec, {7, 99});

    EXPECT_EQ(GetFieldString(r[0], rec), "Timber");
    EXPECT_EQ(GetFieldInteger(r[1], rec), 738945);
    EXPECT_TRUE(GetFieldBoolean(r[2], rec));
    EXPECT_EQ(GetFieldInteger(r[3], rec), -32768);
    EXPECT_EQ(GetFieldInteger(r[4], rec), 2147483647);
    EXPECT_EQ(GetFieldInteger(r[5], rec), 17);
    EXPECT_DOUBLE_EQ(GetFieldFloat(r[6], rec), -1.5e300);
    EXPECT_DOUBLE_EQ(GetFieldFloat(r[7], rec), 12.34);
    EXPECT_EQ(GetFieldDecimal(r[8], rec).ToText(), "1234.5679");
    EXPECT_EQ(GetFieldBytes(r[9], rec), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(GetFieldInteger(r[10], rec), 86399999);
    EXPECT_DOUBLE_EQ(GetFieldFloat(r[11], rec), 738945.0 * 86400000 + 43200000);
    EXPECT_DOUBLE_EQ(GetFieldDateTime(r[11], rec), 45351.5);
    EXPECT_EQ(GetFieldInteger(r[12], rec), 65535);
    EXPECT_EQ(GetFieldBytes(r[13], rec), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(GetFieldInteger(r[14], rec), INT64_MIN);
    EXPECT_EQ(GetFieldBlobRef(r[15], rec), (TBlobReference{7, 99}));
    EXPECT_TRUE(IsFieldNull(r[15], rec)) << "the BLOB reference setter leaves the flag alone";

    // Integers widen to floats; null fields read as zero, false, empty.
    EXPECT_DOUBLE_EQ(GetFieldFloat(r[3], rec), -32768.0);
    SetFieldNull(r[4], rec);
    EXPECT_EQ(GetFieldInteger(r[4], rec), 0);
    EXPECT_EQ(std::count(rec + r[4].Offset, rec + r[4].Offset + 5, 0), 5);
    SetFieldNull(r[0], rec);
    EXPECT_EQ(GetFieldString(r[0], rec), "");
}

TEST(FieldValue, ValuesOutsideTheFieldsRangeAreRefused) {
    TRecord r({Field("SI", dtSmallInt), Field("W", dtWord), Field("I", dtInteger), Field("D", dtDate),
               Field("T", dtTime), TFieldDefinition{.Name = "BCD", .DataType = dtBCD, .Decimals = 30},
               Field("F", dtFloat)});
    uint8_t* rec = r.Data();
    EXPECT_EQ(CodeOf([&] { SetFieldInteger(r[0], rec, 32768); }), ERR_MAX_VALUE);
    EXPECT_EQ(CodeOf([&] { SetFieldInteger(r[1], rec, -1); }), ERR_MIN_VALUE);
    EXPECT_EQ(CodeOf([&] { SetFieldInteger(r[2], rec, int64_t{1} << 31); }), ERR_MAX_VALUE);
    EXPECT_EQ(CodeOf([&] { SetFieldInteger(r[3], rec, 0); }), ERR_MIN_VALUE);
    EXPECT_EQ(CodeOf([&] { SetFieldInteger(r[4], rec, 86400000); }), ERR_MAX_VALUE);
    EXPECT_EQ(CodeOf([&] { SetFieldFloat(r[5], rec, 123.0); }), ERR_MAX_VALUE)
        << "30 decimals leave 2 digits";
    EXPECT_EQ(CodeOf([&] { SetFieldFloat(r[6], rec, std::nan("")); }), ERR_MAX_VALUE);
    for (const auto& f : r.Fields) {
        EXPECT_TRUE(IsFieldNull(f, rec)) << f.FieldName << ": a refused value leaves the field as it was";
    }
    EXPECT_THROW(GetFieldString(r[0], rec), std::logic_error);
    EXPECT_THROW(SetFieldBoolean(r[0], rec, true), std::logic_error);
}

TEST(FieldValue, StringsAreCutTerminatedAndCaseConverted) {
    TRecord r({{.Name = "U", .DataType = dtString, .Length = 5, .CharCase = 2},
               {.Name = "L", .DataType = dtString, .Length = 8, .CharCase = 1},
               Field("Fixed", dtString, 4, stFixedChar),
               Field("Wide", dtString, 3, stWideChar)});
    uint8_t* rec = r.Data();
    SetFieldString(r[0], rec, "caf\xE9 bar"); // Windows-1252 e acute
    EXPECT_EQ(GetFieldString(r[0], rec), "CAF\xC9 ");
    EXPECT_EQ(rec[r[0].Offset + 6], 0) << "always zero-terminated";
    SetFieldString(r[1], rec, "\x8A\xC0ND");
    EXPECT_EQ(GetFieldString(r[1], rec), "\x9A\xE0nd");
    SetFieldString(r[2], rec, "ab  ");
    EXPECT_EQ(GetFieldString(r[2], rec), "ab  ");
    // Wide strings hold UTF-16LE and are UTF-8 at this API: the euro sign is U+20AC.
    SetFieldString(r[3], rec, "\xE2\x82\xACxyz");
    const uint8_t* v = FieldValuePtr(r[3], rec);
    EXPECT_EQ(GetLE<uint16_t>(v), 0x20AC);
    EXPECT_EQ(GetLE<uint16_t>(v + 2), 'x');
    EXPECT_EQ(GetFieldString(r[3], rec), "\xE2\x82\xACxy");
    // A shorter value overwrites a longer one completely.
    SetFieldString(r[1], rec, "a");
    EXPECT_EQ(std::count(rec + r[1].Offset + 2, rec + r[1].Offset + 1 + r[1].DataSize, 0), r[1].DataSize - 1);
}

TEST(FieldValue, WideStringsKeepEveryCharacterAndCountUtf16Units) {
    TRecord r({Field("W", dtString, 4, stWideChar),
               {.Name = "U", .DataType = dtString, .SubType = stWideChar, .Length = 6, .CharCase = 2}});
    uint8_t* rec = r.Data();
    struct Case {
        std::string Given;
        std::string Stored; // what reads back
    } cases[] = {
        {"\xCE\xA9\xD0\x96\xE6\xBC\xA2"
         "e",
         "\xCE\xA9\xD0\x96\xE6\xBC\xA2"
         "e"},                                        // four units
        {"abcde", "abcd"},                            // cut at Length units
        {"ab\xF0\x9F\x98\x80", "ab\xF0\x9F\x98\x80"}, // a pair is two units
        {"abc\xF0\x9F\x98\x80", "abc"},               // never half a pair
        {"e\xCC\x81", "e\xCC\x81"},                   // combining mark kept
        {"", ""},
        {"\xED\xA0\x80z", "\xED\xA0\x80z"}, // a lone surrogate comes back unchanged
    };
    for (const auto& c : cases) {
        SetFieldString(r[0], rec, c.Given);
        EXPECT_EQ(GetFieldString(r[0], rec), c.Stored) << c.Given;
        EXPECT_FALSE(IsFieldNull(r[0], rec));
    }
    SetFieldString(r[0], rec, "\xF0\x9F\x98\x80");
    const uint8_t* v = FieldValuePtr(r[0], rec);
    EXPECT_EQ(GetLE<uint16_t>(v), 0xD83D);
    EXPECT_EQ(GetLE<uint16_t>(v + 2), 0xDE00);
    EXPECT_EQ(std::count(v + 4, v + r[0].DataSize, 0), r[0].DataSize - 4) << "zero after the value";
    SetFieldString(r[1], rec, "\xCF\x89\xD0\xB6\xC3\xA9x");
    EXPECT_EQ(GetFieldString(r[1], rec), "\xCE\xA9\xD0\x96\xC3\x89X") << "upper case beyond Latin-1";
}

TEST(FieldValue, StringsCopyBetweenNarrowAndWideThroughUnicode) {
    TRecord r({Field("N", dtString, 4), Field("W", dtString, 3, stWideChar), Field("Short", dtString, 2),
               Field("W2", dtString, 2, stWideChar)});
    uint8_t* rec = r.Data();
    std::vector<uint8_t> out(r.Bytes.size(), 0);
    SetFieldString(r[0], rec, "\x80\xFC\x9F"); // Windows-1252: euro sign, u umlaut, Y diaeresis
    ASSERT_EQ(CopyFieldString(r[0], rec, r[1], out.data()), TStringCopy::Copied);
    EXPECT_EQ(GetFieldString(r[1], out.data()), "\xE2\x82\xAC\xC3\xBC\xC5\xB8");
    std::vector<uint8_t> back(r.Bytes.size(), 0);
    ASSERT_EQ(CopyFieldString(r[1], out.data(), r[0], back.data()), TStringCopy::Copied);
    EXPECT_EQ(GetFieldString(r[0], back.data()), "\x80\xFC\x9F");
    EXPECT_EQ(CopyFieldString(r[1], out.data(), r[2], back.data()), TStringCopy::TooLong);
    EXPECT_EQ(CopyFieldString(r[1], out.data(), r[3], back.data()), TStringCopy::TooLong);
    SetFieldString(r[1], rec, "\xCE\xA9");
    EXPECT_EQ(CopyFieldString(r[1], rec, r[0], back.data()), TStringCopy::NotRepresentable);
    EXPECT_EQ(GetFieldString(r[0], back.data()), "\x80\xFC\x9F") << "target unchanged";
}

TEST(FieldValue, WideDefaultsAndLimitsAreDefinitionTextInWindows1252) {
    TFieldDefinition w = Field("W", dtString, 5, stWideChar);
    w.Default = "\xE9t\xE9"; // Windows-1252
    w.Maximum = "\xE9z";
    TRecord r({w});
    uint8_t* rec = r.Data();
    ASSERT_TRUE(ApplyFieldDefault(r[0], rec));
    EXPECT_EQ(GetFieldString(r[0], rec), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(CompareFieldToLiteral(r[0], rec, r[0].Maximum), -1);
    SetFieldString(r[0], rec, "\xCE\xA9"); // U+03A9 sorts after U+00E9
    EXPECT_EQ(CompareFieldToLiteral(r[0], rec, r[0].Maximum), 1);
}

TEST(FieldValue, BooleansStoreOneForAnyNonZeroValue) {
    TRecord r({Field("B", dtBoolean)});
    SetFieldInteger(r[0], r.Data(), 5);
    EXPECT_EQ(GetLE<uint16_t>(FieldValuePtr(r[0], r.Data())), 1);
    PutLE<uint16_t>(FieldValuePtr(r[0], r.Data()), 7); // written by someone else
    EXPECT_TRUE(GetFieldBoolean(r[0], r.Data()));
    EXPECT_EQ(GetFieldInteger(r[0], r.Data()), 1);
}

TEST(FieldValueBCD, PackedLayoutIsPrecisionSignScaleAndDigits) {
    TRecord r({TFieldDefinition{.Name = "Amount", .DataType = dtBCD, .Decimals = 2}});
    SetFieldFloat(r[0], r.Data(), -12.345); // rounds half away from zero to -12.35
    const uint8_t* v = FieldValuePtr(r[0], r.Data());
    uint8_t expected[BCDSize] = {};
    expected[0] = 32;
    expected[1] = 0x80 | 2;
    expected[2 + 14] = 0x12;
    expected[2 + 15] = 0x35;
    EXPECT_EQ(std::memcmp(v, expected, BCDSize), 0);
    EXPECT_DOUBLE_EQ(GetFieldFloat(r[0], r.Data()), -12.35);
    int64_t scaled = 0;
    ASSERT_TRUE(GetFieldDecimal(r[0], r.Data()).ToScaledInt(4, scaled));
    EXPECT_EQ(scaled, -123500);

    // 32 significant digits survive exactly (beyond a double's precision).
    TDecimal big;
    ASSERT_TRUE(TDecimal::FromText("123456789012345678901234567890.12", big));
    SetFieldDecimal(r[0], r.Data(), big);
    EXPECT_EQ(GetFieldDecimal(r[0], r.Data()).ToText(), "123456789012345678901234567890.12");
    EXPECT_FALSE(GetFieldDecimal(r[0], r.Data()).ToScaledInt(4, scaled)) << "does not fit 64 bits";

    // Zero is never negative, and a damaged value reads as zero rather than failing.
    SetFieldFloat(r[0], r.Data(), -0.001);
    EXPECT_EQ(FieldValuePtr(r[0], r.Data())[1], 2);
    FieldValuePtr(r[0], r.Data())[2] = 0xAF;
    TDecimal d;
    EXPECT_FALSE(DecodeBCD(FieldValuePtr(r[0], r.Data()), d));
    EXPECT_TRUE(GetFieldDecimal(r[0], r.Data()).IsZero());
}

TEST(FieldValueBCD, DecodesOtherPrecisionsAndOrdersValues) {
    // Precision 5, scale 2: digits 12345 = 123.45.
    uint8_t v[BCDSize] = {5, 2, 0x12, 0x34, 0x50};
    TDecimal d;
    ASSERT_TRUE(DecodeBCD(v, d));
    EXPECT_EQ(d.ToText(), "123.45");
    const char* ordered[] = {"-100", "-99.99", "-0.5", "0", "0.001", "7", "7.1", "1000000"};
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        TDecimal a, b;
        ASSERT_TRUE(TDecimal::FromText(ordered[i], a));
        ASSERT_TRUE(TDecimal::FromText(ordered[i + 1], b));
        EXPECT_LT(TDecimal::Compare(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(TDecimal::Compare(b, a), 0);
    }
    for (const char* bad : {"", "-", ".", "1e5", "1.2.3", "123456789012345678901234567890123"}) {
        EXPECT_FALSE(TDecimal::FromText(bad, d)) << bad;
    }
}

TEST(FieldValueLiterals, ValidityFollowsTheFieldType) {
    struct Case {
        uint8_t Type;
        const char* Text;
        bool Valid;
    } cases[] = {
        {dtString, "anything at all", true},
        {dtBytes, "xyz", true},
        {dtVarBytes, "", true},
        {dtBlob, "x", false},
        {dtBlob, "", true},
        {dtDate, "CURRENT_DATE", true},
        {dtDate, "2024-2-29", true},
        {dtDate, "2023-02-29", false},
        {dtDate, "2024/02/01", false},
        {dtDate, "CURRENT_TIME", false},
        {dtTime, "CURRENT_TIME", true},
        {dtTime, "9:05", true},
        {dtTime, "23:59:59.999", true},
        {dtTime, "12:30 PM", true},
        {dtTime, "1:00:00am", true},
        {dtTime, "13:00 PM", false},
        {dtTime, "24:00", false},
        {dtTime, "10", false},
        {dtTimeStamp, "CURRENT_TIMESTAMP", true},
        {dtTimeStamp, "current_date", true},
        {dtTimeStamp, "CURRENT_TIME", true},
        {dtTimeStamp, "2024-01-31 08:15:00", true},
        {dtTimeStamp, "2024-01-31", true},
        {dtTimeStamp, "08:15", true},
        {dtTimeStamp, "2024-01-32", false},
        {dtBoolean, "true", true},
        {dtBoolean, "FALSE", true},
        {dtBoolean, "1", false},
        {dtSmallInt, "-32768", true},
        {dtSmallInt, "32768", false},
        {dtWord, "65535", true},
        {dtWord, "-1", false},
        {dtInteger, "+12", true},
        {dtInteger, "12.0", false},
        {dtInteger, "2147483648", false},
        {dtLargeInt, "-9223372036854775808", true},
        {dtFloat, "1.5e10", true},
        {dtFloat, "-.5", true},
        {dtFloat, "abc", false},
        {dtFloat, "1e999", false},
        {dtBCD, "-123.4567", true},
        {dtBCD, "1e3", false},
        {dtUnknown, "1", false},
        {99, "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidateFieldLiteral(c.Type, 0, c.Text), c.Valid) << int(c.Type) << " '" << c.Text << "'";
    }
}

TEST(FieldValueLiterals, DefaultsAreApplied) {
    TRecord r({{.Name = "Qty", .DataType = dtInteger, .Default = "10"},
               {.Name = "Opened", .DataType = dtDate, .Default = "CURRENT_DATE"},
               {.Name = "Flag", .DataType = dtBoolean, .Default = "True"},
               // A damaged definition: ignored.
               {.Name = "Bad", .DataType = dtSmallInt, .Default = "99999"},
               {.Name = "At", .DataType = dtTimeStamp, .Default = "2024-05-06 7:08 PM"},
               {.Name = "Rate", .DataType = dtBCD, .Decimals = 2, .Default = "2.345"},
               Field("None", dtString, 5)});
    const double before = std::trunc(NowDateTime());
    ApplyRecordDefaults(r.Fields, r.Data());
    EXPECT_EQ(GetFieldInteger(r[0], r.Data()), 10);
    EXPECT_GE(GetFieldDateTime(r[1], r.Data()), before);
    EXPECT_LE(GetFieldDateTime(r[1], r.Data()), std::trunc(NowDateTime()));
    EXPECT_TRUE(GetFieldBoolean(r[2], r.Data()));
    EXPECT_TRUE(IsFieldNull(r[3], r.Data()));
    EXPECT_EQ(FieldValueText(r[4], r.Data()), "2024-05-06 19:08:00.000");
    EXPECT_EQ(FieldValueText(r[5], r.Data()), "2.35");
    EXPECT_TRUE(IsFieldNull(r[6], r.Data()));
}

TEST(FieldValueLiterals, LimitsCompareInTheFieldsType) {
    TRecord r({Field("I", dtInteger), Field("S", dtString, 10), Field("D", dtDate),
               TFieldDefinition{.Name = "N", .DataType = dtBCD, .Decimals = 2}, Field("T", dtTime),
               Field("BL", dtBlob)});
    uint8_t* rec = r.Data();
    SetFieldInteger(r[0], rec, 5);
    SetFieldString(r[1], rec, "M");
    SetFieldFromText(r[2], rec, "2024-03-01");
    SetFieldFromText(r[3], rec, "-1.50");
    SetFieldFromText(r[4], rec, "10:30");
    EXPECT_EQ(CompareFieldToLiteral(r[0], rec, "6"), -1);
    EXPECT_EQ(CompareFieldToLiteral(r[0], rec, "5"), 0);
    EXPECT_EQ(CompareFieldToLiteral(r[0], rec, "-5"), 1);
    EXPECT_EQ(CompareFieldToLiteral(r[1], rec, "A"), 1);
    EXPECT_EQ(CompareFieldToLiteral(r[1], rec, "MM"), -1);
    EXPECT_EQ(CompareFieldToLiteral(r[2], rec, "2024-02-29"), 1);
    EXPECT_EQ(CompareFieldToLiteral(r[3], rec, "-1.5"), 0);
    EXPECT_EQ(CompareFieldToLiteral(r[3], rec, "-1.49"), -1);
    EXPECT_EQ(CompareFieldToLiteral(r[4], rec, "10:30:00.001"), -1);
    EXPECT_EQ(CompareFieldToLiteral(r[0], rec, "x"), std::nullopt);
    EXPECT_EQ(CompareFieldToLiteral(r[5], rec, "1"), std::nullopt);
}

TEST(FieldValueLiterals, ValueTextsReadBack) {
    TRecord r({Field("S", dtString, 20), Field("D", dtDate), Field("T", dtTime), Field("TS", dtTimeStamp),
               Field("B", dtBoolean), Field("F", dtFloat),
               TFieldDefinition{.Name = "N", .DataType = dtBCD, .Decimals = 3}, Field("SI", dtSmallInt),
               Field("L", dtLargeInt)});
    const char* texts[] = {"Some text",    "0001-01-01", "23:59:59.999", "9999-12-31 00:00:00.001",
                           "FALSE",        "0.1",        "-42.500",      "-7",
                           "1234567890123"};
    for (size_t i = 0; i < r.Fields.size(); ++i) {
        ASSERT_TRUE(SetFieldFromText(r[i], r.Data(), texts[i])) << texts[i];
        EXPECT_EQ(FieldValueText(r[i], r.Data()), texts[i]);
    }
    TRecord b({Field("BY", dtBytes, 3)});
    SetFieldBytes(b[0], b.Data(), "\x01\xAB", 2);
    EXPECT_EQ(FieldValueText(b[0], b.Data()), "01ab00");
}
