// The bulk index build against the one-key-at-a-time inserts it replaces: the index file (and the
// data and BLOB files) of a forced repair rebuild and of an optimize must come out byte for byte the
// same, with the same messages and progress, on randomized tables of every key shape; and the build
// itself, ended early at a record it cannot take, leaves the file the inserts before that record make.
#include "CorruptionHelpers.h"
#include "IndexBuildScope.h"

#include "engine/index/IndexBuild.h"
#include "engine/io/ByteOrder.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

namespace crvnt::test {

namespace {

namespace fs = std::filesystem;

// One randomized table: its index page size, whether it has a full-text index, the seed of its
// values, its records and how many of them a rebuild must drop as duplicates on a unique key.
struct TShape {
    std::string Name;
    uint32_t PageSize = 512;
    bool Text = true;
    unsigned Seed = 1;
    int Records = 2000;
    int Duplicates = 12;
};

constexpr const char* Table = "Rows";

// Fields: No AUTOINC (primary), K INTEGER, Code VARCHAR(12), Name VARCHAR(24), City VARCHAR(16),
// Qty INTEGER, Amount FLOAT, Label VARCHAR(40), Notes MEMO. Indexes of every compression, unique and
// not, case-insensitive, descending and without statistics.
TTableDefinition RowsDefinition(const TShape& s) {
    TTableDefinition d{
        .Name = Table,
        .Fields = {Field("No", dtInteger, 0, stAutoInc), Field("K", dtInteger), Field("Code", dtString, 12),
                   Field("Name", dtString, 24), Field("City", dtString, 16), Field("Qty", dtInteger),
                   Field("Amount", dtFloat), Field("Label", dtString, 40), Field("Notes", dtBlob, 0, stMemo)},
        .Primary = {.Fields = {"No"}, .Unique = true},
        .Indexes =
            {{.Name = "ByCode",
              .Fields = {"Code"},
              .Unique = true,
              .CaseInsensitive = true,
              .Compression = 1},
             {.Name = "ByName", .Fields = {"Name", "Qty"}, .Descending = {true, false}, .Compression = 3},
             {.Name = "ByCity", .Fields = {"City"}, .Compression = 2, .NoKeyStatistics = true},
             {.Name = "ByK", .Fields = {"K"}, .Descending = {true}, .Unique = true},
             {.Name = "ByAmount",
              .Fields = {"Amount", "Name"},
              .CaseInsensitive = true,
              .Compression = 3,
              .NoKeyStatistics = true}},
        .IndexPageSize = s.PageSize,
        .BlobBlockSize = 64};
    if (s.Text) {
        d.TextIndexFields = {"Label", "Notes"};
    }
    return d;
}

const std::vector<std::string> Words = {"brick", "Block",  "timber",   "joist",  "LINTEL", "render", "screed",
                                        "steel", "beam",   "column",   "drain",  "pipe",   "Roof",   "tile",
                                        "slate", "batten", "membrane", "window", "door",   "frame"};

std::string Sentence(std::mt19937& rng, int most) {
    std::string s;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(most + 1));
    for (int i = 0; i < n; ++i) {
        s += (i ? " " : "") + Words[rng() % Words.size()];
    }
    return s;
}

// Mixed letter case, so that the case-insensitive index sees different bytes for one key.
std::string MixedCase(std::string s, std::mt19937& rng) {
    for (char& c : s) {
        if (rng() % 2 != 0) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return s;
}

// Creates the table with its records, deletes some, and makes Duplicates active records collide with
// another one on ByCode (in another letter case) or ByK.
void MakeRows(TSmallDatabase& db, const TShape& s) {
    std::mt19937 rng(s.Seed);
    const std::vector<std::string> names = {"ada", "Bob", "carl", "Dora", "eve", "Finn", "gus", "Hal", "ida"};
    const std::vector<std::string> cities = {"", "Leeds", "york", "Bath", "ely", "Wells", "derby"};
    std::vector<std::string> codes;
    std::vector<int64_t> ks;
    {
        auto t = db.CreateTable(RowsDefinition(s));
        for (int i = 1; i <= s.Records; ++i) {
            codes.push_back(MixedCase("c" + std::to_string((i * 7919) % 100003), rng));
            ks.push_back((int64_t{i} * 104729) % 1000003 - 500000);
            TFieldValues v{{"K", ks.back()},
                           {"Code", codes.back()},
                           {"Name", names[rng() % names.size()]},
                           {"Qty", static_cast<int64_t>(rng() % 40)},
                           {"Label", Sentence(rng, 5)}};
            if (const std::string& city = cities[rng() % cities.size()]; !city.empty()) {
                v.emplace_back("City", city);
            }
            if (rng() % 3 != 0) {
                v.emplace_back("Amount", static_cast<double>(rng() % 500) / 4);
            }
            if (rng() % 2 == 0) {
                v.emplace_back("Notes", Sentence(rng, 14));
            }
            AppendRecord(*t, v);
        }
        for (int i = 0; i < s.Records / 12; ++i) {
            if (t->FindKey({int64_t{1 + static_cast<int64_t>(rng() % static_cast<unsigned>(s.Records))}})) {
                t->Delete();
            }
        }
        t->Close();
    }
    for (int d = 0; d < s.Duplicates; ++d) {
        const auto n = static_cast<int32_t>(1 + rng() % static_cast<unsigned>(s.Records));
        const auto m = static_cast<size_t>(rng() % static_cast<unsigned>(s.Records));
        const bool byCode = d % 2 == 0;
        RewriteRecord(*db.Db, Table, n, [&](const auto& fields, uint8_t* rec) {
            for (const TEngineFieldDefinition& f : fields) {
                if (byCode && f.FieldName == "Code") {
                    SetFieldString(f, rec, MixedCase(codes[m], rng));
                } else if (!byCode && f.FieldName == "K") {
                    SetFieldInteger(f, rec, static_cast<int32_t>(ks[m]));
                }
            }
        });
    }
}

const std::vector<std::string> Extensions = {".dat", ".idx", ".blb"};

void CopyTable(const TSmallDatabase& from, const TSmallDatabase& to) {
    for (const std::string& ext : Extensions) {
        fs::copy_file(from.Path(std::string(Table) + ext), to.Path(std::string(Table) + ext),
                      fs::copy_options::overwrite_existing);
    }
}

void ExpectSameTable(const TSmallDatabase& a, const TSmallDatabase& b) {
    for (const std::string& ext : Extensions) {
        EXPECT_TRUE(SameFile(a.Path(std::string(Table) + ext), b.Path(std::string(Table) + ext)));
    }
}

struct TRunTrace {
    bool Result = false;
    std::vector<std::string> Lines; // without the start and completion lines, which carry the time
    std::vector<std::pair<std::string, int>> Steps;
    bool operator==(const TRunTrace&) const = default;
};

TRunTrace ForcedRepair(TSmallDatabase& db) {
    TRunTrace run;
    TEngineCursor c(*db.Db, Table, true, false);
    c.Events.Log = [&](const std::string& m) { run.Lines.push_back(m); };
    c.Events.Progress = [&](const std::string& s, int p) { run.Steps.emplace_back(s, p); };
    run.Result = c.RepairTable({.ForceIndexRebuild = true});
    if (run.Lines.size() >= 2) {
        run.Lines = {run.Lines.begin() + 1, run.Lines.end() - 1};
    }
    return run;
}

std::vector<int> Optimize(TSmallDatabase& db, const std::string& index) {
    std::vector<int> progress;
    TEngineCursor c(*db.Db, Table, true, false);
    c.Events.OptimizeProgress = [&](int p) { progress.push_back(p); };
    c.OptimizeTable(index, true, true);
    return progress;
}

const std::vector<TShape> Shapes = {
    {.Name = "full text, 512-byte pages", .PageSize = 512, .Text = true, .Seed = 11},
    {.Name = "full text, 1024-byte pages", .PageSize = 1024, .Text = true, .Seed = 12, .Records = 3000},
    {.Name = "no full text, 256-byte pages", .PageSize = 256, .Text = false, .Seed = 13, .Duplicates = 20},
    {.Name = "no duplicates, 4096-byte pages", .PageSize = 4096, .Text = true, .Seed = 14, .Duplicates = 0},
};

} // namespace

// Repair's forced rebuild, then optimize in the primary order and in a secondary one: each in bulk on
// one copy of the table and one key at a time on another. The builds keep few pages in memory.
TEST(IndexBuildTest, RepairAndOptimizeWriteTheFilesOfOneKeyAtATime) {
    TSmallBudget small;
    for (const TShape& s : Shapes) {
        SCOPED_TRACE(s.Name);
        TSmallDatabase bulk;
        TSmallDatabase single;
        bulk.Session.ProgressSteps = 1;
        single.Session.ProgressSteps = 1;
        MakeRows(bulk, s);
        CopyTable(bulk, single);

        const int64_t built = TIndexBuild::RecordsBuilt;
        const int64_t ranges = TIndexBuild::RangesBuilt;
        const TRunTrace fast = ForcedRepair(bulk);
        EXPECT_GT(TIndexBuild::RecordsBuilt - built, s.Records * 3 / 4) << "the repair did not build in bulk";
        EXPECT_GT(TIndexBuild::RangesBuilt - ranges, 4) << "the repair built no tree by key ranges";
        TRunTrace reference;
        {
            TOneKeyAtATime one;
            reference = ForcedRepair(single);
        }
        EXPECT_EQ(fast, reference);
        const auto dropped = std::count_if(fast.Lines.begin(), fast.Lines.end(), [](const std::string& l) {
            return l.find("error fixed but physical record deleted") != std::string::npos;
        });
        if (s.Duplicates > 0) {
            EXPECT_GT(dropped, 0);
        }
        ExpectSameTable(bulk, single);
        ExpectTableConsistent(*bulk.Db, Table);

        for (const std::string index : {"", "ByName", "bycity"}) {
            SCOPED_TRACE("optimize by '" + index + "'");
            const int64_t before = TIndexBuild::RecordsBuilt;
            const std::vector<int> progress = Optimize(bulk, index);
            EXPECT_GT(TIndexBuild::RecordsBuilt - before, s.Records * 3 / 4);
            TOneKeyAtATime one;
            EXPECT_EQ(progress, Optimize(single, index));
            ExpectSameTable(bulk, single);
        }
        ExpectTableConsistent(*bulk.Db, Table);
    }
}

// An encrypted table: the pages the build writes past the index file object, and reads back, are
// encrypted alike.
TEST(IndexBuildTest, EncryptedTableRebuildsAlike) {
    TSmallBudget small;
    TShape s{.Name = "encrypted", .PageSize = 512, .Seed = 21, .Records = 800, .Duplicates = 4};
    TSmallDatabase bulk;
    TSmallDatabase single;
    TTableDefinition d = RowsDefinition(s);
    d.Password = "secret";
    for (TSmallDatabase* db : {&bulk, &single}) {
        db->Session.AddPassword("secret");
    }
    {
        auto t = bulk.CreateTable(d);
        for (int i = 1; i <= s.Records; ++i) {
            AppendRecord(*t, {{"K", int64_t{i}},
                              {"Code", "c" + std::to_string(i)},
                              {"Name", std::string("n")},
                              {"Label", "word" + std::to_string(i % 17)}});
        }
        t->Close();
    }
    CopyTable(bulk, single);
    const TRunTrace fast = ForcedRepair(bulk);
    TOneKeyAtATime one;
    EXPECT_EQ(fast, ForcedRepair(single));
    ExpectSameTable(bulk, single);
}

// The build on an index file of its own, against inserting every record's keys into slot 0.. and its
// words: equal when whole, and when ended at a record it cannot take (a record ID taken in already,
// full-text keys that repeat), equal to the inserts of the records before that one.
TEST(IndexBuildTest, EndedEarlyLeavesTheFileOfTheInsertsBeforeIt) {
    TTestFolder folder;
    const TFieldLayout layout = LayoutOf({Field("Id", dtInteger), Field("Name", dtString, 20)});
    const TTableDefinition def{.Name = "T",
                               .Fields = {Field("Id", dtInteger), Field("Name", dtString, 20)},
                               .Primary = {.Fields = {"Id"}, .Unique = true},
                               .Indexes = {{.Name = "ByName", .Fields = {"Name"}, .Compression = 3}},
                               .TextIndexFields = {"Name"}};
    auto record = [&](int32_t id, const std::string& name) {
        std::vector<uint8_t> rec(layout.RecordLength, 0);
        rec[RecordStatusOffset] = RecordActive;
        PutLE<int32_t>(rec.data() + RecordIDOffset, id);
        SetFieldInteger(layout.Fields[0], rec.data(), id);
        SetFieldString(layout.Fields[1], rec.data(), name);
        return rec;
    };
    auto words = [&](const std::vector<uint8_t>& rec) {
        return TextKeysOf(layout.Fields[1].FieldNum, GetFieldString(layout.Fields[1], rec.data()),
                          GetLE<int32_t>(rec.data() + RecordIDOffset), TTextIndexParams::Defaults());
    };
    auto open = [&](TEngineIndexFile& idx, const std::string& name) {
        idx.CreateFile(folder / name, "T", TFileLockMode::None, 256, nullptr, def, layout.Fields,
                       layout.RecordLength);
    };
    struct TCase {
        std::string Name;
        int32_t EndAt; // the record the build cannot take, or 0
        std::function<std::vector<std::vector<uint8_t>>(int32_t i, std::vector<uint8_t>& rec)> Words;
        size_t Budget = 0;
    };
    const int32_t count = 3000;
    const std::vector<TCase> cases = {
        {"whole", 0, [&](int32_t, std::vector<uint8_t>& rec) { return words(rec); }},
        {"whole, few pages in memory", 0, [&](int32_t, std::vector<uint8_t>& rec) { return words(rec); },
         8192},
        // Every trim writes out what it can, and the trees live on the page objects they keep as spares.
        {"whole, a budget below one page", 0, [&](int32_t, std::vector<uint8_t>& rec) { return words(rec); },
         1},
        {"a record ID twice", 2500,
         [&](int32_t i, std::vector<uint8_t>& rec) {
             if (i == 2500) {
                 PutLE<int32_t>(rec.data() + RecordIDOffset, 7); // its primary key stays new
             }
             return words(rec);
         }},
        {"a word key twice", 1234,
         [&](int32_t i, std::vector<uint8_t>& rec) {
             auto w = words(rec);
             if (i == 1234) {
                 const std::vector<uint8_t> again = w.front();
                 w.push_back(again);
             }
             return w;
         }},
    };
    struct TRangeFrom {
        explicit TRangeFrom(int32_t leaves) { TIndexBuild::RangeFrom = leaves; }
        ~TRangeFrom() { TIndexBuild::RangeFrom = IndexBuildRangeFrom; }
    };
    // Each case with the trees kept whole, and with the trees whose keys end with the record ID going
    // over to key ranges after a few leaves.
    constexpr int32_t whole = std::numeric_limits<int32_t>::max();
    for (const int32_t rangeFrom : {whole, 6})
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name + (rangeFrom != whole ? ", by key ranges" : ""));
            const TRangeFrom scope(rangeFrom);
            TEngineIndexFile bulk;
            TEngineIndexFile single;
            open(bulk, "bulk.idx");
            open(single, "single.idx");
            TIndexBuild build(bulk, layout.RecordLength, true, c.Budget);
            const int32_t batch = c.Budget != 0 ? 200 : IndexBuildBatch;
            bool ended = false;
            for (int32_t first = 1; first <= count && !ended; first += batch) {
                std::vector<std::vector<std::vector<uint8_t>>> batchWords;
                for (int32_t n = first; n <= count && n < first + batch; ++n) {
                    std::vector<uint8_t> rec =
                        record(n, "w" + std::to_string(n % 97) + " x" + std::to_string(n));
                    batchWords.push_back(c.Words(n, rec));
                    build.Add(n, rec.data());
                }
                build.Prepare();
                for (int32_t i = 0; i < build.Count(); ++i) {
                    ASSERT_EQ(build.Collision(i), -1);
                    const int32_t n = build.RecordNumber(i);
                    if (!build.Accept(i, batchWords[static_cast<size_t>(i)])) {
                        ASSERT_EQ(n, c.EndAt);
                        build.Insert(i);
                        ended = true;
                        break;
                    }
                    for (int slot = 0; slot <= 1; ++slot) {
                        single.InsertKey(
                            slot, single.BuildKey(slot, build.Record(i), layout.RecordLength).data(), n);
                    }
                    for (const auto& w : batchWords[static_cast<size_t>(i)]) {
                        single.InsertKey(TextIndexSlot, w.data(), n);
                    }
                }
                if (!ended) {
                    build.Insert();
                }
            }
            EXPECT_EQ(ended, c.EndAt != 0);
            const int64_t ranges = TIndexBuild::RangesBuilt;
            build.Finish();
            EXPECT_EQ(TIndexBuild::RangesBuilt > ranges, rangeFrom != whole);
            bulk.CloseFile();
            single.CloseFile();
            EXPECT_TRUE(SameFile(folder / "bulk.idx", folder / "single.idx"));
        }
}

} // namespace crvnt::test
