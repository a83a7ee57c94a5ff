#include "engine/index/IndexFile.h"

#include "SmallTable.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/EngineError.h"
#include "engine/record/FieldValue.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace crvnt;
using namespace crvnt::test;
namespace fs = std::filesystem;

namespace {

const TMD5Digest Signature = MD5Of(std::string("test signature"));

TIndexFileOptions Options(uint32_t pageSize, uint32_t bufferSize = 65536, uint32_t bufferCount = 64) {
    TIndexFileOptions o;
    o.PageSize = pageSize;
    o.Signatures = {Signature};
    o.BufferSize = bufferSize;
    o.BufferCount = bufferCount;
    return o;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Key of the non-unique index on one int32: flag, value, record-ID suffix.
std::vector<uint8_t> IntKey(int32_t value, int32_t id) {
    std::vector<uint8_t> k(9);
    k[0] = 1;
    PutKeyInt32(k.data() + 1, value);
    PutKeyInt32(k.data() + 5, id);
    return k;
}

// A page as the algorithm must leave it: header, then (key, ref[, count]) entries, zero-filled.
std::vector<uint8_t>
PageBytes(uint8_t type, int32_t left, int32_t right,
          std::initializer_list<std::tuple<std::vector<uint8_t>, int32_t, int32_t>> entries, bool counts,
          uint32_t pageSize = 72) {
    std::vector<uint8_t> p(pageSize, 0);
    p[0] = type;
    PutLE<uint16_t>(p.data() + 1, static_cast<uint16_t>(entries.size()));
    PutLE<int32_t>(p.data() + 3, left);
    PutLE<int32_t>(p.data() + 7, right);
    size_t pos = 13;
    for (const auto& [key, ref, count] : entries) {
        std::copy(key.begin(), key.end(), p.begin() + static_cast<ptrdiff_t>(pos));
        pos += key.size();
        PutLE<int32_t>(p.data() + pos, ref);
        pos += 4;
        if (counts) {
            PutLE<int32_t>(p.data() + pos, count);
            pos += 4;
        }
    }
    return p;
}

std::vector<uint8_t> FilePage(const std::vector<uint8_t>& file, int32_t n, uint32_t pageSize = 72) {
    const size_t at = 25088 + static_cast<size_t>(n - 1) * pageSize;
    return std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(at),
                                file.begin() + static_cast<ptrdiff_t>(at + pageSize));
}

// One integer field V: the table of the single-field trees.
TFieldLayout IntTable() {
    return LayoutOf({Field("V", dtInteger)});
}

} // namespace

// Page size 72 and a non-unique int index (KeySize 9): a leaf holds (72 - 13) / 13 = 4 entries, a
// branch with statistics (72 - 13) / 17 = 3. Five keys split the root leaf 3 / 2 under a new root;
// deleting the two keys of the right leaf frees it, and the root, left with one entry, collapses onto
// the remaining leaf.
TEST(BTree, PagesOfAKnownSequenceAreByteForByteWhatTheRulesGive) {
    TTestFolder dir;
    const TFieldLayout t = IntTable();
    const std::string path = dir / "fixture.idx";
    {
        TEngineIndexFile idx;
        idx.CreateFile(path, "Fixture", TFileLockMode::None, Options(72));
        idx.SetFields(t.Fields, t.RecordLength);
        TIndexDefinition wanted;
        wanted.Name = "ByV";
        wanted.Fields = {"V"};
        ASSERT_EQ(idx.AddSecondaryIndex(wanted, t.Fields), 1);
        ASSERT_EQ(idx.KeySize(1), 9);
        const int32_t values[] = {30, 10, 50, 20, 40}; // record n holds values[n - 1], record ID n
        for (int32_t n = 1; n <= 5; ++n) {
            idx.InsertKey(1, IntKey(values[n - 1], n).data(), n);
        }
        idx.Flush();
        const auto file = ReadFileBytes(path);
        ASSERT_EQ(file.size(), 25088u + 3 * 72);
        EXPECT_EQ(GetLE<int32_t>(file.data() + 29), 4);     // NextEndingPage
        EXPECT_EQ(GetLE<int32_t>(file.data() + 34 + 4), 3); // root of slot 1
        EXPECT_EQ(FilePage(file, 1),
                  PageBytes(ptLeaf, 0, 2,
                            {{IntKey(10, 2), 2, 0}, {IntKey(20, 4), 4, 0}, {IntKey(30, 1), 1, 0}}, false));
        EXPECT_EQ(FilePage(file, 2),
                  PageBytes(ptLeaf, 1, 0, {{IntKey(40, 5), 5, 0}, {IntKey(50, 3), 3, 0}}, false));
        EXPECT_EQ(FilePage(file, 3),
                  PageBytes(ptRootBranch, 0, 0, {{IntKey(10, 2), 1, 3}, {IntKey(40, 5), 2, 2}}, true));

        idx.DeleteKey(1, IntKey(50, 3).data());
        idx.DeleteKey(1, IntKey(40, 5).data());
        idx.Flush();
    }
    const auto file = ReadFileBytes(path);
    EXPECT_EQ(GetLE<int32_t>(file.data() + 25), 3);     // NextFreePage: the root went last
    EXPECT_EQ(GetLE<int32_t>(file.data() + 34 + 4), 1); // the remaining leaf is the root
    EXPECT_EQ(FilePage(file, 1),
              PageBytes(ptRootLeaf, 0, 0,
                        {{IntKey(10, 2), 2, 0}, {IntKey(20, 4), 4, 0}, {IntKey(30, 1), 1, 0}}, false));
    EXPECT_EQ(FilePage(file, 2), PageBytes(0, 0, 0, {}, false)); // free, end of the chain
    EXPECT_EQ(FilePage(file, 3), PageBytes(0, 0, 2, {}, false)); // free, next is page 2
}

TEST(BTree, FirstKeyMakesARootLeafAndTheLastDeleteEmptiesTheTree) {
    TTestFolder dir;
    const TFieldLayout t = IntTable();
    TEngineIndexFile idx;
    idx.CreateFile(dir / "t.idx", "T", TFileLockMode::None, Options(4096));
    idx.SetFields(t.Fields, t.RecordLength);
    EXPECT_EQ(idx.Header().NextEndingPage, 1);
    EXPECT_EQ(idx.RootPage(0), 0);
    EXPECT_TRUE(idx.CheckTree(0, 0, 0));
    EXPECT_FALSE(idx.CheckTree(0, 1, 1)); // records but no tree
    std::vector<uint8_t> key(5);
    key[0] = 1;
    PutKeyInt32(key.data() + 1, 42);
    idx.InsertKey(0, key.data(), 1);
    ASSERT_EQ(idx.RootPage(0), 1);
    EXPECT_EQ(idx.ReadPage(1, idx.FormatOf(0)).PageType, ptRootLeaf);
    EXPECT_EQ(idx.CountKeys(0), 1);
    try {
        idx.InsertKey(0, key.data(), 2);
        FAIL() << "duplicate accepted";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ERR_KEY_VIOLATION);
        EXPECT_STREQ(e.what(),
                     "Engine Error # 9729 Duplicate key found in the index 'Primary' of the table 'T'");
    }
    idx.DeleteKey(0, key.data());
    EXPECT_EQ(idx.RootPage(0), 0);
    EXPECT_EQ(idx.Header().NextFreePage, 1);
    try {
        idx.DeleteKey(0, key.data());
        FAIL() << "deleting a missing key succeeded";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ERR_INDEX_BUFFERS_CORRUPT);
    }
}

// ---- randomized ------------------------------------------------------------------------------------

namespace {

struct TConfig {
    bool Unique;
    uint8_t Compression;
    uint32_t PageSize;
    bool Statistics;
    bool Descending;
};

// The name of a configuration, as the test listing shows it: "Unique_Packing2_Page128_Stats_Desc".
std::string NameOf(const TConfig& c) {
    return std::string(c.Unique ? "Unique" : "NonUnique") + "_Packing" + std::to_string(c.Compression) +
           "_Page" + std::to_string(c.PageSize) + (c.Statistics ? "_Stats" : "_NoStats") +
           (c.Descending ? "_Desc" : "");
}

void PrintTo(const TConfig& c, std::ostream* out) {
    *out << NameOf(c);
}

// Long random runs of inserts and deletes against an ordered model, with the tree check, counts,
// finds and full walks in both directions along the way, and a reopen at the end.
void RunRandomized(const TConfig& cfg, uint32_t seed) {
    SCOPED_TRACE(NameOf(cfg));
    TTestFolder dir;
    const TFieldLayout fieldLayout = LayoutOf({Field("S", dtString, 12), Field("N", dtInteger)});
    const auto& fields = fieldLayout.Fields;
    const uint32_t recLen = fieldLayout.RecordLength;
    const std::string path = dir / "r.idx";
    // A small cache for some runs, so that pages leave and come back during the run.
    const bool smallCache = cfg.PageSize < 1024 && (cfg.Unique || cfg.Compression == kcBoth);
    const TIndexFileOptions opts = smallCache ? Options(cfg.PageSize, 512, 8) : Options(cfg.PageSize);
    auto idx = std::make_unique<TEngineIndexFile>();
    idx->CreateFile(path, "R", TFileLockMode::None, opts);
    idx->SetFields(fields, recLen);
    TIndexDefinition wanted;
    wanted.Name = "BySN";
    wanted.Fields = {"S", "N"};
    wanted.Descending = {false, cfg.Descending};
    wanted.Unique = cfg.Unique;
    wanted.Compression = cfg.Compression;
    wanted.NoKeyStatistics = !cfg.Statistics;
    const int slot = idx->AddSecondaryIndex(wanted, fields);
    const TKeyLayout layout = idx->KeyLayout(slot);
    auto less = [&layout](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        return layout.Compare(a.data(), b.data()) < 0;
    };
    std::map<std::vector<uint8_t>, int32_t, decltype(less)> model(less);
    std::mt19937 rng(seed);
    int32_t nextRecord = 1;
    auto randomKey = [&](int32_t recordId) {
        std::vector<uint8_t> rec(recLen, 0);
        std::string s;
        const size_t len = rng() % 13;
        for (size_t i = 0; i < len; ++i) {
            s.push_back("AAB\x01"[rng() % 4]); // long shared prefixes and zero tails
        }
        if (rng() % 10 != 0) {
            SetFieldString(fields[0], rec.data(), s);
        }
        SetFieldInteger(fields[1], rec.data(), static_cast<int64_t>(rng() % 7) - 3);
        PutLE<int32_t>(rec.data() + 5, recordId);
        return idx->BuildKey(slot, rec.data(), rec.size());
    };
    auto checkAll = [&](bool walk) {
        ASSERT_TRUE(idx->CheckTree(slot, static_cast<int64_t>(model.size()), 1 << 30));
        ASSERT_EQ(idx->CountKeys(slot), static_cast<int64_t>(model.size()));
        if (!walk) {
            return;
        }
        TIndexPosition pos;
        auto it = model.begin();
        for (bool ok = idx->First(slot, pos); ok; ok = idx->Next(slot, pos), ++it) {
            ASSERT_NE(it, model.end());
            ASSERT_EQ(pos.Key, it->first);
            ASSERT_EQ(pos.RecordNumber, it->second);
        }
        ASSERT_EQ(it, model.end());
        auto rit = model.rbegin();
        for (bool ok = idx->Last(slot, pos); ok; ok = idx->Prior(slot, pos), ++rit) {
            ASSERT_NE(rit, model.rend());
            ASSERT_EQ(pos.Key, rit->first);
        }
        ASSERT_EQ(rit, model.rend());
    };
    const int steps = 2000;
    for (int step = 0; step < steps; ++step) {
        // Grow for the first half, then mostly shrink towards empty.
        const bool grow = step < steps / 2 ? rng() % 10 < 7 : rng() % 10 < 3;
        if (grow || model.empty()) {
            const int32_t rec = nextRecord++;
            const auto key = randomKey(rec);
            if (model.count(key)) {
                try {
                    idx->InsertKey(slot, key.data(), rec);
                    FAIL() << "duplicate accepted";
                } catch (const EEngineError& e) {
                    ASSERT_EQ(e.ErrorCode, ERR_KEY_VIOLATION);
                }
            } else {
                idx->InsertKey(slot, key.data(), rec);
                model.emplace(key, rec);
            }
        } else {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            int32_t found = 0;
            ASSERT_TRUE(idx->FindKey(slot, it->first.data(), &found));
            ASSERT_EQ(found, it->second);
            idx->DeleteKey(slot, it->first.data());
            ASSERT_FALSE(idx->FindKey(slot, it->first.data()));
            model.erase(it);
        }
        if (step % 40 == 0) {
            checkAll(step % 400 == 0);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
    checkAll(true);
    // Every page written and read back gives the same tree.
    idx->CloseFile();
    idx = std::make_unique<TEngineIndexFile>();
    idx->OpenFile(path, "R", false, TFileLockMode::None, opts);
    idx->SetFields(fields, recLen);
    checkAll(true);
    // Empty it completely: the tree goes and every page is on the free chain.
    while (!model.empty()) {
        idx->DeleteKey(slot, model.begin()->first.data());
        model.erase(model.begin());
    }
    EXPECT_EQ(idx->RootPage(slot), 0);
    int32_t freePages = 0;
    for (int32_t n = idx->Header().NextFreePage; n != 0 && freePages <= idx->PageCount(); ++freePages) {
        n = idx->ReadPage(n, TPageFormat::Raw(cfg.PageSize)).RightNumber;
    }
    EXPECT_EQ(freePages, idx->PageCount());
}

} // namespace

class BTreeRandomized : public ::testing::TestWithParam<TConfig> {};

TEST_P(BTreeRandomized, RandomInsertsAndDeletesMatchAnOrderedModel) {
    const TConfig& c = GetParam();
    RunRandomized(c, 1 + c.Compression * 4 + c.Unique * 2 + (c.PageSize > 1024));
}

// Unique and non-unique, every packing, small and large pages, with and without statistics.
INSTANTIATE_TEST_SUITE_P(AllShapes, BTreeRandomized, ::testing::ValuesIn([] {
                             std::vector<TConfig> configs;
                             for (bool unique : {false, true}) {
                                 for (uint8_t compression = 0; compression <= 3; ++compression) {
                                     for (uint32_t pageSize : {128u, 4096u}) {
                                         const bool stats =
                                             (compression + unique + (pageSize > 1024)) % 2 == 0;
                                         configs.push_back({.Unique = unique,
                                                            .Compression = compression,
                                                            .PageSize = pageSize,
                                                            .Statistics = stats,
                                                            .Descending = compression >= 2});
                                     }
                                 }
                             }
                             return configs;
                         }()),
                         [](const ::testing::TestParamInfo<TConfig>& info) { return NameOf(info.param); });

// ---- delete rules in detail ---------------------------------------------------------------------------

namespace {

// Inserts keys 1..n of the unique int primary index (KeySize 5) in order.
std::unique_ptr<TEngineIndexFile> SequentialTree(const TTestFolder& dir, uint32_t pageSize, int n,
                                                 bool statistics) {
    const TFieldLayout t = IntTable();
    auto idx = std::make_unique<TEngineIndexFile>();
    idx->CreateFile(dir / "seq.idx", "Seq", TFileLockMode::None, Options(pageSize));
    idx->SetFields(t.Fields, t.RecordLength);
    TIndexDefinition primary;
    primary.Fields = {"V"};
    primary.NoKeyStatistics = !statistics;
    idx->AddPrimaryIndex(primary, t.Fields);
    for (int v = 1; v <= n; ++v) {
        std::vector<uint8_t> key(5);
        key[0] = 1;
        PutKeyInt32(key.data() + 1, v);
        idx->InsertKey(0, key.data(), v);
    }
    return idx;
}

std::vector<uint8_t> PrimaryKey(int v) {
    std::vector<uint8_t> key(5);
    key[0] = 1;
    PutKeyInt32(key.data() + 1, v);
    return key;
}

// Depth of the tree and the entries on each level.
std::vector<std::vector<size_t>> Shape(TEngineIndexFile& idx) {
    std::vector<std::vector<size_t>> levels;
    std::vector<int32_t> current{idx.RootPage(0)};
    while (!current.empty() && current[0] != 0) {
        std::vector<size_t> counts;
        std::vector<int32_t> next;
        for (int32_t n : current) {
            TIndexPage& p = idx.ReadPage(n, idx.FormatOf(0));
            counts.push_back(p.Count());
            if (p.IsBranch()) {
                for (size_t i = 0; i < p.Count(); ++i) {
                    next.push_back(p.Ref(i));
                }
            }
        }
        levels.push_back(counts);
        current = next;
    }
    return levels;
}

} // namespace

TEST(BTree, BranchPagesRebalanceAndTheRootCollapses) {
    TTestFolder dir;
    // Page 64: leaves hold (64 - 13) / 9 = 5 keys, branches with statistics (64 - 13) / 13 = 3.
    auto idx = SequentialTree(dir, 64, 40, true);
    ASSERT_TRUE(idx->CheckTree(0, 40, 1000));
    const auto before = Shape(*idx);
    ASSERT_GE(before.size(), 3u);
    // Remove keys from the left until the tree has shrunk to a single leaf; the shape rules keep the
    // tree valid at every step and every branch (but the root) at least half full after a rebalance.
    for (int v = 1; v <= 36; ++v) {
        idx->DeleteKey(0, PrimaryKey(v).data());
        ASSERT_TRUE(idx->CheckTree(0, 40 - v, 1000)) << v;
        const auto shape = Shape(*idx);
        for (size_t level = 1; level + 1 < shape.size(); ++level) {
            for (size_t count : shape[level]) {
                EXPECT_GE(count * 2, 3u - 1) << "after deleting " << v;
            }
        }
    }
    const auto after = Shape(*idx);
    EXPECT_EQ(after.size(), 1u); // 4 keys left: one root leaf
    EXPECT_EQ(idx->ReadPage(idx->RootPage(0), idx->FormatOf(0)).PageType, ptRootLeaf);
    TIndexPage& root = idx->ReadPage(idx->RootPage(0), idx->FormatOf(0));
    EXPECT_EQ(root.LeftNumber, 0);
    EXPECT_EQ(root.RightNumber, 0);
}

TEST(BTree, StatisticsCountKeysAndTheCheckCatchesWrongCounts) {
    TTestFolder dir;
    for (bool stats : {true, false}) {
        auto idx = SequentialTree(dir, 128, 300, stats);
        EXPECT_EQ(idx->CountKeys(0), 300);
        EXPECT_TRUE(idx->CheckTree(0, 300, 300));
        EXPECT_FALSE(idx->CheckTree(0, 300, 299)) << "a record number beyond the records";
        EXPECT_EQ(idx->CheckTree(0, 301, 300), !stats) << "the count is only checked with statistics";
        TIndexPage& root = idx->ReadPage(idx->RootPage(0), idx->FormatOf(0));
        ASSERT_TRUE(root.IsBranch());
        if (stats) {
            root.AddToSubtreeCount(0, 1);
            EXPECT_FALSE(idx->CheckTree(0, 301, 300));
            root.AddToSubtreeCount(0, -1);
        }
        // A first key that differs from the parent's entry fails both checks.
        std::vector<uint8_t> wrong = PrimaryKey(0);
        const std::vector<uint8_t> right(root.Key(1), root.Key(1) + 5);
        const int32_t child = root.Ref(1);
        TIndexPage& page = idx->ReadPage(child, idx->FormatOf(0));
        const std::vector<uint8_t> firstOfChild(page.FirstKey(), page.FirstKey() + 5);
        EXPECT_TRUE(idx->CheckKeyPresence(0, firstOfChild.data(), GetKeyInt32(firstOfChild.data() + 1)));
        EXPECT_FALSE(idx->CheckKeyPresence(0, firstOfChild.data(), 9999)) << "wrong record number";
        wrong = right;
        wrong[4] ^= 1;
        root.SetKey(1, wrong.data());
        EXPECT_FALSE(idx->CheckTree(0, 300, 300));
        EXPECT_FALSE(idx->CheckKeyPresence(0, firstOfChild.data(), GetKeyInt32(firstOfChild.data() + 1)));
        root.SetKey(1, right.data());
        EXPECT_TRUE(idx->CheckTree(0, 300, 300));
        idx->CloseFile();
    }
}

TEST(BTree, SeekFindsTheFirstKeyAtOrAfterAndPositionsSurviveChanges) {
    TTestFolder dir;
    auto idx = SequentialTree(dir, 128, 0, true);
    for (int v = 2; v <= 400; v += 2) {
        idx->InsertKey(0, PrimaryKey(v).data(), v);
    }
    TIndexPosition pos;
    ASSERT_TRUE(idx->Seek(0, PrimaryKey(101).data(), pos));
    EXPECT_EQ(pos.RecordNumber, 102);
    ASSERT_TRUE(idx->SeekLast(0, PrimaryKey(101).data(), pos));
    EXPECT_EQ(pos.RecordNumber, 100);
    ASSERT_TRUE(idx->SeekLast(0, PrimaryKey(100).data(), pos));
    EXPECT_EQ(pos.RecordNumber, 100);
    EXPECT_FALSE(idx->Seek(0, PrimaryKey(401).data(), pos));
    EXPECT_FALSE(pos.Valid());
    EXPECT_FALSE(idx->SeekLast(0, PrimaryKey(1).data(), pos));
    // A position whose page changed under it is found again by its key.
    ASSERT_TRUE(idx->Seek(0, PrimaryKey(200).data(), pos));
    for (int v = 150; v <= 250; ++v) {
        if (v % 2 == 1) {
            idx->InsertKey(0, PrimaryKey(v).data(), v);
        }
    }
    idx->DeleteKey(0, PrimaryKey(200).data());
    TIndexPosition next = pos;
    ASSERT_TRUE(idx->Next(0, next));
    EXPECT_EQ(next.RecordNumber, 201);
    TIndexPosition prior = pos;
    ASSERT_TRUE(idx->Prior(0, prior));
    EXPECT_EQ(prior.RecordNumber, 199);
}

// Damaged index files: every operation either works or raises an engine error; the checks answer
// false. Run under the sanitizers this also shows that no byte sequence reads or writes out of bounds.
TEST(BTree, DamagedPagesRaiseEngineErrorsAndNeverCrash) {
    TTestFolder dir;
    const std::string good = dir / "good.idx";
    const TFieldLayout t = IntTable();
    std::vector<std::vector<uint8_t>> keys;
    const TIndexFileOptions opts = Options(128);
    {
        TEngineIndexFile idx;
        idx.CreateFile(good, "Bad", TFileLockMode::None, opts);
        idx.SetFields(t.Fields, t.RecordLength);
        TIndexDefinition wanted;
        wanted.Name = "ByV";
        wanted.Fields = {"V"};
        wanted.Compression = kcBoth;
        idx.AddSecondaryIndex(wanted, t.Fields);
        for (int v = 0; v < 300; ++v) {
            keys.push_back(IntKey(v * 7 % 300, v + 1));
            idx.InsertKey(1, keys.back().data(), v + 1);
            idx.InsertKey(0, PrimaryKey(v).data(), v + 1);
        }
        idx.WriteTextParams(TTextIndexParams::Defaults());
        idx.CloseFile();
    }
    const auto original = ReadFileBytes(good);
    std::mt19937 rng(5);
    const std::string bad = dir / "bad.idx";
    auto guarded = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const EEngineError&) {
        }
    };
    for (int round = 0; round < 80; ++round) {
        auto bytes = original;
        const int hits = 1 + static_cast<int>(rng() % 6);
        for (int h = 0; h < hits; ++h) {
            const size_t at = 25088 + rng() % (bytes.size() - 25088);
            bytes[at] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
        }
        if (round % 10 == 0) { // now and then the header's page references too
            PutLE<int32_t>(bytes.data() + 34 + 4 * (rng() % 2), static_cast<int32_t>(rng() % 80) - 5);
            PutLE<int32_t>(bytes.data() + 25, static_cast<int32_t>(rng() % 80) - 5);
        }
        if (round % 15 == 0) { // a page count far beyond the file
            PutLE<int32_t>(bytes.data() + 29, 0x7FFFFFF0);
        }
        if (round % 7 == 0) { // the secondary index's definition (a repairing open does not check it)
            bytes[512 + 768 + 61 + rng() % 460] = static_cast<uint8_t>(rng());
        }
        {
            std::ofstream out(bad, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        TEngineIndexFile idx;
        idx.OpenFile(bad, "Bad", false, TFileLockMode::None, opts);
        idx.SetFields(t.Fields, t.RecordLength);
        for (int slot : {0, 1}) {
            (void)idx.CheckTree(slot, 300, 300);
            (void)idx.CheckKeyPresence(slot, keys[rng() % keys.size()].data(), 1);
            guarded([&] { (void)idx.CountKeys(slot); });
            guarded([&] {
                TIndexPosition pos;
                int steps = 0;
                for (bool ok = idx.First(slot, pos); ok && steps < 1000; ok = idx.Next(slot, pos)) {
                    ++steps;
                }
                ASSERT_LT(steps, 1000) << "walk did not end";
            });
            guarded([&] {
                TIndexPosition pos;
                int steps = 0;
                for (bool ok = idx.Last(slot, pos); ok && steps < 1000; ok = idx.Prior(slot, pos)) {
                    ++steps;
                }
                ASSERT_LT(steps, 1000) << "walk did not end";
            });
        }
        for (int op = 0; op < 25; ++op) {
            const int v = static_cast<int>(rng() % 400);
            guarded([&] { idx.InsertKey(1, IntKey(v, 1000 + op).data(), 1000 + op); });
            guarded([&] { idx.DeleteKey(1, keys[rng() % keys.size()].data()); });
            guarded([&] { idx.InsertKey(0, PrimaryKey(v).data(), 7); });
            guarded([&] { idx.DeleteKey(0, PrimaryKey(v).data()); });
            guarded([&] { (void)idx.FindKey(0, PrimaryKey(v).data()); });
        }
        guarded([&] { (void)idx.ReadTextParams(); });
        guarded([&] { idx.WriteTextParams(TTextIndexParams::Defaults()); });
        guarded([&] { idx.DeleteIndex(1); });
        guarded([&] { idx.CloseFile(); });
    }
}
