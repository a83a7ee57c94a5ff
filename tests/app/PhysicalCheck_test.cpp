// The physical integrity stage on its own: where the blank zips are looked for, the replacement of
// one index file from a zip (only the table's own file is ever written), the backup clean-up, the
// filtering of the engine's messages, and the stage over a small real Jobs database in the three
// modes, with a damaged table, a stop request, reconstruction and the lock table released around its
// own table only.

#include "app/core/BlankIndexCheck.h"
#include "app/core/BlankZip.h"
#include "app/core/DeferredFileRelease.h"
#include "app/core/PhysicalCheck.h"
#include "data/JobsSchema.h"
#include "demo/BlankDatabases.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include "AppTestSupport.h"
#include "engine/table/EngineSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <zip.h>

namespace crvnt {
namespace {

using apptest::FileNames;
using apptest::ReadFile;
using apptest::TLine;
using apptest::TTempFolder;

using TLines = std::vector<TLine>;

// A backup file the clean-up deletes: a three-letter extension ending in K, except the lock file.
bool MatchesBackup(const std::string& name) {
    return MatchesFileMask(name, "*.??K") && name != "engine.lck";
}

// A check context that records lines, step calls and lock releases. When LockTable is set it behaves
// like the run's lock table of the Jobs database: closed for "Jobs" only, and opened again after it.
class TRecordingContext : public TCheckContext {
public:
    TLines Lines;
    std::vector<std::string> Steps;
    std::vector<std::string> LockEvents;
    TEngineTable* LockTable = nullptr;
    std::function<void(const TLine&)> OnLine;
    std::vector<TTableReport> Reports;

    void AddLogLine(int level, int kind, const std::string& text) override {
        Lines.push_back({level, kind, text});
        if (OnLine)
            OnLine(Lines.back());
    }
    void StepProgressStart(const std::string& text, int count) override {
        Steps.push_back("start '" + text + "' " + std::to_string(count));
    }
    void StepProgressStep() override { Steps.push_back("step"); }
    void StepProgressFinish() override { Steps.push_back("finish"); }
    void StepProgressSet(const std::string& text, int position) override {
        Steps.push_back("set '" + text + "' " + std::to_string(position));
    }
    void ProgressStep() override {}
    void ReportTable(const TTableReport& report) override { Reports.push_back(report); }
    void ReleaseLockTable(const std::string& tableName) override {
        LockEvents.push_back("release " + tableName);
        if (LockTable && tableName == LockTable->TableName && LockTable->Active())
            LockTable->Close();
    }
    void ReacquireLockTable(const std::string& tableName) override {
        LockEvents.push_back("reacquire " + tableName);
        if (LockTable && tableName == LockTable->TableName && !LockTable->Active())
            LockTable->Open();
    }

    std::vector<std::string> Texts(int kind) const {
        std::vector<std::string> texts;
        for (const TLine& line : Lines)
            if (line.Kind == kind)
                texts.push_back(line.Text);
        return texts;
    }
};

// A zip written with libzip: members given as stored name and contents (stored uncompressed, so a
// test can find and damage the bytes).
void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, contents] : members) {
        // libzip frees the buffer it is handed only when the buffer is not empty
        char* copy = nullptr;
        if (!contents.empty()) {
            copy = static_cast<char*>(malloc(contents.size()));
            memcpy(copy, contents.data(), contents.size());
        }
        zip_source_t* source = zip_source_buffer(zip, copy, contents.size(), 1);
        ASSERT_NE(source, nullptr);
        zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    ASSERT_EQ(zip_close(zip), 0);
}

// ---------------------------------------------------------------------------------------------------
// Blank zip paths

struct TZipPathCase {
    const char* Name;
    TCheckDatabase Database;
    TInstallationKind Kind;
    const char* DBPath;
    const char* Expected;
};

void PrintTo(const TZipPathCase& c, std::ostream* out) {
    *out << c.Name << ": " << c.DBPath << " -> " << c.Expected;
}

class BlankZipPath : public ::testing::TestWithParam<TZipPathCase> {};

TEST_P(BlankZipPath, FollowsTheNetworkAndInstallationKindRules) {
    const TZipPathCase& c = GetParam();
    EXPECT_EQ(GetBlankZipPath(c.Database, c.DBPath, c.Kind, "/var/lib/Corvanta/Corvanta SGL/dbzips/"),
              c.Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlankZipPath,
    ::testing::Values(
        TZipPathCase{"SingleUser", cdJobs, ikSingleUser, "/home/a/Jobs/",
                     "/var/lib/Corvanta/Corvanta SGL/dbzips/BlankJobs.zip"},
        TZipPathCase{"NetworkClient", cdLibrary, ikNetworkClient, "/mnt/x/Library/",
                     "/var/lib/Corvanta/Corvanta SGL/dbzips/BlankLibrary.zip"},
        // The server's zips lie beside its database folders; the path is not normalised.
        TZipPathCase{"DatabaseServer", cdJobs, ikDatabaseServer, "/srv/crvnt/Jobs/",
                     "/srv/crvnt/Jobs/../DBZips/BlankJobs.zip"},
        // A database on a share: the parent of the database folder, normalised, whatever the kind.
        TZipPathCase{"Share", cdJobs, ikSingleUser, "//fs1/estimates/Jobs/",
                     "//fs1/estimates/DBZips/BlankJobs.zip"},
        TZipPathCase{"ShareOnServer", cdLibrary, ikDatabaseServer, "//fs1/estimates/corv/Library/",
                     "//fs1/estimates/corv/DBZips/BlankLibrary.zip"},
        TZipPathCase{"ShareWithDots", cdJobs, ikNetworkClient, "//fs1/est/a/./b/../Jobs/",
                     "//fs1/est/a/DBZips/BlankJobs.zip"},
        // The share itself is the root: ".." cannot climb above it.
        TZipPathCase{"ShareRoot", cdJobs, ikSingleUser, "//fs1/est/", "//fs1/est/DBZips/BlankJobs.zip"},
        TZipPathCase{"ExtendedUnc", cdJobs, ikSingleUser, "//?/UNC/fs1/est/Jobs/",
                     "//?/UNC/fs1/est/DBZips/BlankJobs.zip"},
        // Wildcards are tolerated in a network path.
        TZipPathCase{"ShareWithWildcard", cdJobs, ikSingleUser, "//fs1/e*t/Jobs/",
                     "//fs1/e*t/DBZips/BlankJobs.zip"},
        // Not network paths: three slashes, or a server without a share.
        TZipPathCase{"ThreeSlashes", cdJobs, ikSingleUser, "///fs1/est/Jobs/",
                     "/var/lib/Corvanta/Corvanta SGL/dbzips/BlankJobs.zip"},
        TZipPathCase{"ServerOnly", cdJobs, ikDatabaseServer, "//fs1/", "//fs1/../DBZips/BlankJobs.zip"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BlankZipPath, NetworkPathsNeedServerAndShare) {
    EXPECT_TRUE(IsNetworkPath("//a/b"));
    EXPECT_TRUE(IsNetworkPath("//a/b/c/"));
    EXPECT_TRUE(IsNetworkPath("//?/UNC/a/b/"));
    EXPECT_FALSE(IsNetworkPath("//a"));
    EXPECT_FALSE(IsNetworkPath("//a/"));
    EXPECT_FALSE(IsNetworkPath("///a/b"));
    EXPECT_FALSE(IsNetworkPath("/a/b"));
    EXPECT_FALSE(IsNetworkPath(std::string("//a/b\0c", 7)));
}

// ---------------------------------------------------------------------------------------------------
// Index replacement

class ReplaceIndex : public ::testing::Test {
protected:
    TTempFolder Dir;
    std::string DBPath = Dir / "db/Jobs/";
    std::string Zip = Dir / "db/BlankJobs.zip";
    TUnZip UnZip;

    void SetUp() override { std::filesystem::create_directories(DBPath); }
};

TEST_F(ReplaceIndex, ReplacesTheExistingFileWhateverItsLetterCase) {
    Dir.Write("db/Jobs/items.IDX", "old index");
    WriteZip(Zip, {{"Jobs.IDX", "blank jobs"}, {"ITEMS.idx", "blank items"}});
    ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items");
    EXPECT_EQ(ReadFile(DBPath + "items.IDX"), "blank items");
    EXPECT_EQ(FileNames(DBPath), (std::vector<std::string>{"items.IDX"}));
}

TEST_F(ReplaceIndex, CreatesTheIndexFileWhenThereIsNone) {
    WriteZip(Zip, {{"Items.IDX", "blank items"}});
    ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items");
    EXPECT_EQ(FileNames(DBPath), (std::vector<std::string>{"Items.idx"}));
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), "blank items");
}

TEST_F(ReplaceIndex, NeverWritesOutsideTheDatabaseFolderWhateverTheStoredPath) {
    Dir.Write("db/Jobs/Items.idx", "old index");
    Dir.Write("db/Items.IDX", "outside");
    WriteZip(Zip, {{"../../Items.IDX", "from a climbing path"}, {"sub/dir/Jobs.IDX", "nested"}});
    ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items");
    ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Jobs");
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), "from a climbing path");
    EXPECT_EQ(ReadFile(DBPath + "Jobs.idx"), "nested");
    EXPECT_EQ(ReadFile(Dir / "db/Items.IDX"), "outside");
    EXPECT_EQ(FileNames(DBPath), (std::vector<std::string>{"Items.idx", "Jobs.idx"}));
    EXPECT_EQ(FileNames(Dir / "db"), (std::vector<std::string>{"BlankJobs.zip", "Items.IDX", "Jobs"}));
}

TEST_F(ReplaceIndex, MissingMemberNamesTheMemberAndTheZip) {
    Dir.Write("db/Jobs/Items.idx", "old index");
    WriteZip(Zip, {{"Jobs.IDX", "blank"}, {"Items.IDX/", ""}, {"Items.IDX.bak", "x"}});
    try {
        ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Index file Items.IDX is not present in blank DB ZIP <" + Zip + ">");
    }
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), "old index");
}

TEST_F(ReplaceIndex, UnreadableZipIsAnUnzipError) {
    Dir.Write("db/Jobs/Items.idx", "old index");
    Dir.Write("db/BlankJobs.zip", "this is not a zip archive at all");
    try {
        ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Error unzipping index Items.IDX - Cannot open ZIP file <" + Zip + ">: ", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), "old index");
}

TEST_F(ReplaceIndex, DamagedMemberLeavesTheOldFileInPlace) {
    Dir.Write("db/Jobs/Items.idx", "old index");
    chmod((DBPath + "Items.idx").c_str(), 0664);
    const std::string contents(5000, 'B');
    WriteZip(Zip, {{"Items.IDX", contents}});
    // Damage one stored byte: the member's CRC no longer matches.
    std::string bytes = ReadFile(Zip);
    size_t at = bytes.find(contents.substr(0, 100));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 2500] = 'X';
    std::ofstream(Zip, std::ios::binary | std::ios::trunc) << bytes;

    try {
        ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Error unzipping index Items.IDX - ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), "old index");
    // No temporary file is left behind.
    EXPECT_EQ(FileNames(DBPath), (std::vector<std::string>{"Items.idx"}));

    // An intact member replaces the file and keeps its permissions.
    WriteZip(Zip, {{"Items.IDX", contents}});
    ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items");
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), contents);
    struct stat st {};
    ASSERT_EQ(stat((DBPath + "Items.idx").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

// A member is taken only when it can be a blank index file of the table: not larger than one, a valid
// index file of the table, with the index definitions the table must have. Otherwise the table's own
// index file stays byte for byte as it was and the message says why.
TEST_F(ReplaceIndex, OnlyAValidBlankIndexFileOfTheTableReplacesIt) {
    CreateBlankDatabase(dkJobs, skCurrent, DBPath);
    const std::string blank = Dir / "blank/";
    CreateBlankDatabase(dkJobs, skCurrent, blank);
    const TTableDefinition items = JobsSchema::Items();
    // The table's own index file, told apart from the blank one by its update stamp.
    test::PatchValue<int32_t>(DBPath + "Items.idx", 0, 0x7F7F7F7F);
    const std::string old = ReadFile(DBPath + "Items.idx");
    const uint64_t maxSize = 25088 + BlankIndexMaxPages * items.IndexPageSize;
    const std::string notUsed = "Index file Items.IDX in blank DB ZIP <" + Zip + "> is not used: ";
    const struct {
        const char* Name;
        std::string Member;
        std::string Reason; // the start of the reason
    } cases[] = {
        {"larger than a blank index file of the table", std::string(maxSize + 1, '\0'),
         "it holds " + std::to_string(maxSize + 1) +
             " bytes, more than a blank index file of table Items can (" + std::to_string(maxSize) +
             " bytes)"},
        {"not an index file", std::string(30000, 'x'),
         "it is not a valid index file of table Items (Engine Error # "},
        {"the blank index file of another table", ReadFile(blank + "Jobs.idx"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteZip(Zip, {{"Items.IDX", c.Member}});
        try {
            ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items", &items);
            ADD_FAILURE() << "taken";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(notUsed + c.Reason, 0), 0u) << e.what();
        }
        EXPECT_EQ(ReadFile(DBPath + "Items.idx"), old);
        EXPECT_EQ(FileNames(DBPath), FileNames(blank)); // no file left behind
    }

    // Without the table's definition the member is still held to the largest blank index file.
    WriteZip(Zip, {{"Items.IDX", std::string(BlankIndexMaxSize + 1, '\0')}});
    EXPECT_THROW(ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items"), std::runtime_error);
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), old);

    // The table's own blank index file is taken.
    WriteZip(Zip, {{"Items.IDX", ReadFile(blank + "Items.idx")}});
    ReplaceIndexFileWithBlank(UnZip, Zip, DBPath, "Items", &items);
    EXPECT_EQ(ReadFile(DBPath + "Items.idx"), ReadFile(blank + "Items.idx"));
}

TEST(BlankIndexDefinitions, EveryDifferenceIsNamed) {
    const TTableDefinition want = JobsSchema::Items();
    ASSERT_FALSE(want.Indexes.empty());
    const std::string first = want.Indexes[0].Name;
    const struct {
        const char* Name;
        std::function<void(TTableDefinition&)> Change;
        std::string Difference; // empty: none
    } cases[] = {
        {"the same", [](TTableDefinition&) {}, ""},
        {"names in another letter case",
         [](TTableDefinition& t) {
             for (auto& ix : t.Indexes)
                 ix.Name = UpperEngineText(ix.Name);
         },
         ""},
        {"an index missing", [](TTableDefinition& t) { t.Indexes.erase(t.Indexes.begin()); },
         "it has no index " + first},
        {"an index more",
         [](TTableDefinition& t) {
             t.Indexes.push_back(t.Indexes[0]);
             t.Indexes.back().Name = "Extra";
         },
         "it has an index Extra that the table does not have"},
        {"other key fields", [](TTableDefinition& t) { t.Indexes[0].Fields = {"RecordID"}; },
         "its index " + first + " has the key fields RecordID instead of "},
        {"another direction",
         [](TTableDefinition& t) { t.Indexes[0].Descending.assign(t.Indexes[0].Fields.size(), true); },
         "its index " + first + " has other key directions"},
        {"another uniqueness", [](TTableDefinition& t) { t.Indexes[0].Unique = !t.Indexes[0].Unique; },
         "its index " + first + " is "},
        {"another letter case rule",
         [](TTableDefinition& t) { t.Indexes[0].CaseInsensitive = !t.Indexes[0].CaseInsensitive; },
         "its index " + first + " "},
        {"another compression", [](TTableDefinition& t) { t.Indexes[0].Compression ^= 3; },
         "its index " + first + " has key compression "},
        {"another primary key",
         [](TTableDefinition& t) {
             t.Primary.Fields = {"RecordID"};
             t.Primary.Descending.clear();
         },
         "its primary index has the key fields RecordID instead of "},
        {"other full-text fields", [](TTableDefinition& t) { t.TextIndexFields.push_back("Extra"); },
         "its full-text fields are "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTableDefinition found = want;
        c.Change(found);
        const std::string difference = IndexDefinitionsDifference(want, found);
        if (c.Difference.empty())
            EXPECT_EQ(difference, "");
        else
            EXPECT_EQ(difference.rfind(c.Difference, 0), 0u) << difference;
    }
}

// ---------------------------------------------------------------------------------------------------
// Backup clean-up

// The descriptors this process has open.
size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

TEST(DeleteBackupFiles, DeletesThreeLetterKExtensionsButNotTheLockFile) {
    TTempFolder dir;
    for (const char* name : {"Jobs.dbk", "Items.IBK", "Items.bbk", "notes.xyk", "engine.lck", "Jobs.dat",
                             "a.dk", "b.abck", "c.dbk.old"})
        dir.Write(std::string("db/") + name, "x");
    std::filesystem::create_directories(dir / "db/sub.dbk");
    const size_t openBefore = OpenDescriptors();
    TRecordingContext context;
    DeleteBackupFiles(context, dir / "db/");
    EXPECT_EQ(FileNames(dir / "db"),
              (std::vector<std::string>{"Jobs.dat", "a.dk", "b.abck", "c.dbk.old", "engine.lck", "sub.dbk"}));
    EXPECT_EQ(context.Steps,
              (std::vector<std::string>{"start '' 4", "step", "step", "step", "step", "finish"}));
    // The deleted files' last descriptors are closed in the background, every one of them.
    TDeferredFileRelease::Process().Flush();
    EXPECT_EQ(OpenDescriptors(), openBefore);
}

TEST(DeleteBackupFiles, NothingToDeleteShowsNoStep) {
    TTempFolder dir;
    dir.Write("db/Jobs.dat", "x");
    TRecordingContext context;
    DeleteBackupFiles(context, dir / "db");
    EXPECT_EQ(context.Steps, (std::vector<std::string>{"start '' 0", "finish"}));
    EXPECT_EQ(FileNames(dir / "db"), (std::vector<std::string>{"Jobs.dat"}));
}

// ---------------------------------------------------------------------------------------------------
// Engine messages

TEST(PhysicalCheckMessages, OnlyTheStartAndCompletionNoticesAreDropped) {
    TRecordingContext context;
    context.FCurrentLevel = 2;
    TPhysicalCheck check(context);
    check.tbl2VerifyRepairLog("Verification of table <A> started");
    check.tbl2VerifyRepairLog("Verification of table <A> completed");
    EXPECT_TRUE(context.Lines.empty());
}

TEST(PhysicalCheckMessages, FindingsGoOneLevelDeeperAsErrors) {
    TRecordingContext context;
    context.FCurrentLevel = 2;
    TPhysicalCheck check(context);
    check.tbl2VerifyRepairLog("Verification of table <B> started");
    check.tbl2VerifyRepairLog("Record ID 0 for physical record # 3 is invalid");
    check.tbl2VerifyRepairLog("Invalid total record count of 7");
    check.tbl2VerifyRepairLog("Verification of table <B> completed");
    EXPECT_EQ(context.Lines, (TLines{{3, lkError, "Record ID 0 for physical record # 3 is invalid"},
                                     {3, lkError, "Invalid total record count of 7"}}));
}

TEST(PhysicalCheckMessages, ProgressDrivesTheStepDisplay) {
    TRecordingContext context;
    TPhysicalCheck check(context);
    check.tbl2VerifyRepairProgress("Verifying headers", 40);
    check.tbl2OptimizeProgress(150);
    EXPECT_EQ(context.Steps, (std::vector<std::string>{"set 'Verifying headers' 40", "set '' 100"}));
}

// ---------------------------------------------------------------------------------------------------
// The stage over a small Jobs database

class PhysicalStage : public ::testing::Test {
protected:
    TTempFolder Dir;
    std::string DBPath = Dir / "Jobs/";
    std::string ZipFolder = Dir / "dbzips/";
    TRecordingContext Context;
    TEngineTable Scratch;
    TEngineTable LockTable;
    std::unique_ptr<TPhysicalCheck> Check;
    const std::string DatabaseName = "PhysicalStageJobs";

    void SetUp() override {
        std::filesystem::create_directories(DBPath);
        std::filesystem::create_directories(ZipFolder);
        TEngineDatabase& db = TTableEngine::Instance().DefaultSession().AddDatabase(DatabaseName, DBPath);
        for (const TTableDefinition& spec : JobsSchema::Tables())
            db.CreateTable(spec);
        TEngineTable statuses;
        statuses.DatabaseName = DatabaseName;
        statuses.TableName = "JobStatusValues";
        statuses.Open();
        for (int i = 1; i <= 3; ++i) {
            statuses.Append();
            statuses.FieldByName("Name").SetString("Status " + std::to_string(i));
            statuses.FieldByName("DisplayOrder").SetInteger(i);
            statuses.Post();
        }
        statuses.Close();

        Scratch.DatabaseName = DatabaseName;
        Scratch.Exclusive = true;
        LockTable.DatabaseName = DatabaseName;
        LockTable.TableName = "Jobs";
        LockTable.Exclusive = true;
        LockTable.Open();
        Context.tbl2 = &Scratch;
        Context.LockTable = &LockTable;
        Context.FCurrentLevel = 1;
        Check = std::make_unique<TPhysicalCheck>(Context);
        Check->BlankZipPath = [this](TCheckDatabase database, const std::string& dbPath) {
            return GetBlankZipPath(database, dbPath, ikSingleUser, ZipFolder);
        };
    }
    void TearDown() override {
        LockTable.Close();
        Scratch.Close();
    }

    void Mode(TWhatToDo whatToDo, bool reconstruct = false) {
        Context.WhatToDo = whatToDo;
        Context.FRepairing = whatToDo == wdRepairNOptimize;
        Context.ReconstructIndexes = reconstruct;
    }
    bool Run() { return Check->PerformPhysicalDBCheck(cdJobs, DBPath, JobsSchema::PhysicalCheckTables()); }

    // Damages the checksum of JobStatusValues' first record.
    // A check-only run after a repair: no error, and JobStatusValues opens on DisplayOrderIX with its
    // three records. Returns the name of the first in display order.
    std::string ExpectStatusesCleanAndWhole() {
        Context.Lines.clear();
        Context.OnLine = nullptr;
        Context.FStopChecking = false;
        Mode(wdCheckOnly);
        EXPECT_TRUE(Run());
        EXPECT_EQ(Context.Texts(lkError), std::vector<std::string>{});
        TEngineTable statuses;
        statuses.DatabaseName = DatabaseName;
        statuses.TableName = "JobStatusValues";
        statuses.SetIndexName("DisplayOrderIX");
        statuses.Open();
        EXPECT_EQ(statuses.RecordCount(), 3);
        statuses.First();
        return statuses.Eof() ? std::string() : statuses.FieldByName("Name").AsString();
    }

    void DamageStatusRecord() {
        const std::string path = DBPath + "JobStatusValues.dat";
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        uint8_t count[2] = {};
        file.seekg(47);
        file.read(reinterpret_cast<char*>(count), 2);
        const size_t headerSize = 512 + 768 * (count[0] | (count[1] << 8));
        file.seekp(static_cast<std::streamoff>(headerSize + 9));
        file.put('\x5A');
    }

    // Renames the third status to "STATUS 1" behind the index's back: the primary index on Name
    // (without regard to case) then holds two equal keys, and a repair's rebuild removes record 3.
    void DuplicateStatusName() {
        TEngineCursor c(*TTableEngine::Instance().DefaultSession().FindDatabase(DatabaseName),
                        "JobStatusValues", true, false);
        c.Open(TCursorOpenMode::Repairing);
        std::vector<uint8_t> rec(c.DataFile().RecordLength());
        c.DataFile().GetRecord(3, rec.data());
        SetFieldString(c.Fields()[static_cast<size_t>(c.FieldIndex("Name"))], rec.data(), "STATUS 1");
        c.DataFile().PutRecord(3, rec.data());
        c.Close();
    }

    const TTableReport* Report(const std::string& table) const {
        for (const TTableReport& report : Context.Reports)
            if (report.Name == table)
                return &report;
        return nullptr;
    }

    static std::vector<std::string> TableLines(const char* format) {
        std::vector<std::string> lines;
        for (const TTableInfoRec& entry : JobsSchema::PhysicalCheckTables()) {
            std::string line = format;
            line.replace(line.find("%s"), 2, entry.TableName);
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(PhysicalStage, CheckOnlyVerifiesEveryTableAndDeletesNothing) {
    Mode(wdCheckOnly);
    Dir.Write("Jobs/Jobs.dbk", "backup");
    EXPECT_TRUE(Run());
    TLines expected{{1, lkHeading, "Physical Data Integrity Check"}};
    for (const std::string& text : TableLines("Verifying table <%s>"))
        expected.push_back({2, lkPlain, text});
    EXPECT_EQ(Context.Lines, expected);
    EXPECT_EQ(Context.FCurrentLevel, 1);
    EXPECT_TRUE(std::filesystem::exists(DBPath + "Jobs.dbk"));
    // The lock table is given up for the "Jobs" table only, and held again afterwards.
    EXPECT_EQ(Context.LockEvents.front(), "release Jobs");
    EXPECT_EQ(Context.LockEvents[1], "reacquire Jobs");
    EXPECT_TRUE(LockTable.Active());
    // Each table's step display runs from start (range 100) to finish.
    EXPECT_EQ(Context.Steps.front(), "start '' 100");
    EXPECT_EQ(std::count(Context.Steps.begin(), Context.Steps.end(), "start '' 100"), 12);
    EXPECT_EQ(std::count(Context.Steps.begin(), Context.Steps.end(), "finish"), 12);
}

TEST_F(PhysicalStage, HeldLockTableWouldBlockTheEngine) {
    // The release matters: without it the engine cannot have the Jobs table.
    Context.LockTable = nullptr;
    Mode(wdCheckOnly);
    EXPECT_FALSE(Run());
    ASSERT_GE(Context.Lines.size(), 3u);
    EXPECT_EQ(Context.Lines[1], (TLine{2, lkPlain, "Verifying table <Jobs>"}));
    EXPECT_EQ(Context.Lines[2].Level, 3);
    EXPECT_EQ(Context.Lines[2].Kind, lkException);
    EXPECT_NE(Context.Lines[2].Text.find("11013"), std::string::npos) << Context.Lines[2].Text;
    EXPECT_EQ(Context.Lines[3], (TLine{2, lkPlain, "Verifying table <Items>"}));
}

TEST_F(PhysicalStage, CheckAndOptimizeSkipsOnlyTheFailedTable) {
    Mode(wdCheckNOptimize);
    DamageStatusRecord();
    Dir.Write("Jobs/Old.ibk", "backup");
    EXPECT_FALSE(Run());
    std::vector<std::string> plain = Context.Texts(lkPlain);
    std::vector<std::string> expected;
    for (const TTableInfoRec& entry : JobsSchema::PhysicalCheckTables()) {
        expected.push_back("Verifying table <" + entry.TableName + ">");
        if (entry.TableName != "JobStatusValues")
            expected.push_back("Optimizing table <" + entry.TableName + ">");
    }
    expected.push_back("Cleaning up");
    EXPECT_EQ(plain, expected);
    // The finding, between the engine's start and completion notices, one level deeper.
    std::vector<std::string> errors = Context.Texts(lkError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Checksum for physical record # 1"), std::string::npos) << errors[0];
    auto finding = std::find_if(Context.Lines.begin(), Context.Lines.end(),
                                [](const TLine& l) { return l.Kind == lkError; });
    EXPECT_EQ(finding->Level, 3);
    EXPECT_EQ(*(finding - 1), (TLine{2, lkPlain, "Verifying table <JobStatusValues>"}));
    // Optimizing left backups; the clean-up removed them and the planted one.
    for (const std::string& name : FileNames(DBPath))
        EXPECT_FALSE(MatchesBackup(name)) << name;
}

TEST_F(PhysicalStage, RepairFixesTheTableAndPasses) {
    Mode(wdRepairNOptimize);
    DamageStatusRecord();
    EXPECT_TRUE(Run());
    EXPECT_EQ(Context.Texts(lkException), std::vector<std::string>{});
    std::vector<std::string> plain = Context.Texts(lkPlain);
    EXPECT_EQ(plain.front(), "Repairing table <Jobs>");
    EXPECT_EQ(plain[1], "Optimizing table <Jobs>");
    EXPECT_EQ(plain.back(), "Cleaning up");
    EXPECT_EQ(plain.size(), 12u * 2 + 1);
    std::vector<std::string> errors = Context.Texts(lkError);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("error fixed"), std::string::npos) << errors[0];

    // Verified again: clean, and the three records are still there.
    ExpectStatusesCleanAndWhole();
}

TEST_F(PhysicalStage, StopDuringTheThirdTableSkipsItsOptimizeButCleansUp) {
    Mode(wdCheckNOptimize);
    Context.OnLine = [this](const TLine& line) {
        if (line.Text == "Verifying table <Material>")
            Context.FStopChecking = true;
    };
    EXPECT_TRUE(Run());
    EXPECT_EQ(Context.Texts(lkPlain),
              (std::vector<std::string>{"Verifying table <Jobs>", "Optimizing table <Jobs>",
                                        "Verifying table <Items>", "Optimizing table <Items>",
                                        "Verifying table <Material>", "Cleaning up"}));
}

TEST_F(PhysicalStage, StopBeforeTheRepairSkipsRepairAndOptimize) {
    Mode(wdRepairNOptimize);
    Context.OnLine = [this](const TLine& line) {
        if (line.Text == "Repairing table <Items>")
            Context.FStopChecking = true;
    };
    EXPECT_TRUE(Run());
    EXPECT_EQ(Context.Texts(lkPlain),
              (std::vector<std::string>{"Repairing table <Jobs>", "Optimizing table <Jobs>",
                                        "Repairing table <Items>", "Cleaning up"}));
}

TEST_F(PhysicalStage, ReconstructionWithoutTheZipTouchesNoTable) {
    Mode(wdRepairNOptimize, true);
    Dir.Write("Jobs/Jobs.dbk", "backup");
    auto before = std::filesystem::last_write_time(DBPath + "Jobs.idx");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Context.Lines, (TLines{{1, lkHeading, "Physical Data Integrity Check"},
                                     {2, lkError,
                                      "The ZIP file containing blank database files <" + ZipFolder +
                                          "BlankJobs.zip> does not exist"}}));
    EXPECT_TRUE(Context.LockEvents.empty());
    EXPECT_TRUE(std::filesystem::exists(DBPath + "Jobs.dbk"));
    EXPECT_EQ(std::filesystem::last_write_time(DBPath + "Jobs.idx"), before);
}

// The blank zip: every table's index file of a blank database, except that of the table left out.
void WriteBlankJobsZip(const std::string& zipFolder, const std::string& leftOut = "") {
    TTempFolder blank;
    TEngineDatabase& db =
        TTableEngine::Instance().DefaultSession().AddDatabase("PhysicalStageBlank", blank.Path());
    std::vector<std::pair<std::string, std::string>> members;
    for (const TTableDefinition& spec : JobsSchema::Tables()) {
        db.CreateTable(spec);
        if (spec.Name != leftOut)
            members.push_back({spec.Name + ".IDX", ReadFile(blank / (spec.Name + ".idx"))});
    }
    TTableEngine::Instance().DefaultSession().RemoveDatabase("PhysicalStageBlank");
    WriteZip(zipFolder + "BlankJobs.zip", members);
}

TEST_F(PhysicalStage, ReconstructionReplacesIndexesAndReportsAMissingMember) {
    Mode(wdRepairNOptimize, true);
    WriteBlankJobsZip(ZipFolder, "Users");
    // A damaged index file: reconstruction puts a blank one in its place and the repair rebuilds it.
    Dir.Write("Jobs/JobStatusValues.idx", std::string(4096, '\x77'));

    EXPECT_FALSE(Run());
    std::vector<std::string> expectedPlain;
    for (const TTableInfoRec& entry : JobsSchema::PhysicalCheckTables()) {
        expectedPlain.push_back("Repairing and Reconstructing Index of table <" + entry.TableName + ">");
        if (entry.TableName != "Users")
            expectedPlain.push_back("Optimizing table <" + entry.TableName + ">");
    }
    expectedPlain.push_back("Cleaning up");
    EXPECT_EQ(Context.Texts(lkPlain), expectedPlain);
    EXPECT_EQ(Context.Texts(lkException),
              (std::vector<std::string>{"Index file Users.IDX is not present in blank DB ZIP <" + ZipFolder +
                                        "BlankJobs.zip>"}));

    // The rebuilt table verifies clean and keeps its records, in DisplayOrder.
    EXPECT_EQ(ExpectStatusesCleanAndWhole(), "Status 1");
}

// Reconstruction of a table whose data header is damaged, so that the blank index file does not match
// it: the blank one is not used (a warning says why) and the repair, which mends the header and
// rebuilds the index from the records, goes on as without reconstruction.
TEST_F(PhysicalStage, ReconstructionOfATableWithADamagedDataHeaderStillRepairsIt) {
    Mode(wdRepairNOptimize, true);
    WriteBlankJobsZip(ZipFolder);
    test::PatchValue<uint16_t>(DBPath + "JobStatusValues.dat", 512 + 768 + FieldNumOffset, 60);
    EXPECT_TRUE(Run());
    const std::vector<std::string> warnings = Context.Texts(lkWarning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Index file JobStatusValues.IDX in blank DB ZIP <" + ZipFolder +
                                    "BlankJobs.zip> is not used: ",
                                0),
              0u)
        << warnings[0];
    EXPECT_EQ(Report("JobStatusValues")->Result, "passed");
    ExpectStatusesCleanAndWhole();
}

// A stop asked for once a table's index file is the blank one: the table is still repaired (its
// index would otherwise lead to none of its records), its optimize and the tables after it are left.
TEST_F(PhysicalStage, AStopAfterTheBlankIndexStillRebuildsThatIndex) {
    Mode(wdRepairNOptimize, true);
    WriteBlankJobsZip(ZipFolder);
    Context.OnLine = [this](const TLine& line) {
        if (line.Text == "Repairing and Reconstructing Index of table <JobStatusValues>")
            Context.FStopChecking = true;
    };
    EXPECT_TRUE(Run());
    const std::vector<std::string> plain = Context.Texts(lkPlain);
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(plain[plain.size() - 2], "Repairing and Reconstructing Index of table <JobStatusValues>");
    EXPECT_EQ(plain.back(), "Cleaning up");
    EXPECT_EQ(Report("JobStatusValues")->Result, "passed");
    EXPECT_EQ(ExpectStatusesCleanAndWhole(), "Status 1");
}

} // namespace
} // namespace crvnt

namespace crvnt {
namespace {

TEST_F(PhysicalStage, EachTableIsReportedWithItsResultRecordsAndLines) {
    Mode(wdCheckNOptimize);
    DamageStatusRecord();
    EXPECT_FALSE(Run());
    ASSERT_EQ(Context.Reports.size(), 12u);
    const TTableReport* statuses = Report("JobStatusValues");
    ASSERT_NE(statuses, nullptr);
    EXPECT_EQ(statuses->Operation, "verify");
    EXPECT_EQ(statuses->Result, "failed");
    EXPECT_FALSE(statuses->Optimized);
    EXPECT_EQ(statuses->Records, -1); // a table that failed is not opened to count
    ASSERT_EQ(statuses->Messages.size(), 1u);
    EXPECT_NE(statuses->Messages[0].find("Checksum for physical record # 1"), std::string::npos);
    EXPECT_EQ(statuses->Findings, 1);
    EXPECT_EQ(statuses->Repaired, 0);
    EXPECT_LE(statuses->Start, statuses->End);
    const TTableReport* jobs = Report("Jobs");
    ASSERT_NE(jobs, nullptr);
    EXPECT_EQ(jobs->Result, "passed");
    EXPECT_TRUE(jobs->Optimized);
    EXPECT_EQ(jobs->Records, 0);
    EXPECT_TRUE(jobs->Messages.empty());

    // Repaired: every finding of the table fixed, and its three records counted.
    Context.Reports.clear();
    Mode(wdRepairNOptimize);
    EXPECT_TRUE(Run());
    statuses = Report("JobStatusValues");
    ASSERT_NE(statuses, nullptr);
    EXPECT_EQ(statuses->Operation, "repair");
    EXPECT_EQ(statuses->Result, "passed");
    EXPECT_EQ(statuses->Records, 3);
    EXPECT_GE(statuses->Findings, 1);
    EXPECT_EQ(statuses->Repaired, statuses->Findings);
}

TEST_F(PhysicalStage, ATableLeftBeforeItsRepairIsReportedStopped) {
    Mode(wdRepairNOptimize);
    Context.OnLine = [this](const TLine& line) {
        if (line.Text == "Repairing table <Items>")
            Context.FStopChecking = true;
    };
    EXPECT_TRUE(Run());
    ASSERT_EQ(Context.Reports.size(), 2u);
    EXPECT_EQ(Context.Reports[0].Result, "passed");
    EXPECT_EQ(Context.Reports[1].Name, "Items");
    EXPECT_EQ(Context.Reports[1].Result, "stopped");
    EXPECT_EQ(Context.Reports[1].Records, -1);
}

TEST_F(PhysicalStage, ARecordTheRepairRemovesIsSavedAndTheLogNamesTheFile) {
    Mode(wdRepairNOptimize);
    DuplicateStatusName();
    Context.RemovedRecordsFolder = Dir / "Repair Backups";
    Context.RunTimeStamp = "20240505 101010";
    EXPECT_TRUE(Run());
    const std::string file = Dir / "Repair Backups/Jobs JobStatusValues removed 20240505 101010.jsonl";
    const std::string saved = ReadFile(file);
    EXPECT_NE(saved.find("\"Name\":\"STATUS 1\""), std::string::npos) << saved;
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1);
    // The line naming the file follows the engine's lines of the table, before its optimize.
    auto removal = std::find_if(Context.Lines.begin(), Context.Lines.end(), [](const TLine& l) {
        return l.Text.find("error fixed but physical record deleted") != std::string::npos;
    });
    auto optimize = std::find(Context.Lines.begin(), Context.Lines.end(),
                              TLine{2, lkPlain, "Optimizing table <JobStatusValues>"});
    ASSERT_LT(removal, optimize);
    EXPECT_EQ(*(optimize - 1),
              (TLine{3, lkWarning, "1 record removed from table <JobStatusValues> saved to <" + file + ">"}));
    const TTableReport* statuses = Report("JobStatusValues");
    ASSERT_NE(statuses, nullptr);
    EXPECT_EQ(statuses->RemovedRecordsFile, file);
    EXPECT_EQ(statuses->RemovedRecords, 1);
    EXPECT_EQ(statuses->Records, 2);
    // Nothing is written where nothing was removed.
    EXPECT_EQ(FileNames(Dir / "Repair Backups").size(), 1u);
}

} // namespace
} // namespace crvnt
