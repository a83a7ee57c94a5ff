#include "engine/index/IndexKey.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/record/FieldValue.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace crvnt;

namespace {

struct TFieldShape {
    const char* Name;
    uint8_t Type;
    uint8_t SubType;
    uint16_t Length;
    uint8_t Decimals = 0;
};

std::vector<TEngineFieldDefinition> MakeFields(std::initializer_list<TFieldShape> shapes,
                                               uint32_t& recordLength) {
    std::vector<TEngineFieldDefinition> fields;
    for (const auto& s : shapes) {
        TEngineFieldDefinition f;
        f.FieldName = s.Name;
        f.DataType = s.Type;
        f.SubType = s.SubType;
        f.Length = s.Length;
        f.Decimals = s.Decimals;
        fields.push_back(f);
    }
    recordLength = LayoutFields(fields);
    return fields;
}

TEngineIndexDefinition IndexOn(std::initializer_list<uint16_t> fieldNums, bool unique,
                               std::initializer_list<bool> descending = {}) {
    TEngineIndexDefinition d;
    d.KeyUnique = unique;
    d.KeyFieldCount = static_cast<uint8_t>(fieldNums.size());
    size_t i = 0;
    for (uint16_t n : fieldNums) {
        d.KeyFields[i++] = n;
    }
    i = 0;
    for (bool b : descending) {
        d.KeyDescendingFields[i++] = b;
    }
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"Id", dtInteger, 0, 0},
                                    {"Name", dtString, 0, 40},
                                    {"Amount", dtBCD, 0, 0, 2},
                                    {"Memo", dtBlob, stMemo, 0},
                                    {"Wide", dtString, stWideChar, 10}},
                                   len);
    struct Case {
        TEngineIndexDefinition Def;
        bool Ok;
        uint32_t Raw;
    } cases[] = {
        {IndexOn({1}, false), true, 5}, // KeySize 9 once the record-ID suffix is added
        {IndexOn({1}, true), true, 5},
        {IndexOn({2}, true), true, 42},
        {IndexOn({3}, true), true, 9}, // BCD counts 8
        {IndexOn({5}, true), true, 22},
        {IndexOn({RecordIDFieldNum}, true), true, 5},
        {IndexOn({RecordHashFieldNum}, true), true, 17},
        {IndexOn({1, 2}, false), true, 47},
        {IndexOn({4}, true), false, 0}, // BLOB
        {IndexOn({9}, true), false, 0}, // no such field
    };
    for (const auto& c : cases) {
        uint32_t raw = 0;
        EXPECT_EQ(RawKeySizeOf(c.Def, fields, raw), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(raw, c.Raw);
        }
    }
    TEngineIndexDefinition nonUnique = IndexOn({1}, false);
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"S", dtString, 0, 8},
                                    {"I16", dtSmallInt, 0, 0},
                                    {"I32", dtInteger, 0, 0},
                                    {"I64", dtLargeInt, 0, 0},
                                    {"W", dtWord, 0, 0},
                                    {"B", dtBoolean, 0, 0},
                                    {"F", dtFloat, 0, 0},
                                    {"D", dtDate, 0, 0},
                                    {"T", dtTime, 0, 0},
                                    {"TS", dtTimeStamp, 0, 0},
                                    {"N", dtBCD, 0, 0, 4},
                                    {"Y", dtBytes, 0, 3}},
                                   len);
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
        TEngineIndexDefinition def = IndexOn({static_cast<uint16_t>(c.Field + 1)}, true);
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"F", dtFloat, 0, 0}}, len);
    TEngineIndexDefinition def = IndexOn({1}, true);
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"I", dtInteger, 0, 0}}, len);
    TEngineIndexDefinition def = IndexOn({1}, false);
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"S", dtString, 0, 6}, {"W", dtString, stWideChar, 3}}, len);
    TEngineIndexDefinition def = IndexOn({1, 2}, true);
    def.KeyCaseInsensitive = true;
    SizeKey(def, fields);
    TKeyLayout layout;
    ASSERT_TRUE(layout.Build(def, fields, len));
    std::vector<uint8_t> rec(len, 0);
    SetFieldString(fields[0], rec.data(), "ab\xE9z");
    SetFieldString(fields[1], rec.data(), "q\xE9");
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildKey(rec.data(), rec.size(), key.data());
    const std::vector<uint8_t> expected{1, 'A', 'B', 0xC9, 'Z', 0, 0, 0, 1, 'Q', 0, 0xC9, 0, 0, 0, 0};
    EXPECT_EQ(key, expected);
}

TEST(IndexKey, DescendingPartsCompareReversedAndTheSuffixAscending) {
    uint32_t len = 0;
    const auto fields = MakeFields({{"A", dtInteger, 0, 0}, {"B", dtInteger, 0, 0}}, len);
    TEngineIndexDefinition def = IndexOn({1, 2}, false, {false, true});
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"A", dtInteger, 0, 0}, {"B", dtString, 0, 4}}, len);
    for (bool descendingB : {false, true}) {
        for (bool unique : {false, true}) {
            TEngineIndexDefinition def = IndexOn({1, 2}, unique, {false, descendingB});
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"A", dtInteger, 0, 0}}, len);
    TEngineIndexDefinition def = IndexOn({RecordIDFieldNum, RecordHashFieldNum}, true);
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"A", dtInteger, 0, 0}, {"M", dtBlob, stMemo, 0}}, len);
    TEngineIndexDefinition good = IndexOn({1}, true);
    SizeKey(good, fields);
    TEngineIndexDefinition wrongSize = good;
    wrongSize.KeySize = 9;
    TEngineIndexDefinition blob = IndexOn({2}, true);
    blob.KeySize = 9;
    TEngineIndexDefinition none = IndexOn({}, true);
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
    uint32_t len = 0;
    const auto fields = MakeFields({{"Id", dtInteger, 0, 0},
                                    {"Name", dtString, 0, 40},
                                    {"Amount", dtBCD, 0, 0, 2},
                                    {"Memo", dtBlob, stMemo, 0},
                                    {"Wide", dtString, stWideChar, 10},
                                    {"Raw", dtBytes, 0, 6}},
                                   len);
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
