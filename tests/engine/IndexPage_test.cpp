#include "engine/index/IndexPage.h"
#include "engine/io/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

using namespace crvnt;

namespace {

TPageFormat Format(uint32_t pageSize, uint16_t keySize, uint8_t compression, bool suffix, bool stats = true) {
    TPageFormat f;
    f.PageSize = pageSize;
    f.KeySize = keySize;
    f.Compression = compression;
    f.HasSuffix = suffix;
    f.Statistics = stats;
    return f;
}

std::vector<uint8_t> Key(std::initializer_list<uint8_t> head, size_t size) {
    std::vector<uint8_t> k(head);
    k.resize(size, 0);
    return k;
}

std::vector<uint8_t> Encoded(const TIndexPage& page) {
    std::vector<uint8_t> bytes(page.Format.PageSize);
    page.Encode(bytes.data());
    return bytes;
}

} // namespace

// Three string keys of a unique index (KeySize 9) packed with both compressions, worked by hand:
//   01 41 42 00.. : p 0, t 6            -> 00 06 | 01 41 42       | rec   (9 bytes)
//   01 41 42 43 00.. : p 3, t 5         -> 03 05 | 43             | rec   (7 bytes)
//   01 42 00.. : p 1 (after "01 41"), t 7 -> 01 07 | 42           | rec   (7 bytes)
TEST(IndexPage, BothCompressionsPackEntriesAsWorkedByHand) {
    const TPageFormat fmt = Format(128, 9, kcBoth, false);
    TIndexPage page;
    page.Reset(4, ptRootLeaf, fmt);
    const auto k1 = Key({1, 'A', 'B'}, 9);
    const auto k2 = Key({1, 'A', 'B', 'C'}, 9);
    const auto k3 = Key({1, 'B'}, 9);
    page.InsertEntry(0, k3.data(), 30);
    page.InsertEntry(0, k1.data(), 10);
    page.InsertEntry(1, k2.data(), 20);
    EXPECT_EQ(page.PackedSize(), 23u);
    const auto bytes = Encoded(page);
    const std::vector<uint8_t> expected{3, 3, 0,   0,   0,   0,  0, 0, 0, 0, 0, 23, 0, // header
                                        0, 6, 1,   'A', 'B', 10, 0, 0, 0,              // entry 1
                                        3, 5, 'C', 20,  0,   0,  0,                    // entry 2
                                        1, 7, 'B', 30,  0,   0,  0};                   // entry 3
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + expected.size()), expected);
    for (size_t i = expected.size(); i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], 0);
    }
    TIndexPage back;
    ASSERT_TRUE(back.Decode(4, bytes.data(), fmt));
    ASSERT_EQ(back.Count(), 3u);
    EXPECT_EQ(std::memcmp(back.Key(1), k2.data(), 9), 0);
    EXPECT_EQ(back.Ref(2), 30);
    EXPECT_EQ(back.PackedSize(), 23u);
}

// Trailing-zero packing leaves the record-ID suffix of a non-unique key alone.
TEST(IndexPage, TrailingZerosAreCountedBeforeTheRecordIdSuffix) {
    const TPageFormat fmt = Format(128, 13, kcTrailing, true);
    TIndexPage page;
    page.Reset(1, ptRootLeaf, fmt);
    const std::vector<uint8_t> key{1, 'A', 'B', 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 5};
    page.InsertEntry(0, key.data(), 7);
    EXPECT_EQ(page.PackedSize(), 12u); // KeySize - t + 5
    const auto bytes = Encoded(page);
    const std::vector<uint8_t> entry{6, 1, 'A', 'B', 0x80, 0, 0, 5, 7, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 25), entry);
    EXPECT_EQ(GetLE<uint16_t>(bytes.data() + 11), 12);
}

TEST(IndexPage, PrefixAndTrailingCountsNeverExceed254) {
    const uint16_t ks = 302;
    for (uint8_t compression : {kcPrefix, kcTrailing, kcBoth}) {
        for (bool suffix : {false, true}) {
            const TPageFormat fmt = Format(1024, ks, compression, suffix);
            TIndexPage page;
            page.Reset(1, ptRootLeaf, fmt);
            // z: 300 zero bytes at the end; a, b, c: long common prefixes (281 and 290 bytes).
            std::vector<uint8_t> z(ks, 0), a(ks, 0);
            z[0] = a[0] = 1;
            z[1] = 'a';
            std::fill(a.begin() + 1, a.begin() + 281, 'x');
            std::vector<uint8_t> b = a;
            b[281] = 'y';
            std::vector<uint8_t> c = b;
            c[290] = 'z';
            page.InsertEntry(0, z.data(), 9);
            page.InsertEntry(1, a.data(), 1);
            page.InsertEntry(2, b.data(), 2);
            page.InsertEntry(3, c.data(), 3);
            const auto bytes = Encoded(page);
            // Walk the packed entries and look at every count byte.
            size_t pos = 13;
            size_t largest = 0;
            for (size_t i = 0; i < 4; ++i) {
                size_t p = 0, t = 0;
                if (compression & kcPrefix) {
                    p = bytes[pos++];
                    EXPECT_LE(p, 254u);
                }
                if (compression & kcTrailing) {
                    t = bytes[pos++];
                    EXPECT_LE(t, 254u);
                }
                largest = std::max({largest, p, t});
                pos += ks - p - t + 4;
            }
            EXPECT_EQ(largest, 254u); // the runs are longer: the counts stop at the cap
            TIndexPage back;
            ASSERT_TRUE(back.Decode(1, bytes.data(), fmt)) << int(compression) << suffix;
            EXPECT_EQ(std::memcmp(back.Key(0), z.data(), ks), 0);
            EXPECT_EQ(std::memcmp(back.Key(1), a.data(), ks), 0);
            EXPECT_EQ(std::memcmp(back.Key(2), b.data(), ks), 0);
            EXPECT_EQ(std::memcmp(back.Key(3), c.data(), ks), 0);
            EXPECT_EQ(back.PackedSize(), page.PackedSize());
            EXPECT_EQ(GetLE<uint16_t>(bytes.data() + 11), page.PackedSize());
        }
    }
}

// Random keys through every page kind and packing: the packed size kept entry by entry equals the one
// recomputed from scratch, and encode/decode gives the same page back.
TEST(IndexPage, EveryKindRoundTripsAndKeepsItsPackedSize) {
    std::mt19937 rng(7);
    for (uint8_t compression = 0; compression <= 3; ++compression) {
        for (bool suffix : {false, true}) {
            for (uint8_t type : {ptRootBranch, ptBranch, ptLeaf, ptRootLeaf}) {
                const TPageFormat fmt = Format(512, 14, compression, suffix, rng() % 2 == 0);
                TIndexPage page;
                page.Reset(9, type, fmt);
                page.LeftNumber = 3;
                page.RightNumber = 11;
                for (int n = 0; n < 20 && !page.Overflows(); ++n) {
                    std::vector<uint8_t> key(14, 0);
                    for (size_t i = 0; i < rng() % 14; ++i) {
                        key[i] = static_cast<uint8_t>("AB\0"[rng() % 3]);
                    }
                    const size_t at = rng() % (page.Count() + 1);
                    page.InsertEntry(at, key.data(), static_cast<int32_t>(rng()),
                                     static_cast<int32_t>(rng() % 100));
                    if (rng() % 4 == 0 && page.Count() > 1) {
                        page.RemoveEntry(rng() % page.Count());
                    }
                }
                if (page.Overflows()) {
                    page.RemoveEntry(page.Count() - 1);
                }
                const auto bytes = Encoded(page);
                TIndexPage back;
                ASSERT_TRUE(back.Decode(9, bytes.data(), fmt));
                EXPECT_EQ(Encoded(back), bytes);
                EXPECT_EQ(back.PackedSize(), page.PackedSize());
                EXPECT_EQ(back.LeftNumber, 3);
                EXPECT_EQ(back.RightNumber, 11);
            }
        }
    }
}

TEST(IndexPage, OverflowRulesFollowThePageKind) {
    const TPageFormat stats = Format(72, 9, kcNone, true, true); // branch (59/17) 3, leaf (59/13) 4
    EXPECT_EQ(stats.MaxBranchEntries(), 3u);
    EXPECT_EQ(stats.MaxLeafEntries(), 4u);
    const TPageFormat noStats = Format(72, 9, kcNone, true, false);
    EXPECT_EQ(noStats.MaxBranchEntries(), 4u);
    TIndexPage leaf;
    leaf.Reset(1, ptLeaf, stats);
    const auto key = Key({1}, 9);
    for (int i = 0; i < 4; ++i) {
        leaf.InsertEntry(0, key.data(), i);
    }
    EXPECT_FALSE(leaf.Overflows());
    leaf.InsertEntry(0, key.data(), 4);
    EXPECT_TRUE(leaf.Overflows());
    TIndexPage branch;
    branch.Reset(2, ptBranch, stats);
    for (int i = 0; i < 3; ++i) {
        branch.InsertEntry(0, key.data(), i, 1);
    }
    EXPECT_FALSE(branch.Overflows());
    branch.InsertEntry(0, key.data(), 3, 1);
    EXPECT_TRUE(branch.Overflows());
    EXPECT_EQ(branch.Total(), 4);
}

// Any byte sequence either decodes into a page that encodes within its size, or is refused.
TEST(IndexPage, ArbitraryBytesNeverDecodeIntoSomethingUnsafe) {
    std::mt19937 rng(11);
    for (int round = 0; round < 4000; ++round) {
        const TPageFormat fmt = Format(128, static_cast<uint16_t>(5 + rng() % 30),
                                       static_cast<uint8_t>(rng() % 4), rng() % 2 == 0, rng() % 2 == 0);
        std::vector<uint8_t> bytes(fmt.PageSize);
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        bytes[0] = static_cast<uint8_t>(rng() % 6);
        bytes[1] = static_cast<uint8_t>(rng() % 12);
        bytes[2] = 0;
        if (rng() % 2) {
            PutLE<uint16_t>(bytes.data() + 11, static_cast<uint16_t>(rng() % 120));
        }
        TIndexPage page;
        if (page.Decode(1, bytes.data(), fmt)) {
            EXPECT_LE(page.Count(), fmt.DataArea());
            std::vector<uint8_t> out(fmt.PageSize);
            page.Encode(out.data());
        }
    }
    // A tree page where a raw one is wanted is fine (raw keeps bytes); the reverse is refused.
    TIndexPage page;
    std::vector<uint8_t> params(128, 0);
    params[0] = ptTextParams;
    EXPECT_FALSE(page.Decode(1, params.data(), Format(128, 9, kcNone, false)));
    EXPECT_TRUE(page.Decode(1, params.data(), TPageFormat::Raw(128)));
}

// The content check both tree walks apply to every page: not empty, a root exactly at the top, the
// first key its parent's entry, keys strictly ascending in the layout's order (a descending part
// reverses the bytes' order).
TEST(IndexPage, ContentCheckOfATreePage) {
    const TPageFormat fmt = Format(128, 9, kcNone, false);
    std::vector<TEngineFieldDefinition> fields(1);
    fields[0].FieldName = "Code";
    fields[0].DataType = dtString;
    fields[0].Length = 7;
    const uint32_t recordLength = LayoutFields(fields);
    TEngineIndexDefinition def;
    def.KeyUnique = true;
    def.KeyFieldCount = 1;
    def.KeyFields[0] = 1;
    def.KeySize = 9;
    TKeyLayout ascending;
    ASSERT_TRUE(ascending.Build(def, fields, recordLength));
    def.KeyDescendingFields[0] = true;
    TKeyLayout descending;
    ASSERT_TRUE(descending.Build(def, fields, recordLength));

    const auto a = Key({1, 'A'}, 9);
    const auto b = Key({1, 'B'}, 9);
    struct Case {
        const char* What;
        uint8_t Type;
        std::vector<std::vector<uint8_t>> Keys;
        bool Top;
        const std::vector<uint8_t>* First;
        const TKeyLayout* Layout;
        bool Ok;
    } cases[] = {
        {"root leaf at the top", ptRootLeaf, {a, b}, true, nullptr, &ascending, true},
        {"root branch below the top", ptRootBranch, {a, b}, false, &a, &ascending, false},
        {"leaf at the top", ptLeaf, {a, b}, true, nullptr, &ascending, false},
        {"leaf with its parent's key", ptLeaf, {a, b}, false, &a, &ascending, true},
        {"branch with another first key", ptBranch, {a, b}, false, &b, &ascending, false},
        {"empty leaf", ptLeaf, {}, false, nullptr, &ascending, false},
        {"keys out of order", ptLeaf, {b, a}, false, &b, &ascending, false},
        {"the same key twice", ptLeaf, {a, a}, false, &a, &ascending, false},
        {"descending keys of a descending part", ptLeaf, {b, a}, false, &b, &descending, true},
        {"ascending keys of a descending part", ptLeaf, {a, b}, false, &a, &descending, false},
    };
    for (const auto& c : cases) {
        TIndexPage page;
        page.Reset(2, c.Type, fmt);
        for (const auto& key : c.Keys) {
            page.InsertEntry(page.Count(), key.data(), 1, 1);
        }
        EXPECT_EQ(page.ContentOk(*c.Layout, c.Top, c.First != nullptr ? c.First->data() : nullptr), c.Ok)
            << c.What;
    }
}
