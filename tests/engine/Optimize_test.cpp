// Optimize on real tables: deleted records dropped, physical order of the chosen index, record IDs and
// counters kept, backups made (and replaced by a second run) or suppressed, no BLOB backup for a table
// without BLOBs, progress, preconditions, and a source left as it was when the operation fails.
#include "CorruptionHelpers.h"

#include "engine/io/ByteOrder.h"
#include "engine/io/ParallelFor.h"
#include "engine/maintenance/TableRewrite.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/table/EngineCursor.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

namespace crvnt::test {

namespace {

std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

} // namespace

class OptimizeTest : public TRepairFixture {
protected:
    void SetUp() override {
        TRepairFixture::SetUp();
        MakeParts();
    }

    std::vector<int> Progress;

    void Optimize(const std::string& index, bool suppressBackups = false, const std::string& table = Table) {
        auto t = TableComponent(table);
        t->OnOptimizeProgress = [&](TEngineTable&, int p) { Progress.push_back(p); };
        t->OptimizeTable(index, suppressBackups);
    }

    // The Customer table, encrypted with the password "pw".
    void CreateEncryptedCustomer() {
        Session.AddPassword("pw");
        TTableDefinition spec = CustomerDefinition();
        spec.Password = "pw";
        Db->CreateTable(spec);
    }

    // Record IDs in physical order.
    std::vector<int32_t> PhysicalIDs(const std::string& table = Table) {
        std::vector<int32_t> ids;
        for (const auto& [n, r] : ImageOf(*Db, table)) {
            ids.push_back(r.ID);
        }
        return ids;
    }

    TEngineDataHeader HeaderOf(const std::string& table = Table) {
        TEngineCursor c(*Db, table, true, true);
        c.Open();
        TEngineDataHeader h = c.DataFile().Header();
        c.Close();
        return h;
    }
};

TEST_F(OptimizeTest, CopiesActiveRecordsInIndexOrderAndKeepsBackups) {
    const TTableImage before = ImageOf(*Db, Table);
    const std::string oldDat = ReadFile(Dat()), oldIdx = ReadFile(Idx()), oldBlb = ReadFile(Blb());
    Optimize("byqty"); // a secondary index in any letter case

    // Qty is (i * 3) % 7; equal keys follow their record IDs.
    EXPECT_EQ(PhysicalIDs(), (std::vector<int32_t>{5, 3, 10, 1, 8, 6, 2, 9}));
    const TEngineDataHeader h = HeaderOf();
    EXPECT_EQ(h.NextFreeRecord, 0);
    EXPECT_EQ(h.NextEndingRecord, 9);
    EXPECT_EQ(h.RecordCount, 8);
    EXPECT_EQ(h.LastRecordID, 10);
    EXPECT_EQ(h.LastAutoIncID, 10);
    // Every record with its ID, fields and BLOB, wherever it now lies.
    std::map<int32_t, TRecordImage> byID;
    for (const auto& [n, r] : before) {
        byID[r.ID] = r;
    }
    std::map<int32_t, TRecordImage> afterByID;
    for (const auto& [n, r] : ImageOf(*Db, Table)) {
        afterByID[r.ID] = r;
    }
    EXPECT_EQ(afterByID, byID);
    ExpectTableConsistent(*Db, Table);
    EXPECT_TRUE(Verify().Result);

    // The old files are the backups.
    EXPECT_EQ(ReadFile(Path("Parts.dbk")), oldDat);
    EXPECT_EQ(ReadFile(Path("Parts.ibk")), oldIdx);
    EXPECT_EQ(ReadFile(Path("Parts.bbk")), oldBlb);
    EXPECT_EQ(FilesIn(Dir), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb", "Parts.dbk",
                                                   "Parts.ibk", "Parts.bbk", "engine.lck"}));

    // Appending goes on with the next record ID and auto-increment value.
    auto t = OpenTable(Table);
    t->Append();
    t->FieldByName("Code").SetString("B01");
    t->Post();
    EXPECT_EQ(t->RecordID(), 11);
    EXPECT_EQ(t->FieldByName("PartNo").AsInteger(), 11);
}

TEST_F(OptimizeTest, PrimaryIndexByDefaultAndASecondRunReplacesTheBackups) {
    Optimize("ByQty");
    const std::string firstDat = ReadFile(Dat()), firstIdx = ReadFile(Idx()), firstBlb = ReadFile(Blb());
    Optimize("");
    EXPECT_EQ(PhysicalIDs(), (std::vector<int32_t>{1, 2, 3, 5, 6, 8, 9, 10}));
    EXPECT_EQ(ReadFile(Path("Parts.dbk")), firstDat);
    EXPECT_EQ(ReadFile(Path("Parts.ibk")), firstIdx);
    EXPECT_EQ(ReadFile(Path("Parts.bbk")), firstBlb);
    ExpectTableConsistent(*Db, Table);
}

// On a file system without hard links the old files' second names are copies: the switch, the
// backups and a second run come out the same, with or without backups.
TEST_F(OptimizeTest, WithoutHardLinksTheBackupsAreCopies) {
    struct TNoHardLinks {
        TNoHardLinks() { TRewriteTable::HardLinks = false; }
        ~TNoHardLinks() { TRewriteTable::HardLinks = true; }
    } noHardLinks;
    const std::string oldDat = ReadFile(Dat()), oldIdx = ReadFile(Idx()), oldBlb = ReadFile(Blb());
    Optimize("ByQty");
    EXPECT_EQ(PhysicalIDs(), (std::vector<int32_t>{5, 3, 10, 1, 8, 6, 2, 9}));
    EXPECT_EQ(ReadFile(Path("Parts.dbk")), oldDat);
    EXPECT_EQ(ReadFile(Path("Parts.ibk")), oldIdx);
    EXPECT_EQ(ReadFile(Path("Parts.bbk")), oldBlb);
    Optimize("", true);
    EXPECT_EQ(PhysicalIDs(), (std::vector<int32_t>{1, 2, 3, 5, 6, 8, 9, 10}));
    EXPECT_EQ(FilesIn(Dir), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb", "Parts.dbk",
                                                   "Parts.ibk", "Parts.bbk", "engine.lck"}));
    ExpectTableConsistent(*Db, Table);
    EXPECT_TRUE(Verify().Result);
}

TEST_F(OptimizeTest, SuppressedBackupsLeaveOnlyTheTable) {
    Optimize("ByCode", true);
    EXPECT_EQ(FilesIn(Dir), (std::set<std::string>{"Parts.dat", "Parts.idx", "Parts.blb", "engine.lck"}));
    EXPECT_EQ(PhysicalIDs(), (std::vector<int32_t>{1, 2, 3, 5, 6, 8, 9, 10}));
    ExpectTableConsistent(*Db, Table);
}

TEST_F(OptimizeTest, TableWithoutBlobsGetsNoBlobBackup) {
    {
        auto t = CreateTable({.Name = "Plain",
                              .Fields = {Field("Name", dtString, 20)},
                              .Indexes = {Index("ByName", {"Name"})}},
                             {{{"Name", std::string("pear")}},
                              {{"Name", std::string("apple")}},
                              {{"Name", std::string("fig")}},
                              {{"Name", std::string("date")}}});
        ASSERT_TRUE(t->FindKey({int64_t{3}}));
        t->Delete();
        t->Close();
    }
    TableComponent("plain")->OptimizeTable("byname", false); // the table's files are found in any letter case
    EXPECT_EQ(PhysicalIDs("Plain"), (std::vector<int32_t>{2, 4, 1}));
    std::set<std::string> files = FilesIn(Dir);
    EXPECT_EQ(files.count("Plain.blb") + files.count("Plain.bbk"), 0u);
    EXPECT_EQ(files.count("Plain.dbk") + files.count("Plain.ibk"), 2u);
    ExpectTableConsistent(*Db, "Plain");
}

TEST_F(OptimizeTest, InvalidIndexNameLeavesTheSourceUntouched) {
    const std::set<std::string> files = FilesIn(Dir);
    const std::string dat = ReadFile(Dat()), idx = ReadFile(Idx()), blb = ReadFile(Blb());
    try {
        Optimize("NoSuchIndex");
        FAIL() << "optimize with an unknown index";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ERR_INVALID_INDEX_NAME);
        EXPECT_EQ(e.ErrorMessage,
                  "Invalid secondary index name 'NoSuchIndex' specified for the table 'Parts'");
    }
    EXPECT_EQ(FilesIn(Dir), files);
    EXPECT_EQ(ReadFile(Dat()), dat);
    EXPECT_EQ(ReadFile(Idx()), idx);
    EXPECT_EQ(ReadFile(Blb()), blb);
    EXPECT_EQ(Db->OpenTableCount(), 0);
}

TEST_F(OptimizeTest, FailureWhileCopyingLeavesTheSourceUntouched) {
    const TTableGeometry g = GeometryOf(*Db, Table);
    const auto chain = BlobChainOf(*Db, Table, 5, "Notes");
    PatchValue<int32_t>(Blb(), g.BlockOffset(chain.at(1)) + 4, 0); // record 5's notes cannot be read
    const std::string dat = ReadFile(Dat()), idx = ReadFile(Idx()), blb = ReadFile(Blb());
    EXPECT_EQ(CodeOf([&] { Optimize(""); }), ERR_BLOB_BUFFERS_CORRUPT);
    EXPECT_EQ(ReadFile(Dat()), dat);
    EXPECT_EQ(ReadFile(Idx()), idx);
    EXPECT_EQ(ReadFile(Blb()), blb);
    EXPECT_FALSE(std::filesystem::exists(Path("Parts.dbk")));
    EXPECT_EQ(Db->OpenTableCount(), 0);
    auto t = OpenTable(Table);
    EXPECT_EQ(t->RecordCount(), 8);
}

// An index that does not lead to every record would leave records behind: the table stays as it is.
TEST_F(OptimizeTest, IndexThatMissesRecordsLeavesTheSourceUntouched) {
    const std::string dat = ReadFile(Dat()), blb = ReadFile(Blb());
    ::unlink(Idx().c_str()); // replaced by an empty index file when the table is opened
    EXPECT_EQ(CodeOf([&] { Optimize(""); }), ERR_INDEX_BUFFERS_CORRUPT);
    EXPECT_EQ(ReadFile(Dat()), dat);
    EXPECT_EQ(ReadFile(Blb()), blb);
    EXPECT_FALSE(std::filesystem::exists(Path("Parts.dbk")));
    // Once repaired, the table optimizes with every record.
    EXPECT_FALSE(Repair().Result);
    Optimize("");
    EXPECT_EQ(PhysicalIDs(), (std::vector<int32_t>{1, 2, 3, 5, 6, 8, 9, 10}));
}

TEST_F(OptimizeTest, ProgressAndResult) {
    Optimize("");
    EXPECT_EQ(Progress, (std::vector<int>{12, 25, 37, 50, 62, 75, 87, 100}));
    Progress.clear();
    Session.ProgressSteps = 4;
    Optimize("");
    EXPECT_EQ(Progress, (std::vector<int>{25, 50, 75, 100}));

    TEngineCursor c(*Db, Table, true, false);
    EXPECT_EQ(c.OptimizeTable("", true, false), 9); // records copied plus one
}

TEST_F(OptimizeTest, Preconditions) {
    TEngineCursor open(*Db, Table, true, false);
    open.Open();
    EXPECT_EQ(CodeOf([&] { open.OptimizeTable("", false, false); }), ERR_TABLE_IN_USE);
    open.Close();
    TEngineCursor shared(*Db, Table, false, false);
    EXPECT_EQ(CodeOf([&] { shared.OptimizeTable("", false, false); }), ERR_MUST_BE_EXCLUSIVE);
    TEngineCursor readOnly(*Db, Table, true, true);
    EXPECT_EQ(CodeOf([&] { readOnly.OptimizeTable("", false, false); }), ERR_ACCESS_DENIED);
    auto holder = OpenTable(Table, false);
    EXPECT_EQ(CodeOf([&] { Optimize(""); }), ERR_ACCESS_DENIED);
}

TEST_F(OptimizeTest, EncryptedTableWithCompressedBlobs) {
    CreateEncryptedCustomer();
    const std::string photo(3000, 'x');
    {
        auto t = OpenTable("Customer");
        for (const char* name : {"Zed", "Amy", "Kim"}) {
            t->Append();
            t->FieldByName("Name").SetString(name);
            t->FieldByName("Photo").SetBlob(photo + name);
            t->FieldByName("Notes").SetString(std::string("notes of ") + name);
            t->Post();
        }
        t->Close();
    }
    Optimize("ByName", false, "Customer");
    EXPECT_EQ(PhysicalIDs("Customer"), (std::vector<int32_t>{2, 3, 1}));
    ExpectTableConsistent(*Db, "Customer");
    auto c = OpenTable("Customer", true, "ByName");
    c->First();
    EXPECT_EQ(c->FieldByName("Photo").AsBlob(), photo + "Amy");
    EXPECT_EQ(c->FieldByName("Notes").AsString(), "notes of Amy");
}

TEST_F(OptimizeTest, TableLargeEnoughForSeveralThreadsCopiesAndVerifiesEveryRecord) {
    // Enough records for the checksum and encryption loops of optimize, and the checksum comparison of
    // verify, to run on every thread they may use.
    CreateEncryptedCustomer();
    const int32_t count = ParallelForMinShare * ParallelForMaxThreads + 7;
    {
        auto t = OpenTable("Customer");
        for (int32_t i = count; i >= 1; --i) { // names descending: ByName reverses the physical order
            t->Append();
            t->FieldByName("Name").SetString("N" + std::to_string(100000 + i));
            t->Post();
        }
        t->Close();
    }
    Optimize("ByName", true, "Customer");
    std::vector<int32_t> expected;
    for (int32_t id = count; id >= 1; --id) {
        expected.push_back(id);
    }
    EXPECT_EQ(PhysicalIDs("Customer"), expected);
    ExpectTableConsistent(*Db, "Customer");
    TEngineCursor c(*Db, "Customer", true, false);
    EXPECT_TRUE(c.RepairTable({.VerifyOnly = true}));
}

// The copied BLOBs go in bulk (whole runs of blocks read and written at once, converted on the worker
// threads): the new BLOB file must be byte for byte what writing each value alone into a new file
// makes. Values of every size (empty, within a block, exactly one and two blocks' data of 46 bytes,
// one byte more, many blocks), compressed and not, plain and encrypted; rewritten values and deleted
// records leave the source's chains out of file order, and the copy goes in name order.
TEST_F(OptimizeTest, NewBlobFileIsWhatWritingEachValueAloneMakes) {
    for (const std::string password : {"", "pw"}) {
        const std::string table = password.empty() ? "Plain" : "Sealed";
        SCOPED_TRACE(table);
        TTableDefinition spec = CustomerDefinition(table);
        if (!password.empty()) {
            Session.AddPassword(password);
            spec.Password = password;
        }
        Db->CreateTable(spec);
        std::mt19937 random(7);
        // Block edges (46 bytes a block), and values large enough that the copy writes its laid-out
        // blocks out in the middle of the batch and lays out the next ones in the same buffer.
        const size_t sizes[] = {0, 1, 45, 46, 47, 91, 92, 93, 500, 3000, 150000};
        auto valueOf = [&] {
            std::string v(sizes[random() % std::size(sizes)], ' ');
            for (char& c : v) {
                c = "abcab xyz"[random() % 9];
            }
            return v;
        };
        using TValues = std::map<std::string, std::pair<std::string, std::string>>;
        auto valuesOf = [&] {
            TValues values;
            auto t = OpenTable(table);
            for (t->First(); !t->Eof(); t->Next()) {
                values[t->FieldByName("Name").AsString()] = {t->FieldByName("Notes").AsBlob(),
                                                             t->FieldByName("Photo").AsBlob()};
            }
            return values;
        };
        {
            auto t = OpenTable(table);
            for (int i = 0; i < 300; ++i) {
                t->Append();
                t->FieldByName("Name").SetString("N" + std::to_string(random() % 100000) + "_" +
                                                 std::to_string(i));
                // Every 25th a memo of a megabyte (stored as it is): the batch's values then go past
                // what is read ahead of its copy, and past one group of reads.
                t->FieldByName("Notes").SetBlob(i % 25 == 0 ? std::string(size_t{1} << 20, 'm') : valueOf());
                t->FieldByName("Photo").SetBlob(valueOf());
                t->Post();
            }
            t->First();
            for (int i = 0; !t->Eof(); ++i) {
                if (i % 7 == 3) {
                    t->Delete();
                    continue;
                }
                if (i % 5 == 1) {
                    t->Edit();
                    t->FieldByName("Photo").SetBlob(valueOf());
                    t->FieldByName("Notes").SetBlob(valueOf());
                    t->Post();
                }
                t->Next();
            }
            t->Close();
        }
        const TValues before = valuesOf();
        Optimize("ByName", true, table);
        EXPECT_EQ(valuesOf(), before);
        ExpectTableConsistent(*Db, table);

        TEngineCursor c(*Db, table, true, true);
        c.Open();
        TEngineDataFile& data = c.DataFile();
        TEngineBlobFile& blob = *c.BlobFile();
        TEngineBlobFile alone(Session.Engine().Settings());
        alone.CreateFile(Path("alone.blb"), table, blob.BlockSize(), data.TableCipher(), TFileLockMode::None,
                         true);
        std::vector<uint8_t> rec(data.RecordLength());
        for (int32_t n = 1; n <= data.PhysicalRecordCount(); ++n) {
            data.GetRecord(n, rec.data());
            for (const auto& f : data.FieldDefinitions()) {
                if (!f.IsBlob()) {
                    continue;
                }
                const TBlobReference ref = GetFieldBlobRef(f, rec.data());
                const std::vector<uint8_t> value = blob.ReadFieldBlob(f, rec.data());
                if (value.empty()) {
                    EXPECT_EQ(ref.FirstBlock, 0) << "record " << n;
                    continue;
                }
                const TBlobReference written = alone.WriteBlob(TBlobReference{}, ref.Signature, value.data(),
                                                               value.size(), f.Compression);
                EXPECT_EQ(written.FirstBlock, ref.FirstBlock) << "record " << n;
            }
        }
        EXPECT_EQ(alone.Header().NextEndingBlock, blob.Header().NextEndingBlock);
        alone.CloseFile();
        c.Close();
        const std::string made = ReadFile(Path(table + ".blb")), expected = ReadFile(Path("alone.blb"));
        ASSERT_EQ(made.size(), expected.size());
        EXPECT_GT(made.size(), BlobHeaderSize + 1000 * 64u);
        EXPECT_TRUE(made.compare(BlobHeaderSize, std::string::npos, expected, BlobHeaderSize,
                                 std::string::npos) == 0);
    }
}

} // namespace crvnt::test
