#include "engine/index/IndexKey.h"

#include "SmallTable.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/record/FieldValue.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace crvnt;
using namespace crvnt::test;

namespace {

// An index by field numbers; missing descending entries are ascending.
struct TKeyShape {
    std::vector<uint16_t> Fields;
    bool Unique = false;
    std::vector<bool> Descending;
};

TEngineIndexDefinition IndexOn(const TKeyShape& shape) {
    TEngineIndexDefinition d;
    d.KeyUnique = shape.Unique;
    d.KeyFieldCount = static_cast<uint8_t>(shape.Fields.size());
    std::copy(shape.Fields.begin(), shape.Fields.end(), d.KeyFields.begin());
    std::copy(shape.Descending.begin(), shape.Descending.end(), d.KeyDescendingFields.begin());
    return d;
}

// Fixes the stored key size to the rule so the layout accepts the definition.
void SizeKey(TEngineIndexDefinition& d, const std::vector<TEngineFieldDefinition>& fields) {
    uint32_t raw = 0;
    ASSERT_TRUE(RawKeySizeOf(d, fields, raw));
    d.KeySize = static_cast<uint16_t>(raw + (d.KeyUnique ? 0 : 4));
}

} // namespace

TEST(IndexKey, DefinitionEncodesAtItsOffsetsAndReadsBack) {
    TEngineIndexDefinition d;
    d.IndexName = "ByName";
    d.KeySize = 0x1234;
    d.KeyForeign = true;
    d.KeyForeignRule = 7;
    d.KeyForeignTable = "Other";
    d.KeyCaseInsensitive = true;
    d.KeyUnique = true;
    d.KeyCompressionType = 3;
    d.KeyFieldCount = 2;
    d.KeyDescendingFields[1] = true;
    d.KeyFields[0] = 3;
    d.KeyFields[1] = RecordIDFieldNum;
    d.NoKeyStatistics = true;
    uint8_t buf[IndexDefinitionSize];
    d.Encode(buf);
    EXPECT_EQ(buf[0], 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 1), 6), "ByName");
    EXPECT_EQ(GetLE<uint16_t>(buf + 61), 0x1234);
    EXPECT_EQ(buf[63], 1);
    EXPECT_EQ(buf[64], 7);
    EXPECT_EQ(buf[65], 5);
    EXPECT_EQ(buf[126], 0);
    EXPECT_EQ(buf[127], 1);
    EXPECT_EQ(buf[128], 1);
    EXPECT_EQ(buf[129], 3);
    EXPECT_EQ(buf[130], 2);
    EXPECT_EQ(buf[131], 0);
    EXPECT_EQ(buf[132], 1);
    EXPECT_EQ(GetLE<uint16_t>(buf + 259), 3);
    EXPECT_EQ(GetLE<uint16_t>(buf + 261), 65535);
    EXPECT_EQ(buf[515], 1);
    for (size_t i = 518; i < IndexDefinitionSize; ++i) {
        ASSERT_EQ(buf[i], 0) << i;
    }
    const TEngineIndexDefinition back = TEngineIndexDefinition::Decode(buf);
    uint8_t again[IndexDefinitionSize];
    back.Encode(again);
    EXPECT_EQ(std::memcmp(buf, again, sizeof buf), 0);
}

TEST(IndexKey, KeySizeFollowsTheRule) {
    const TFieldLayout fieldLayout =
        LayoutOf({Field("Id", dtInteger), Field("Name", dtString, 40),
                  TFieldDefinition{.Name = "Amount", .DataType = dtBCD, .Decimals = 2},
                  Field("Memo", dtBlob, 0, stMemo), Field("Wide", dtString, 10, stWideChar)});
    const auto& fields = fieldLayout.Fields;
    struct Case {
        TKeyShape Key;
        bool Valid;
        uint32_t RawSize;
    } cases[] = {
        {.Key = {.Fields = {1}}, .Valid = true, .RawSize = 5}, // KeySize 9 once the record-ID suffix is added
        {.Key = {.Fields = {1}, .Unique = true}, .Valid = true, .RawSize = 5},
        {.Key = {.Fields = {2}, .Unique = true}, .Valid = true, .RawSize = 42},
        {.Key = {.Fields = {3}, .Unique = true}, .Valid = true, .RawSize = 9}, // BCD counts 8
        {.Key = {.Fields = {5}, .Unique = true}, .Valid = true, .RawSize = 22},
        {.Key = {.Fields = {RecordIDFieldNum}, .Unique = true}, .Valid = true, .RawSize = 5},
        {.Key = {.Fields = {RecordHashFieldNum}, .Unique = true}, .Valid = true, .RawSize = 17},
        {.Key = {.Fields = {1, 2}}, .Valid = true, .RawSize = 47},
        {.Key = {.Fields = {4}, .Unique = true}, .Valid = false, .RawSize = 0}, // BLOB
        {.Key = {.Fields = {9}, .Unique = true}, .Valid = false, .RawSize = 0}, // no such field
    };
    for (const auto& c : cases) {
        uint32_t raw = 0;
        EXPECT_EQ(RawKeySizeOf(IndexOn(c.Key), fields, raw), c.Valid);
        if (c.Valid) {
            EXPECT_EQ(raw, c.RawSize);
        }
    }
    TEngineIndexDefinition nonUnique = IndexOn({.Fields = {1}});
    SizeKey(nonUnique, fields);
    EXPECT_EQ(nonUnique.KeySize, 9);
    EXPECT_TRUE(KeySizeFits(4106, 65536));
    EXPECT_FALSE(KeySizeFits(4107, 65536));
    EXPECT_TRUE(KeySizeFits((4096 - 13) / 3, 4096));
    EXPECT_FALSE(KeySizeFits((4096 - 13) / 3 + 1, 4096));
    EXPECT_FALSE(KeySizeFits(0, 4096));
}

// Values of each type in ascending order must give keys in ascending byte order, with null first.
TEST(IndexKey, KeysOrderLikeTheirValuesForEveryType) {
    const TFieldLayout fieldLayout =
        LayoutOf({Field("S", dtString, 8), Field("I16", dtSmallInt), Field("I32", dtInteger),
                  Field("I64", dtLargeInt), Field("W", dtWord), Field("B", dtBoolean), Field("F", dtFloat),
                  Field("D", dtDate), Field("T", dtTime), Field("TS", dtTimeStamp),
                  TFieldDefinition{.Name = "N", .DataType = dtBCD, .Decimals = 4}, Field("Y", dtBytes, 3)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    using TSetter = std::function<void(uint8_t*)>;
    auto ints = [&](int idx, std::initializer_list<int64_t> vs) {
        std::vector<TSetter> r;
        for (int64_t v : vs) {
            r.push_back([&, idx, v](uint8_t* rec) { SetFieldInteger(fields[idx], rec, v); });
        }
        return r;
    };
    auto floats = [&](int idx, std::initializer_list<double> vs) {
        std::vector<TSetter> r;
        for (double v : vs) {
            r.push_back([&, idx, v](uint8_t* rec) {
                if (fields[idx].DataType == dtBCD) {
                    SetFieldFloat(fields[idx], rec, v);
                } else { // stored as they are, infinities included
                    rec[fields[idx].Offset] = 1;
                    PutLE<double>(rec + fields[idx].Offset + 1, v);
                }
            });
        }
        return r;
    };
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        int Field;
        std::vector<TSetter> Ascending;
    } cases[] = {
        {0,
         {[&](uint8_t* r) { SetFieldString(fields[0], r, ""); },
          [&](uint8_t* r) { SetFieldString(fields[0], r, "A"); },
          [&](uint8_t* r) { SetFieldString(fields[0], r, "AB"); },
          [&](uint8_t* r) { SetFieldString(fields[0], r, "B"); },
          [&](uint8_t* r) { SetFieldString(fields[0], r, "a"); },
          [&](uint8_t* r) { SetFieldString(fields[0], r, "\xE9"); }}},
        {1, ints(1, {-32768, -1, 0, 1, 32767})},
        {2, ints(2, {std::numeric_limits<int32_t>::min(), -5, 0, 7, std::numeric_limits<int32_t>::max()})},
        {3, ints(3, {std::numeric_limits<int64_t>::min(), -1, 0, 1, std::numeric_limits<int64_t>::max()})},
        {4, ints(4, {0, 1, 255, 256, 65535})},
        {5, ints(5, {0, 1})},
        {6, floats(6, {-inf, -1e300, -1.5, -1e-300, 0.0, 1e-300, 2.5, 1e300, inf})},
        {7, ints(7, {1, 2, 693594, 3000000})},
        {8, ints(8, {0, 1, 86399999})},
        {9, floats(9, {-5.0, 0.0, 6.3e13, 6.4e13})},
        {10, floats(10, {-1e10, -12.5, -0.0001, 0.0, 0.0001, 3.0, 1e10})},
        {11,
         {[&](uint8_t* r) { SetFieldBytes(fields[11], r, "\x00\x00\x01", 3); },
          [&](uint8_t* r) { SetFieldBytes(fields[11], r, "\x00\xFF\x00", 3); },
          [&](uint8_t* r) { SetFieldBytes(fields[11], r, "\x80\x00\x00", 3); }}},
    };
    for (const auto& c : cases) {
        TEngineIndexDefinition def =
            IndexOn({.Fields = {static_cast<uint16_t>(c.Field + 1)}, .Unique = true});
        SizeKey(def, fields);
        TKeyLayout layout;
        ASSERT_TRUE(layout.Build(def, fields, len));
        std::vector<std::vector<uint8_t>> keys;
        std::vector<uint8_t> rec(len, 0);
        keys.emplace_back(layout.KeySize);
        layout.BuildKey(rec.data(), rec.size(), keys.back().data()); // null
        for (const auto& set : c.Ascending) {
            std::fill(rec.begin(), rec.end(), 0);
            set(rec.data());
            keys.emplace_back(layout.KeySize);
            layout.BuildKey(rec.data(), rec.size(), keys.back().data());
        }
        for (size_t i = 1; i < keys.size(); ++i) {
            EXPECT_LT(layout.Compare(keys[i - 1].data(), keys[i].data()), 0)
                << "field " << c.Field << " value " << i;
        }
    }
}

TEST(IndexKey, MinusZeroIsPlusZeroAndNegativeFloatsComeFirst) {
    const TFieldLayout fieldLayout = LayoutOf({Field("F", dtFloat)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    TEngineIndexDefinition def = IndexOn({.Fields = {1}, .Unique = true});
    SizeKey(def, fields);
    TKeyLayout layout;
    ASSERT_TRUE(layout.Build(def, fields, len));
    auto keyOf = [&](double v) {
        std::vector<uint8_t> rec(len, 0);
        SetFieldFloat(fields[0], rec.data(), v);
        std::vector<uint8_t> key(layout.KeySize);
        layout.BuildKey(rec.data(), rec.size(), key.data());
        return key;
    };
    EXPECT_EQ(keyOf(-0.0), keyOf(0.0));
    EXPECT_EQ(keyOf(0.0), (std::vector<uint8_t>{1, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_LT(layout.Compare(keyOf(-0.5).data(), keyOf(0.0).data()), 0);
    EXPECT_LT(layout.Compare(keyOf(-2.0).data(), keyOf(-1.0).data()), 0);
}

TEST(IndexKey, RecordIdSuffixMakesNonUniqueKeysDistinctAndAscending) {
    const TFieldLayout fieldLayout = LayoutOf({Field("I", dtInteger)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    TEngineIndexDefinition def = IndexOn({.Fields = {1}});
    SizeKey(def, fields);
    TKeyLayout layout;
    ASSERT_TRUE(layout.Build(def, fields, len));
    ASSERT_EQ(layout.KeySize, 9);
    std::vector<uint8_t> rec(len, 0);
    SetFieldInteger(fields[0], rec.data(), 7);
    PutLE<int32_t>(rec.data() + 5, 300);
    std::vector<uint8_t> a(9), b(9);
    layout.BuildKey(rec.data(), rec.size(), a.data());
    PutLE<int32_t>(rec.data() + 5, 299);
    layout.BuildKey(rec.data(), rec.size(), b.data());
    EXPECT_EQ(a, (std::vector<uint8_t>{1, 0x80, 0, 0, 7, 0x80, 0, 0x01, 0x2C}));
    EXPECT_GT(layout.Compare(a.data(), b.data()), 0);
}

TEST(IndexKey, CaseInsensitiveIndexesStoreUpperCase) {
    const TFieldLayout fieldLayout = LayoutOf({Field("S", dtString, 6), Field("W", dtString, 3, stWideChar)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    TEngineIndexDefinition def = IndexOn({.Fields = {1, 2}, .Unique = true});
    def.KeyCaseInsensitive = true;
    SizeKey(def, fields);
    TKeyLayout layout;
    ASSERT_TRUE(layout.Build(def, fields, len));
    std::vector<uint8_t> rec(len, 0);
    SetFieldString(fields[0], rec.data(), "ab\xE9z");
    SetFieldString(fields[1], rec.data(), "q\xC3\xA9"); // wide text is UTF-8
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildKey(rec.data(), rec.size(), key.data());
    const std::vector<uint8_t> expected{1, 'A', 'B', 0xC9, 'Z', 0, 0, 0, 1, 'Q', 0, 0xC9, 0, 0, 0, 0};
    EXPECT_EQ(key, expected);
}

TEST(IndexKey, DescendingPartsCompareReversedAndTheSuffixAscending) {
    const TFieldLayout fieldLayout = LayoutOf({Field("A", dtInteger), Field("B", dtInteger)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    TEngineIndexDefinition def = IndexOn({.Fields = {1, 2}, .Descending = {false, true}});
    SizeKey(def, fields);
    TKeyLayout layout;
    ASSERT_TRUE(layout.Build(def, fields, len));
    auto keyOf = [&](int a, int b, int id) {
        std::vector<uint8_t> rec(len, 0);
        SetFieldInteger(fields[0], rec.data(), a);
        SetFieldInteger(fields[1], rec.data(), b);
        PutLE<int32_t>(rec.data() + 5, id);
        std::vector<uint8_t> key(layout.KeySize);
        layout.BuildKey(rec.data(), rec.size(), key.data());
        return key;
    };
    EXPECT_LT(layout.Compare(keyOf(1, 9, 1).data(), keyOf(2, 0, 1).data()), 0); // first part ascending
    EXPECT_LT(layout.Compare(keyOf(1, 9, 1).data(), keyOf(1, 8, 1).data()), 0); // second part descending
    EXPECT_LT(layout.Compare(keyOf(1, 8, 1).data(), keyOf(1, 8, 2).data()), 0); // suffix ascending
}

TEST(IndexKey, PartialKeysEncloseEveryKeyStartingWithTheGivenValues) {
    const TFieldLayout fieldLayout = LayoutOf({Field("A", dtInteger), Field("B", dtString, 4)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    for (bool descendingB : {false, true}) {
        for (bool unique : {false, true}) {
            TEngineIndexDefinition def =
                IndexOn({.Fields = {1, 2}, .Unique = unique, .Descending = {false, descendingB}});
            SizeKey(def, fields);
            TKeyLayout layout;
            ASSERT_TRUE(layout.Build(def, fields, len));
            std::vector<uint8_t> rec(len, 0);
            SetFieldInteger(fields[0], rec.data(), 5);
            std::vector<uint8_t> low(layout.KeySize), high(layout.KeySize);
            layout.BuildPartialKey(rec.data(), rec.size(), 1, false, low.data());
            layout.BuildPartialKey(rec.data(), rec.size(), 1, true, high.data());
            for (int a : {4, 5, 6}) {
                for (const char* b : {"", "A", "zzzz"}) {
                    for (bool nullB : {false, true}) {
                        std::vector<uint8_t> r(len, 0);
                        SetFieldInteger(fields[0], r.data(), a);
                        if (!nullB) {
                            SetFieldString(fields[1], r.data(), b);
                        }
                        PutLE<int32_t>(r.data() + 5, 77);
                        std::vector<uint8_t> key(layout.KeySize);
                        layout.BuildKey(r.data(), r.size(), key.data());
                        const bool inside = layout.Compare(low.data(), key.data()) <= 0 &&
                                            layout.Compare(key.data(), high.data()) <= 0;
                        EXPECT_EQ(inside, a == 5)
                            << a << " " << b << " " << nullB << " " << descendingB << unique;
                    }
                }
            }
            // All parts given: a unique index gets exactly the key, a non-unique one spans the IDs.
            SetFieldString(fields[1], rec.data(), "K");
            PutLE<int32_t>(rec.data() + 5, 9);
            std::vector<uint8_t> full(layout.KeySize);
            layout.BuildKey(rec.data(), rec.size(), full.data());
            layout.BuildPartialKey(rec.data(), rec.size(), 2, false, low.data());
            layout.BuildPartialKey(rec.data(), rec.size(), 2, true, high.data());
            EXPECT_EQ(low == full, unique);
            EXPECT_LE(layout.Compare(low.data(), full.data()), 0);
            EXPECT_GE(layout.Compare(high.data(), full.data()), 0);
        }
    }
}

TEST(IndexKey, PseudoFieldsAndTextKeys) {
    const TFieldLayout fieldLayout = LayoutOf({Field("A", dtInteger)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    TEngineIndexDefinition def = IndexOn({.Fields = {RecordIDFieldNum, RecordHashFieldNum}, .Unique = true});
    SizeKey(def, fields);
    TKeyLayout layout;
    ASSERT_TRUE(layout.Build(def, fields, len));
    std::vector<uint8_t> rec(len, 0);
    PutLE<int32_t>(rec.data() + 5, -2);
    for (int i = 0; i < 16; ++i) {
        rec[9 + i] = static_cast<uint8_t>(i);
    }
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildKey(rec.data(), rec.size(), key.data());
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(GetKeyInt32(key.data() + 1), -2);
    EXPECT_EQ(key[5], 1);
    EXPECT_EQ(key[6], 0);
    EXPECT_EQ(key[21], 15);

    uint8_t text[TextKeySize];
    BuildTextKey(0x0102, "hello", 5, text);
    EXPECT_EQ(text[0], 1);
    EXPECT_EQ(text[1], 1);
    EXPECT_EQ(text[2], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 3), 5), "HELLO");
    EXPECT_EQ(text[8], 0);
    EXPECT_EQ(GetKeyInt32(text + 64), 5);
}

TEST(IndexKey, LayoutRefusesDefinitionsThatCannotMakeKeys) {
    const TFieldLayout fieldLayout = LayoutOf({Field("A", dtInteger), Field("M", dtBlob, 0, stMemo)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t len = fieldLayout.RecordLength;
    TEngineIndexDefinition good = IndexOn({.Fields = {1}, .Unique = true});
    SizeKey(good, fields);
    TEngineIndexDefinition wrongSize = good;
    wrongSize.KeySize = 9;
    TEngineIndexDefinition blob = IndexOn({.Fields = {2}, .Unique = true});
    blob.KeySize = 9;
    TEngineIndexDefinition none = IndexOn({.Fields = {}, .Unique = true});
    TEngineIndexDefinition tooMany = good;
    tooMany.KeyFieldCount = 200;
    TKeyLayout layout;
    EXPECT_TRUE(layout.Build(good, fields, len));
    EXPECT_FALSE(layout.Build(good, fields, 20)); // the field lies beyond a record of 20 bytes
    EXPECT_FALSE(layout.Build(wrongSize, fields, len));
    EXPECT_FALSE(layout.Build(blob, fields, len));
    EXPECT_FALSE(layout.Build(none, fields, len));
    EXPECT_FALSE(layout.Build(tooMany, fields, len));
    // A record buffer shorter than the layout needs is refused, not read past.
    ASSERT_TRUE(layout.Build(good, fields, len));
    std::vector<uint8_t> small(10, 0);
    std::vector<uint8_t> key(layout.KeySize);
    EXPECT_THROW(layout.BuildKey(small.data(), small.size(), key.data()), EEngineError);
}

// The width a key field number stands for: the pseudo-fields, a field's key width, and 0 for a number
// that names no field or a field that cannot be a key field. The key size of a definition adds these.
TEST(IndexKey, KeyFieldWidthOfEveryKindOfKeyFieldNumber) {
    const TFieldLayout fieldLayout =
        LayoutOf({Field("Id", dtInteger), Field("Name", dtString, 40),
                  TFieldDefinition{.Name = "Amount", .DataType = dtBCD, .Decimals = 2},
                  Field("Memo", dtBlob, 0, stMemo), Field("Wide", dtString, 10, stWideChar),
                  Field("Raw", dtBytes, 6)});
    const auto& fields = fieldLayout.Fields;
    const struct {
        uint16_t FieldNum;
        uint16_t Width;
    } cases[] = {{RecordIDFieldNum, 4},
                 {RecordHashFieldNum, 16},
                 {1, 4},
                 {2, 41},
                 {3, 8},
                 {4, 0},
                 {5, 21},
                 {6, 6},
                 {0, 0},
                 {7, 0},
                 {RecordHashFieldNum - 1, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(KeyFieldWidth(fields, c.FieldNum), c.Width) << c.FieldNum;
    }
}
