// The demo generator and its fault injection.
//
// A clean demo must verify clean table by table and break none of the rules the logical checks
// enforce; every physical fault must be found by the engine's verify (and, for the faults of "all",
// be fixed by one repair); every logical fault must leave exactly the rule violation it stands for.
// The rules are restated here as a small model over the records (TRuleFinder), independent of the
// checks themselves, so that a fault that silently lands nowhere, or lands on a second rule too,
// shows up.
//
// One small demo is generated per test program and copied for each case.

#include "data/CrvntExceptions.h"
#include "data/IniFile.h"
#include "data/InstallPaths.h"
#include "demo/BlankDatabases.h"
#include "demo/BlankZips.h"
#include "demo/DemoGenerator.h"
#include "demo/FaultInjection.h"
#include "engine/record/FieldDefinition.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "tests/platform/TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace crvnt {
namespace {

using test::TTestFolder;
using ::testing::HasSubstr;

// ---- helpers -------------------------------------------------------------------------------------

struct TDemoFolders {
    std::string Jobs;
    std::string Library;
};

TDemoFolders MakeDemo(const std::string& root, const TDemoOptions& options) {
    TDemoFolders f{root + "/Jobs/", root + "/Library/"};
    CreateBlankDatabase(dkJobs, options.Structure, f.Jobs);
    CreateBlankDatabase(dkLibrary, options.Structure, f.Library);
    FillDemoDatabases(f.Jobs, f.Library, options);
    return f;
}

// One clean small demo for the whole program, copied by the tests that damage it.
class TDemoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Base = new TTestFolder;
        TDemoOptions options;
        options.Size = ParseDemoSize("small");
        Clean = MakeDemo(Base->Path(), options);
    }
    static void TearDownTestSuite() {
        delete Base;
        Base = nullptr;
    }
    // A copy of the clean demo in a folder of the test's own.
    TDemoFolders Copy() {
        std::filesystem::copy(Base->Path(), Scratch.Path(), std::filesystem::copy_options::recursive);
        return {Scratch.Path() + "/Jobs/", Scratch.Path() + "/Library/"};
    }

    static TTestFolder* Base;
    static TDemoFolders Clean;
    TTestFolder Scratch;
};
TTestFolder* TDemoTest::Base = nullptr;
TDemoFolders TDemoTest::Clean;

// A session with the two demo databases bound.
struct TDemoSession {
    explicit TDemoSession(const TDemoFolders& f) : Session(TTableEngine::Instance()) {
        Session.AddDatabase("Jobs", f.Jobs);
        Session.AddDatabase("Library", f.Library);
    }
    std::unique_ptr<TEngineTable> Table(TDatabaseKind kind, const std::string& name) {
        auto t = std::make_unique<TEngineTable>(Session);
        t->DatabaseName = kind == dkJobs ? "Jobs" : "Library";
        t->TableName = name;
        t->Exclusive = true;
        return t;
    }
    TEngineSession Session;
};

// The verify log of one table between its start and completion notices; false result noted.
struct TVerifyResult {
    bool Ok = true;
    std::vector<std::string> Findings;
};

TVerifyResult Verify(TDemoSession& s, TDatabaseKind kind, const std::string& table) {
    auto t = s.Table(kind, table);
    TVerifyResult r;
    t->OnVerifyLog = [&](TEngineTable&, const std::string& m) {
        if (m.rfind("Verification of table ", 0) != 0)
            r.Findings.push_back(m);
    };
    r.Ok = t->VerifyTable();
    return r;
}

// Every table that verifies with findings, as "Jobs/Items: <first finding>"; both databases, or
// only the one given.
std::vector<std::string> VerifyAll(const TDemoFolders& f, TStructureKind structure = skCurrent,
                                   std::optional<TDatabaseKind> only = std::nullopt) {
    TDemoSession s(f);
    std::vector<std::string> bad;
    for (TDatabaseKind kind : {dkJobs, dkLibrary})
        for (const auto& spec : BlankTableDefinitions(kind, structure)) {
            if (only && *only != kind)
                continue;
            const TVerifyResult r = Verify(s, kind, spec.Name);
            if (!r.Ok || !r.Findings.empty())
                bad.push_back(std::string(DatabaseCaption(kind)) + "/" + spec.Name + ": " +
                              (r.Findings.empty() ? "false" : r.Findings.front()));
        }
    return bad;
}

// Rows of a table as field-name -> value maps (small demos only).
using TRecord = std::map<std::string, TEngineValue>;
// BLOB fields only when asked for: the rules need none, and a damaged chain must not stop a look at
// the other fields.
std::vector<TRecord> Records(TDemoSession& s, TDatabaseKind kind, const std::string& table,
                             bool withBlobs = false) {
    std::vector<TRecord> rows;
    auto t = s.Table(kind, table);
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) {
        TRecord r;
        for (int i = 0; i < t->FieldCount(); ++i)
            if (withBlobs || t->Fields(i).DataType() != dtBlob)
                r[t->Fields(i).FieldName()] = t->Fields(i).Value();
        rows.push_back(std::move(r));
    }
    return rows;
}

int64_t Int(const TRecord& r, const std::string& field) {
    auto it = r.find(field);
    if (it == r.end())
        return 0;
    if (const auto* i = std::get_if<int64_t>(&it->second))
        return *i;
    if (const auto* d = std::get_if<double>(&it->second))
        return static_cast<int64_t>(*d);
    if (const auto* b = std::get_if<bool>(&it->second))
        return *b ? 1 : 0;
    return 0;
}
double Float(const TRecord& r, const std::string& field) {
    auto it = r.find(field);
    if (it != r.end())
        if (const auto* d = std::get_if<double>(&it->second))
            return *d;
    return static_cast<double>(Int(r, field));
}
std::string Text(const TRecord& r, const std::string& field) {
    auto it = r.find(field);
    if (it != r.end())
        if (const auto* s = std::get_if<std::string>(&it->second))
            return *s;
    return {};
}

// The rules of the logical checks over the records: each violated rule is reported once under the
// name of the fault that stands for it.
std::set<std::string> RuleFindings(const TDemoFolders& f) {
    TDemoSession s(f);
    std::set<std::string> found;
    auto lastAutoInc = [&](TDatabaseKind kind, const char* table) {
        auto t = s.Table(kind, table);
        t->Open();
        return t->GetLastAutoIncValue();
    };

    // Folders and users.
    const auto folders = Records(s, dkJobs, "Folders");
    const auto users = Records(s, dkJobs, "Users");
    std::map<int64_t, const TRecord*> byID;
    for (const auto& r : folders)
        byID[Int(r, "FolderID")] = &r;
    auto topLevel = [&](const std::string& name) -> const TRecord* {
        for (const auto& r : folders)
            if (Int(r, "ParentID") == 0 && SameEngineName(Text(r, "Name"), name))
                return &r;
        return nullptr;
    };
    if (std::none_of(folders.begin(), folders.end(),
                     [](const TRecord& r) { return SameEngineName(Text(r, "Name"), "SuperUser"); }))
        found.insert("no-superuser-folder");
    if (std::none_of(users.begin(), users.end(),
                     [](const TRecord& r) { return SameEngineName(Text(r, "Name"), "SuperUser"); }))
        found.insert("no-superuser-account");
    for (const auto& r : folders) {
        const int64_t parent = Int(r, "ParentID");
        if (Int(r, "IsUserRootFolder") != 0 && parent != 0)
            found.insert("nested-root-folder");
        if (parent != 0 && byID.count(parent) == 0)
            found.insert("parentless-folder");
        int64_t p = parent;
        for (size_t steps = 0; p != 0 && byID.count(p) != 0 && steps <= folders.size(); ++steps) {
            if (p == Int(r, "FolderID")) {
                found.insert("circular-folders");
                break;
            }
            p = Int(*byID[p], "ParentID");
        }
        if (Int(r, "IsUserRootFolder") != 0 &&
            std::none_of(users.begin(), users.end(),
                         [&](const TRecord& u) { return SameEngineName(Text(u, "Name"), Text(r, "Name")); }))
            found.insert("root-folder-without-user");
    }
    for (const auto& u : users) {
        const TRecord* root = topLevel(Text(u, "Name"));
        if (root == nullptr)
            found.insert("user-without-root-folder");
        else if (Int(*root, "IsUserRootFolder") == 0)
            found.insert("user-root-name-clash");
    }
    if (!Records(s, dkJobs, "JobLocks").empty())
        found.insert("stale-job-locks");

    // Jobs and what hangs below them.
    const auto jobs = Records(s, dkJobs, "Jobs");
    std::map<int64_t, const TRecord*> jobByID;
    for (const auto& r : jobs) {
        jobByID[Int(r, "JobID")] = &r;
        if (Int(r, "Level") < 1 || Int(r, "Level") > 5)
            found.insert("job-level");
    }
    const auto items = Records(s, dkJobs, "Items");
    std::set<std::pair<int64_t, int64_t>> itemKeys;
    std::map<int64_t, std::vector<int64_t>> itemOrders;
    for (const auto& r : items) {
        itemKeys.insert({Int(r, "JobID"), Int(r, "ItemID")});
        itemOrders[Int(r, "JobID")].push_back(Int(r, "DisplayOrder"));
        if (jobByID.count(Int(r, "JobID")) == 0)
            found.insert("orphan-items");
    }
    auto isSequence = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] != static_cast<int64_t>(i + 1))
                return false;
        return true;
    };
    for (const auto& [job, orders] : itemOrders)
        if (!isSequence(orders))
            found.insert("item-sequence");
    for (const char* table : {"Material", "Labour", "Plant", "SubCon"}) {
        std::map<std::pair<int64_t, int64_t>, std::vector<int64_t>> orders;
        for (const auto& r : Records(s, dkJobs, table)) {
            const std::pair<int64_t, int64_t> key{Int(r, "JobID"), Int(r, "ItemID")};
            orders[key].push_back(Int(r, "DisplayOrder"));
            if (itemKeys.count(key) == 0)
                found.insert("orphan-resources");
            if (std::string(table) == "Labour" && Int(r, "LibResID") == 0 && jobByID.count(key.first) != 0 &&
                std::fabs(Float(r, "Rate") - Float(*jobByID[key.first], "LabourRate")) > 1e-7)
                found.insert("labour-rate");
        }
        for (const auto& [key, o] : orders)
            if (!isSequence(o))
                found.insert("resource-sequence");
    }
    std::map<int64_t, std::vector<int64_t>> subOrders;
    for (const auto& r : Records(s, dkJobs, "SubJobs")) {
        subOrders[Int(r, "JobID")].push_back(Int(r, "DisplayOrder"));
        if (jobByID.count(Int(r, "JobID")) == 0)
            found.insert("orphan-subjobs");
    }
    for (const auto& [job, o] : subOrders)
        if (!isSequence(o))
            found.insert("subjob-sequence");
    std::set<int64_t> filed;
    for (const auto& r : Records(s, dkJobs, "FolderContents")) {
        if (byID.count(Int(r, "FolderID")) == 0)
            found.insert("contents-missing-folder");
        else if (jobByID.count(Int(r, "JobID")) == 0)
            found.insert("contents-missing-job");
        filed.insert(Int(r, "JobID"));
    }
    for (const auto& r : jobs)
        if (filed.count(Int(r, "JobID")) == 0)
            found.insert("job-without-folder");
    if (lastAutoInc(dkJobs, "Folders") > 1000000)
        found.insert("folders-autoinc-high");
    if (lastAutoInc(dkJobs, "Jobs") > 20000000)
        found.insert("jobs-autoinc-high");

    // Library.
    std::set<int64_t> sections;
    for (const auto& r : Records(s, dkLibrary, "Sections"))
        sections.insert(Int(r, "SectionID"));
    const int64_t lastSection = lastAutoInc(dkLibrary, "Sections");
    for (const char* table : {"Material", "Labour", "Plant", "SubCon", "MCats", "LCats", "PCats", "SCats",
                              "Supplier", "Items", "ItemCats"})
        for (const auto& r : Records(s, dkLibrary, table))
            if (sections.count(Int(r, "SectionID")) == 0)
                found.insert(Int(r, "SectionID") > lastSection ? "section-above-autoinc" : "missing-section");
    for (const auto& r : Records(s, dkLibrary, "Supplier")) {
        const std::string type = Text(r, "ResType");
        if (type != "M" && type != "L" && type != "P" && type != "S")
            found.insert("supplier-restype");
    }
    std::set<int64_t> libItems;
    for (const auto& r : Records(s, dkLibrary, "Items"))
        libItems.insert(Int(r, "LibItemID"));
    const int64_t lastItem = lastAutoInc(dkLibrary, "Items");
    for (const char* table : {"Item_M", "Item_L", "Item_P", "Item_S"})
        for (const auto& r : Records(s, dkLibrary, table))
            if (libItems.count(Int(r, "LibItemID")) == 0)
                found.insert(Int(r, "LibItemID") > lastItem ? "item-line-above-autoinc"
                                                            : "orphan-item-lines");
    return found;
}

// Every record of both databases as text, in primary-index order.
std::vector<std::string> Dump(const TDemoFolders& f) {
    TDemoSession s(f);
    std::vector<std::string> lines;
    for (TDatabaseKind kind : {dkJobs, dkLibrary})
        for (const auto& spec : BlankTableDefinitions(kind, skCurrent))
            for (const auto& r : Records(s, kind, spec.Name, true)) {
                std::string line = spec.Name;
                for (const auto& [name, value] : r) {
                    line += "|" + name + "="; // not in the lambda: clang 14 cannot capture a binding
                    std::visit(
                        [&](const auto& v) {
                            using V = std::decay_t<decltype(v)>;
                            if constexpr (std::is_same_v<V, std::string>)
                                line += v;
                            else if constexpr (!std::is_same_v<V, std::monostate>)
                                line += std::to_string(v);
                        },
                        value);
                }
                lines.push_back(line);
            }
    return lines;
}

// ---- random numbers and options ------------------------------------------------------------------

TEST(DemoRandom, IsTheStandardEngineThroughOurOwnDistributions) {
    // std::mt19937's 10000th output with the default seed is fixed by the standard.
    TDemoRandom standard(5489u);
    for (int i = 1; i < 10000; ++i)
        standard.Next();
    EXPECT_EQ(standard.Next(), 4123659995u);

    TDemoRandom r(7);
    std::vector<int> seen(6, 0);
    for (int i = 0; i < 6000; ++i) {
        const int v = r.Between(-2, 3);
        ASSERT_GE(v, -2);
        ASSERT_LE(v, 3);
        ++seen[static_cast<size_t>(v + 2)];
    }
    for (int count : seen)
        EXPECT_GT(count, 800); // every value, roughly evenly
    EXPECT_EQ(r.Below(1), 0u);
    EXPECT_EQ(r.Between(4, 4), 4);
    // A fixed seed gives a fixed sequence whatever the standard library.
    TDemoRandom a(42);
    std::vector<uint32_t> va;
    for (int i = 0; i < 5; ++i)
        va.push_back(a.Below(1000));
    EXPECT_EQ(va, (std::vector<uint32_t>{542, 67, 876, 414, 26}));
    TDemoRandom b(42);
    EXPECT_EQ(b.Between(-5, 5), 1);
    EXPECT_EQ(b.Between(0, 2147483647), 1273642419);
}

TEST(DemoSize, NamedSizesAndNumbersOfJobs) {
    EXPECT_EQ(ParseDemoSize("small").Jobs, 16);
    EXPECT_EQ(ParseDemoSize("Medium").Jobs, 150);
    const TDemoSize large = ParseDemoSize("LARGE");
    // "hundreds of thousands of resource records"
    EXPECT_GE(static_cast<int64_t>(large.Jobs) * large.ItemsPerJob * large.ResourcesPerItem, 300000);
    EXPECT_EQ(ParseDemoSize("40"), DemoSizeForJobs(40));
    EXPECT_EQ(ParseDemoSize("1").Jobs, 1);
    for (const char* bad : {"", "huge", "-3", "0", "12x", "99999999"})
        EXPECT_THROW(ParseDemoSize(bad), ECrvntException) << bad;
    try {
        ParseDemoSize("huge");
    } catch (const ECrvntException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Invalid demo size 'huge': use small, medium, large or a number of jobs");
    }
}

TEST(FaultList, NamesAllNoneAndErrors) {
    const auto& catalogue = FaultCatalogue();
    ASSERT_EQ(catalogue.size(), static_cast<size_t>(fkFaultCount));
    std::set<std::string> names;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        EXPECT_EQ(catalogue[i].Fault, static_cast<TFault>(i)); // FaultInfo looks up by position
        EXPECT_TRUE(names.insert(catalogue[i].Name).second) << catalogue[i].Name;
    }
    const TFaultSet all = ParseFaultList("all");
    EXPECT_EQ(all, AllFaults());
    for (TFault f : {fkMissingIndexFile, fkIndexKeySize, fkUnknownFieldType, fkUserRootNameClash,
                     fkSectionAboveAutoInc, fkItemLineAboveAutoInc, fkFoldersAutoIncHigh, fkJobsAutoIncHigh})
        EXPECT_FALSE(all.test(f)) << FaultInfo(f).Name;
    EXPECT_TRUE(all.test(fkBadChecksum));
    EXPECT_TRUE(all.test(fkOrphanItemLines));
    EXPECT_TRUE(ParseFaultList("none").none());
    EXPECT_TRUE(ParseFaultList("").none());

    const TFaultSet some = ParseFaultList(" Zero-ID , orphan-items,");
    EXPECT_EQ(some.count(), 2u);
    EXPECT_EQ(FaultListText(some), "zero-id,orphan-items");
    EXPECT_EQ(ParseFaultList(FaultListText(all)), all);
    EXPECT_EQ(ParseFaultList("all,index-missing").count(), all.count() + 1);
    // The updates of an old structure stop at a broken BLOB chain: "all" keeps the tool startable.
    const TFaultSet old = ParseFaultList("all", skOld);
    EXPECT_EQ(old, AllFaults(skOld));
    EXPECT_EQ(old.count(), all.count() - 2);
    EXPECT_FALSE(old.test(fkBrokenBlobChain));
    EXPECT_FALSE(old.test(fkBadBlobLength));
    EXPECT_TRUE(ParseFaultList("blob-chain", skOld).test(fkBrokenBlobChain));
    EXPECT_EQ(FaultListText(TFaultSet()), "none");
    try {
        ParseFaultList("zero-id,bogus");
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Unknown fault 'bogus'"));
    }
}

// ---- clean demos ---------------------------------------------------------------------------------

TEST_F(TDemoTest, CleanDemoVerifiesAndBreaksNoRule) {
    EXPECT_EQ(VerifyAll(Clean), std::vector<std::string>{});
    EXPECT_EQ(RuleFindings(Clean), std::set<std::string>{});
}

TEST_F(TDemoTest, CleanDemoHoldsWhatAFirmKeeps) {
    TDemoSession s(Clean);
    const auto jobs = Records(s, dkJobs, "Jobs");
    EXPECT_EQ(jobs.size(), 16u);
    EXPECT_EQ(
        std::count_if(jobs.begin(), jobs.end(), [](const TRecord& r) { return Int(r, "IsMasterJob") != 0; }),
        2);
    EXPECT_FALSE(Records(s, dkJobs, "SubJobs").empty());
    const auto users = Records(s, dkJobs, "Users");
    EXPECT_EQ(users.size(), 5u); // the SuperUser and four users
    const auto folders = Records(s, dkJobs, "Folders");
    EXPECT_GT(folders.size(), users.size()); // root folders and folders below them
    // Every supplier type, and memo texts long enough for several BLOB blocks.
    std::set<std::string> types;
    for (const auto& r : Records(s, dkLibrary, "Supplier"))
        types.insert(Text(r, "ResType"));
    EXPECT_EQ(types, (std::set<std::string>{"L", "M", "P", "S"}));
    const auto libItems = Records(s, dkLibrary, "Items", true);
    EXPECT_TRUE(std::any_of(libItems.begin(), libItems.end(),
                            [](const TRecord& r) { return Text(r, "Description").size() > 2 * 494; }));
    for (const char* table :
         {"Material", "Labour", "Plant", "SubCon", "Item_M", "Item_L", "Item_P", "Item_S"})
        EXPECT_FALSE(
            Records(s, std::string(table).rfind("Item_", 0) == 0 ? dkLibrary : dkJobs, table).empty())
            << table;
    // The cost total is the one the structure update computes.
    EXPECT_TRUE(
        std::any_of(jobs.begin(), jobs.end(), [](const TRecord& r) { return Float(r, "CostTotal") > 0; }));
}

TEST_F(TDemoTest, SameSeedSameDemoOtherSeedOtherDemo) {
    TTestFolder a, b;
    TDemoOptions options;
    options.Size = ParseDemoSize("small");
    const auto first = Dump(MakeDemo(a.Path(), options));
    EXPECT_EQ(first, Dump(Clean));
    options.Seed = 2;
    EXPECT_NE(Dump(MakeDemo(b.Path(), options)), first);
}

TEST(DemoGenerator, OldStructureDemoIsCleanToo) {
    TTestFolder dir;
    TDemoOptions options;
    options.Size = DemoSizeForJobs(8);
    options.Size.ItemsPerJob = 4;
    options.Structure = skOld;
    const TDemoFolders f = MakeDemo(dir.Path(), options);
    EXPECT_EQ(VerifyAll(f, skOld), std::vector<std::string>{});
    EXPECT_EQ(RuleFindings(f), std::set<std::string>{});
    TDemoSession s(f);
    auto t = s.Table(dkLibrary, "Supplier");
    t->Open();
    EXPECT_NE(t->FindField("Fax"), nullptr);
    EXPECT_EQ(t->FindField("Email"), nullptr);
}

TEST(DemoGenerator, InstallationIsFoundByTheToolsOwnPathLogic) {
    TTestFolder dir;
    const std::string root = dir / "demo";
    TDemoOptions options;
    options.Size = DemoSizeForJobs(3);
    options.Size.ItemsPerJob = 2;
    CreateDemoInstallation(root, options);
    const TDemoInstallation layout = DemoInstallationLayout(root);
    EXPECT_EQ(layout.Root, root + "/");

    TInstallPaths paths(ikSingleUser, TInstallRoots{layout.UserAppData, layout.CommonAppData});
    paths.InitSettingsPaths();
    paths.InitDatabasePaths();
    EXPECT_EQ(paths.GetJobsDatabaseFolder(), layout.JobsFolder);
    EXPECT_EQ(paths.GetLibraryDatabaseFolder(), layout.LibraryFolder);
    EXPECT_EQ(paths.GetSettingsFolder() + "Crvnt.INI", layout.IniFile);
    for (const char* zip : {"BlankJobs.zip", "BlankLibrary.zip"})
        EXPECT_TRUE(std::filesystem::exists(paths.GetDBZipsFolder() + zip)) << zip;
    EXPECT_TRUE(std::filesystem::exists(layout.JobsFolder + "Jobs.dat"));

    // A demo is never made over anything.
    try {
        CreateDemoInstallation(root, options);
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_THAT(e.what(), HasSubstr("is not empty"));
    }
    const std::string file = dir.Write("file", "x");
    EXPECT_THROW(CreateDemoInstallation(file, options), ECrvntException);
    EXPECT_EQ(test::ReadFile(file), "x");
}

// ---- physical faults -----------------------------------------------------------------------------

struct TPhysicalCase {
    TFault Fault;
    const char* Finding; // a piece of the verify message
};

const TPhysicalCase PhysicalCases[] = {
    {fkBadChecksum, "is invalid and the data is most likely corrupted"},
    {fkDuplicateRecordID, "for physical record # "},
    {fkZeroRecordID, "Record ID 0 for physical record # "},
    {fkWrongRecordCount, "Invalid total record count of "},
    {fkWrongLastRecordID, "Invalid next available record ID of "},
    {fkWrongLastAutoIncID, "Invalid next available auto-increment value of "},
    {fkWrongNextEndingRecord, "Physical record count not correct"},
    {fkMisalignedTail, "Physical records not aligned on even record size boundaries"},
    {fkDamagedFieldDefinition, "Invalid field number for field Name in table header"},
    {fkBrokenBlobChain, "Invalid intra-block pointer in BLOB file for physical record # "},
    {fkSharedBlobBlock, "Invalid BLOB offset in BLOB file for physical record # "},
    {fkBadBlobLength, "Invalid block size in BLOB file for physical record # "},
    {fkDamagedIndexPage, "Indexes do not match record data and are invalid"},
    {fkMissingIndexFile, "Indexes do not match record data and are invalid"},
    {fkIndexKeySize, "Invalid key size of "},
    {fkUnknownFieldType, "Invalid field data type (Unknown) for field ComputerName in table header"},
};

TEST_F(TDemoTest, EachPhysicalFaultIsFoundByVerifyInItsTableOnly) {
    for (const auto& c : PhysicalCases) {
        const TFaultInfo& info = FaultInfo(c.Fault);
        SCOPED_TRACE(info.Name);
        TTestFolder folder;
        std::filesystem::copy(Base->Path(), folder.Path(), std::filesystem::copy_options::recursive);
        const TDemoFolders f{folder.Path() + "/Jobs/", folder.Path() + "/Library/"};
        TFaultSet set;
        set.set(c.Fault);
        const auto injected = InjectFaults(f.Jobs, f.Library, set, 1);
        ASSERT_EQ(injected.size(), 1u);
        EXPECT_EQ(injected[0].Table, info.Table);
        EXPECT_FALSE(injected[0].Detail.empty());

        const TDatabaseKind kind = std::string(info.Database) == "Jobs" ? dkJobs : dkLibrary;
        const auto bad = VerifyAll(f, skCurrent, kind);
        ASSERT_EQ(bad.size(), 1u) << ::testing::PrintToString(bad);
        const std::string where = std::string(info.Database) + "/" + info.Table + ": ";
        EXPECT_EQ(bad[0].substr(0, where.size()), where);
        TDemoSession s(f);
        const TVerifyResult r = Verify(s, kind, info.Table);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(std::any_of(r.Findings.begin(), r.Findings.end(), [&](const std::string& m) {
            return m.find(c.Finding) != std::string::npos;
        })) << ::testing::PrintToString(r.Findings);
        // Damage to single records and counters never reads as a broken rule of the logical checks
        // (the other faults keep their table from being read normally at all).
        if (c.Fault == fkBadChecksum || c.Fault == fkDuplicateRecordID || c.Fault == fkZeroRecordID ||
            c.Fault == fkWrongRecordCount || c.Fault == fkWrongLastRecordID ||
            c.Fault == fkWrongLastAutoIncID || c.Fault == fkSharedBlobBlock) {
            EXPECT_EQ(RuleFindings(f), std::set<std::string>{});
        }
    }
}

TEST_F(TDemoTest, OneRepairFixesEveryPhysicalFaultOfAll) {
    const TDemoFolders f = Copy();
    TFaultSet physical;
    for (const auto& info : FaultCatalogue())
        if (info.Physical && info.InAll)
            physical.set(info.Fault);
    EXPECT_EQ(InjectFaults(f.Jobs, f.Library, physical, 3).size(), physical.count());
    TDemoSession s(f);
    for (TDatabaseKind kind : {dkJobs, dkLibrary})
        for (const auto& spec : BlankTableDefinitions(kind, skCurrent))
            s.Table(kind, spec.Name)->RepairTable(true);
    EXPECT_EQ(VerifyAll(f), std::vector<std::string>{});
}

TEST_F(TDemoTest, IndexFaultsAreRepairedFromTheBlankZipAndAnUnknownTypeIsNot) {
    const TDemoFolders f = Copy();
    TFaultSet set;
    set.set(fkMissingIndexFile).set(fkIndexKeySize).set(fkUnknownFieldType);
    InjectFaults(f.Jobs, f.Library, set, 1);
    BuildBlankZip(dkJobs, Scratch / "BlankJobs.zip");
    BuildBlankZip(dkLibrary, Scratch / "BlankLibrary.zip");
    TDemoSession s(f);
    // What reconstruction does: the blank index file over the table's, then a repair.
    for (const auto& [kind, table, zip] : {std::tuple{dkJobs, "JobStatusValues", "BlankJobs.zip"},
                                           std::tuple{dkLibrary, "SCats", "BlankLibrary.zip"}}) {
        const std::string folder = kind == dkJobs ? f.Jobs : f.Library;
        std::ofstream(folder + table + ".idx", std::ios::binary | std::ios::trunc)
            << ReadZipMember(Scratch / zip, BlankIndexMemberName(table));
        s.Table(kind, table)->RepairTable(true);
        EXPECT_TRUE(Verify(s, kind, table).Ok) << table;
        auto t = s.Table(kind, table);
        t->Open();
        EXPECT_EQ(t->Structure().Indexes.size(), 1u) << table; // DisplayOrderIX, UniqueNamesIX
    }
    try {
        s.Table(dkJobs, "JobLocks")->RepairTable(true);
    } catch (const EEngineError&) {
        // A definition that cannot be fixed may stop the repair; it must still be reported below.
    }
    const TVerifyResult r = Verify(s, dkJobs, "JobLocks");
    EXPECT_FALSE(r.Ok);
    EXPECT_THAT(::testing::PrintToString(r.Findings), HasSubstr("(Unknown) for field ComputerName"));
}

// ---- logical faults ------------------------------------------------------------------------------

struct TLogicalCase {
    TFault Fault;
    std::set<std::string> Rules;   // rules broken, always
    std::set<std::string> MayAlso; // rules broken depending on the drawn demo
};

const TLogicalCase LogicalCases[] = {
    {fkNoSuperUserFolder,
     {"no-superuser-folder", "user-without-root-folder", "parentless-folder"},
     {"contents-missing-folder"}},
    {fkNoSuperUserAccount, {"no-superuser-account", "root-folder-without-user"}, {}},
    {fkNestedRootFolder, {"nested-root-folder", "user-without-root-folder"}, {}},
    {fkParentlessFolder, {"parentless-folder"}, {}},
    {fkCircularFolders, {"circular-folders"}, {}},
    {fkUserWithoutRootFolder, {"user-without-root-folder"}, {}},
    {fkRootFolderWithoutUser, {"root-folder-without-user"}, {}},
    {fkStaleJobLocks, {"stale-job-locks"}, {}},
    {fkJobLevel, {"job-level"}, {}},
    {fkOrphanResources, {"orphan-resources"}, {}},
    {fkOrphanResourcesNoJob, {"orphan-resources"}, {}},
    {fkOrphanItems, {"orphan-items"}, {}},
    {fkOrphanSubJobs, {"orphan-subjobs"}, {}},
    {fkLabourRate, {"labour-rate"}, {}},
    {fkContentsMissingFolder, {"contents-missing-folder"}, {}},
    {fkContentsMissingJob, {"contents-missing-job"}, {}},
    {fkJobWithoutFolder, {"job-without-folder"}, {}},
    {fkItemSequence, {"item-sequence"}, {}},
    {fkResourceSequence, {"resource-sequence"}, {}},
    {fkSubJobSequence, {"subjob-sequence"}, {}},
    {fkMissingSection, {"missing-section"}, {}},
    {fkSupplierResType, {"supplier-restype"}, {}},
    {fkOrphanItemLines, {"orphan-item-lines"}, {}},
    {fkUserRootNameClash, {"user-root-name-clash"}, {}},
    {fkSectionAboveAutoInc, {"section-above-autoinc"}, {}},
    {fkItemLineAboveAutoInc, {"item-line-above-autoinc"}, {}},
    {fkFoldersAutoIncHigh, {"folders-autoinc-high"}, {}},
    {fkJobsAutoIncHigh, {"jobs-autoinc-high"}, {}},
};

TEST_F(TDemoTest, EachLogicalFaultBreaksItsRule) {
    size_t logical = 0;
    for (const auto& info : FaultCatalogue())
        logical += info.Physical ? 0 : 1;
    EXPECT_EQ(std::size(LogicalCases), logical);
    for (const auto& c : LogicalCases) {
        SCOPED_TRACE(FaultInfo(c.Fault).Name);
        TTestFolder folder;
        std::filesystem::copy(Base->Path(), folder.Path(), std::filesystem::copy_options::recursive);
        const TDemoFolders f{folder.Path() + "/Jobs/", folder.Path() + "/Library/"};
        TFaultSet set;
        set.set(c.Fault);
        ASSERT_EQ(InjectFaults(f.Jobs, f.Library, set, 5).size(), 1u);
        const auto found = RuleFindings(f);
        for (const auto& rule : c.Rules)
            EXPECT_EQ(found.count(rule), 1u) << rule;
        for (const auto& rule : found)
            EXPECT_TRUE(c.Rules.count(rule) != 0 || c.MayAlso.count(rule) != 0) << "also broken: " << rule;
    }
}

// Together, too: each rule as alone, and the files still verify clean.
TEST_F(TDemoTest, AllLogicalFaultsTogetherBreakTheirRulesAndLeaveTheFilesSound) {
    const TDemoFolders f = Copy();
    TFaultSet logical = AllFaults();
    for (const auto& info : FaultCatalogue())
        if (info.Physical)
            logical.reset(info.Fault);
    const auto injected = InjectFaults(f.Jobs, f.Library, logical, 11);
    std::set<TFault> kinds;
    for (const auto& i : injected)
        kinds.insert(i.Fault);
    EXPECT_EQ(kinds.size(), logical.count());
    EXPECT_EQ(VerifyAll(f), std::vector<std::string>{});
    std::set<std::string> expected;
    for (const auto& c : LogicalCases)
        if (FaultInfo(c.Fault).InAll)
            expected.insert(c.Rules.begin(), c.Rules.end());
    std::set<std::string> found = RuleFindings(f);
    found.erase("contents-missing-folder");
    expected.erase("contents-missing-folder");
    EXPECT_EQ(found, expected);
}

TEST(DemoGenerator, AnIncompleteDemoLeavesTheFolderAsItWas) {
    TTestFolder dir;
    TDemoOptions options;
    options.Size = DemoSizeForJobs(2); // no master job: too small for orphan-subjobs
    options.Faults = ParseFaultList("orphan-subjobs");
    const std::string empty = dir.MakeFolder("empty");
    EXPECT_THROW(CreateDemoInstallation(empty, options), ECrvntException);
    EXPECT_TRUE(std::filesystem::is_directory(empty));
    EXPECT_TRUE(std::filesystem::is_empty(empty));
    EXPECT_THROW(CreateDemoInstallation(dir / "new", options), ECrvntException);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

TEST(FaultInjection, ADemoTooSmallForAFaultSaysWhich) {
    TTestFolder dir;
    TDemoOptions options;
    options.Size = DemoSizeForJobs(1);
    options.Size.ItemsPerJob = 1;
    const TDemoFolders f = MakeDemo(dir.Path(), options);
    TFaultSet set;
    set.set(fkSubJobSequence);
    try {
        InjectFaults(f.Jobs, f.Library, set, 1);
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_THAT(e.what(), HasSubstr("too small for fault subjob-sequence"));
    }
}

} // namespace
} // namespace crvnt
