// What a verify or a repair says about a table matches what the table is: each case damages the Parts
// table in one way that once fooled the checks (the table was called clean but did not open or read,
// a repair never finished its work, a verify wrote) and checks every promise of TableInvariants.h,
// with the findings the first verify must report.
#include "CorruptionHelpers.h"
#include "TableInvariants.h"

#include "engine/io/FileHeaderPrefix.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"

#include <climits>

namespace crvnt::test {

namespace {

struct TVerdictCase {
    std::string Name;
    std::function<void()> Damage;
    // A line the first verify must report (empty: the verify may find nothing).
    std::string Finding;
};

} // namespace

class VerdictTest : public TRepairFixture {
protected:
    void SetUp() override {
        TRepairFixture::SetUp();
        MakeParts();
        G = GeometryOf(*Db, Table);
    }

    // Where the first block of record n's notes starts.
    uint64_t NotesHead(int32_t n) {
        const auto chain = BlobChainOf(*Db, Table, n, "Notes");
        EXPECT_FALSE(chain.empty());
        return chain.empty() ? 0 : G.BlockOffset(chain.front());
    }

    TTableGeometry G;
};

TEST_F(VerdictTest, EveryDamageEndsInATableThatOpensReadsAndVerifiesClean) {
    const std::string dat = Dat();
    const std::string idx = Idx();
    const std::string blb = Blb();
    auto field = [](int n) { return FieldDefinitionOffset(n); };
    auto slot = [](int s) { return IndexDefinitionOffset(s); };
    auto deleteAll = [&] {
        for (int32_t n = 1; n <= 10; ++n) {
            PatchValue<uint8_t>(dat, G.RecordOffset(n) + RecordStatusOffset, RecordDeleted);
        }
    };
    const std::vector<TVerdictCase> cases = {
        {"negative BLOB total length",
         [&] { PatchValue<int32_t>(blb, NotesHead(1) + BlockTotalLengthOffset, -5); },
         "BLOB size mismatch in BLOB file for physical record # 1 (logical record ID of 1)"},
        {"BLOB total length past the chain",
         [&] { PatchValue<int32_t>(blb, NotesHead(2) + BlockTotalLengthOffset, 1000000); },
         "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)"},
        {"index page size too small for any tree", [&] { PatchValue<int32_t>(dat, 59, 64); },
         "Invalid index page size in table header"},
        {"index page size not a multiple of 8", [&] { PatchValue<int32_t>(dat, 59, 1001); },
         "Invalid index page size in table header"},
        {"index page size the index file does not have", [&] { PatchValue<int32_t>(dat, 59, 2048); },
         "Indexes do not match record data and are invalid"},
        {"index page size negative", [&] { PatchValue<int32_t>(dat, 59, -1024); },
         "Invalid index page size in table header"},
        {"unknown locale", [&] { PatchValue<int32_t>(dat, 189, 1033); },
         "Invalid locale ID of 1033 in table header"},
        {"data file cut back to its header", [&] { ResizeFile(dat, G.HeaderSize); }, ""},
        {"every record deleted, the indexes still leading to them", deleteAll,
         "Indexes do not match record data and are invalid"},
        {"key compression type out of range", [&] { PatchValue<uint8_t>(idx, slot(1) + 129, 9); },
         "Invalid key compression type of 9 for index ByCode"},
        {"record ID at the largest integer",
         [&] { PatchValue<int32_t>(dat, G.RecordOffset(3) + RecordIDOffset, INT32_MAX); },
         "Record ID 2147483647 for physical record # 3 is invalid"},
        {"next record ID at the largest integer",
         [&] { PatchValue<int32_t>(dat, DataLastRecordIDOffset, INT32_MAX); },
         "Invalid next available record ID of 2147483647"},
        {"auto-increment value at the largest integer",
         [&] {
             RewriteRecord(*Db, Table, 3,
                           [](const auto& fields, uint8_t* r) { SetFieldInteger(fields[0], r, INT32_MAX); });
         },
         "Invalid next available auto-increment value of 10"},
        {"auto-increment value at the largest integer on a record the rebuild removes",
         [&] {
             RewriteRecord(*Db, Table, 5, [](const auto& fields, uint8_t* r) {
                 SetFieldInteger(fields[0], r, INT32_MAX);
                 SetFieldString(fields[1], r, "A03"); // collides with record 3 on ByCode
             });
         },
         "Invalid next available auto-increment value of 10"},
        {"next auto-increment value at the largest integer",
         [&] { PatchValue<int32_t>(dat, DataLastAutoIncIDOffset, INT32_MAX); },
         "Invalid next available auto-increment value of 2147483647"},
        {"text-indexed memo whose chain leaves the file",
         [&] { PatchValue<int32_t>(blb, NotesHead(3) + BlockNextNumberOffset, 100000); },
         "Invalid intra-block pointer in BLOB file for physical record # 3 (logical record ID of 3)"},
        {"field name of NUL bytes",
         [&] { DamageCounted(dat, field(2) + FieldNameOffset, 3, std::string(3, '\0')); },
         "Invalid field name (blank) for field # 2 in table header"},
        {"field name beginning with a NUL",
         [&] { DamageCounted(dat, field(3) + FieldNameOffset, 3, std::string("\0Qy", 3)); },
         "Invalid field name (first character) for field ?Qy in table header"},
        {"index count above 30", [&] { PatchValue<uint8_t>(idx, 33, 200); },
         "Invalid index count of 200 in table header"},
        {"index count of 31", [&] { PatchValue<uint8_t>(idx, 33, 31); },
         "Invalid index count of 31 in table header"},
        // Counters the header checks only see to lie in their file, whose next use would overwrite
        // what the tables hold or leave it out.
        {"index count below the slots in use", [&] { PatchValue<uint8_t>(idx, 33, 1); },
         "Invalid index count of 1 in table header"},
        {"free-record pointer at an active record",
         [&] { PatchValue<int32_t>(dat, HeaderNextFreeOffset, 3); }, "Invalid next free record pointer"},
        {"free-block pointer at a block of a BLOB",
         [&] {
             const auto chain = BlobChainOf(*Db, Table, 2, "Notes");
             ASSERT_FALSE(chain.empty());
             PatchValue<int32_t>(blb, HeaderNextFreeOffset, chain.front());
         },
         "Invalid free BLOB block pointer in header"},
        {"free-page pointer at a page of a tree", [&] { PatchValue<int32_t>(idx, HeaderNextFreeOffset, 1); },
         "Invalid free index page pointer"},
        {"next index page past a gap", [&] { PatchValue<int32_t>(idx, HeaderNextEndingOffset, 100); },
         "Indexes do not match record data and are invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeParts();
        c.Damage();
        if (!c.Finding.empty()) {
            const TMaintenanceRun verify = RunMaintenance(Session, DatabaseName, Table, false);
            EXPECT_FALSE(verify.Result) << verify.Log();
            EXPECT_TRUE(verify.Says(c.Finding)) << verify.Log();
        }
        EXPECT_EQ(CheckVerdicts(Session, DatabaseName, Dir, Table), "");
    }
}

// A verify of a table whose index file is missing or unreadable reports it and leaves the folder as it
// was (no new index file); repair then makes the index file again.
TEST_F(VerdictTest, VerifyOfAMissingOrUnreadableIndexFileWritesNothing) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "unreadable");
        MakeParts();
        if (missing) {
            std::filesystem::remove(Idx());
        } else {
            ResizeFile(Idx(), 100);
        }
        TMaintenanceRun verify;
        EXPECT_EQ(CheckVerify(Session, DatabaseName, Dir, Table, verify), "");
        EXPECT_FALSE(verify.Result);
        EXPECT_TRUE(verify.Says("Indexes do not match record data and are invalid")) << verify.Log();
        EXPECT_EQ(CheckVerdicts(Session, DatabaseName, Dir, Table), "");
    }
}

// The open of a repair replaces a missing or unreadable index file with an empty one: the indexes are
// reported wrong and fixed also when the rebuild is forced (as a check run's repair forces it), and
// also for a table without records, so the repair does not end as if the table had been clean.
TEST_F(VerdictTest, ReplacedIndexFileIsReportedAlsoByAForcedRebuild) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "no records" : "records");
        MakeParts();
        if (empty) {
            ResizeFile(Dat(), G.HeaderSize);
            (void)RunMaintenance(Session, DatabaseName, Table, true); // a clean table without records
            ASSERT_TRUE(RunMaintenance(Session, DatabaseName, Table, true).Result);
        }
        ResizeFile(Idx(), 100);
        TEngineTable t(Session);
        t.DatabaseName = DatabaseName;
        t.TableName = Table;
        std::vector<std::string> lines;
        t.OnRepairLog = [&](TEngineTable&, const std::string& m) { lines.push_back(m); };
        EXPECT_FALSE(t.RepairTable(true));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[1], "Indexes do not match record data and are invalid, starting to fix indexes");
        EXPECT_EQ(lines[2], "Invalid indexes fixed");
        EXPECT_EQ(CheckVerdicts(Session, DatabaseName, Dir, Table), "");
    }
}

// An index header that claims more than 30 indexes keeps the indexes its slots hold.
TEST_F(VerdictTest, IndexCountAboveThirtyKeepsTheIndexesThere) {
    const auto before = [&] {
        TEngineTable t(Session);
        t.DatabaseName = DatabaseName;
        t.TableName = Table;
        t.Open();
        return t.Structure().Indexes.size();
    }();
    ASSERT_GT(before, 0u);
    PatchValue<uint8_t>(Idx(), 33, 255);
    const TMaintenanceRun repair = RunMaintenance(Session, DatabaseName, Table, true);
    EXPECT_FALSE(repair.Refused) << repair.Error;
    EXPECT_TRUE(repair.Says("Invalid index count of 255 in table header, error fixed")) << repair.Log();
    TEngineTable t(Session);
    t.DatabaseName = DatabaseName;
    t.TableName = Table;
    t.Open();
    EXPECT_EQ(t.Structure().Indexes.size(), before);
}

} // namespace crvnt::test

namespace crvnt::test {

// A compressed BLOB whose stored stream does not inflate cannot be read: repair treats it like a BLOB
// whose chain is broken, also when the stream breaks only as repair fixes its chain, and the table
// reads afterwards.
TEST_F(VerdictTest, CompressedBlobThatDoesNotInflate) {
    const std::string name = "Drawings";
    TFieldDefinition drawing = Field("Drawing", dtBlob, 0, stGraphic);
    drawing.Compression = 9;
    const std::string blb = Path(name + ".blb");
    // The stream of the first BLOB starts after the 18-byte header of block 1.
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"zlib header gone", [&] { PatchValue<int32_t>(blb, 512 + 18, 0); }},
        {"first block holding less", [&] { PatchValue<uint16_t>(blb, 512 + BlockLengthOffset, 8); }},
        {"total length too small", [&] { PatchValue<int32_t>(blb, 512 + BlockTotalLengthOffset, 8); }},
    };
    for (const auto& [what, damage] : damages) {
        SCOPED_TRACE(what);
        {
            auto t = CreateTable({.Name = name,
                                  .Fields = {Field("Name", dtString, 20), drawing},
                                  .Indexes = {Index("ByName", {"Name"})},
                                  .BlobBlockSize = 64},
                                 {{{"Name", std::string("plan")}, {"Drawing", std::string(300, 'x')}},
                                  {{"Name", std::string("elevation")}, {"Drawing", std::string(200, 'y')}}});
            t->Close();
        }
        damage();
        const TMaintenanceRun verify = RunMaintenance(Session, DatabaseName, name, false);
        EXPECT_FALSE(verify.Result) << verify.Log();
        if (what == damages.front().first) {
            EXPECT_TRUE(
                verify.Says("Invalid compressed BLOB data in BLOB file for physical record # 1 (logical "
                            "record ID of 1)"))
                << verify.Log();
        }
        EXPECT_EQ(CheckVerdicts(Session, DatabaseName, Dir, name), "");
    }
}

} // namespace crvnt::test
