// The structure updates of start-up: an old database brought to the current structure with every
// record and BLOB kept and the cost totals filled in, nothing changed on the starts after that (save
// the supplier name index, which needs a second start), the handling of failures of steps 19 to 23
// and of the other steps, the cost-total arithmetic, the index probe and the backup clean-up.
#include "data/DatabaseUpdates.h"

#include "data/CrvntExceptions.h"
#include "demo/OldSchema.h"
#include "engine/maintenance/Restructure.h"
#include "engine/table/EngineDatabase.h"
#include "tests/data/DatabasesTestSupport.h"

#include <gmock/gmock.h>

#include <iterator>
#include <map>
#include <set>

namespace crvnt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TRow = std::map<std::string, TEngineValue>; // upper-cased field name -> value; "#" -> record ID
using TContents = std::map<std::string, std::vector<TRow>>;

class DatabaseUpdatesTest : public TDatabasesTest {
protected:
    void Insert(const std::string& database, const std::string& table, const std::vector<TRow>& rows) {
        auto t = Table(database, table);
        for (const auto& row : rows) {
            t->Append();
            for (const auto& [field, value] : row) {
                t->FieldByName(field).SetValue(value);
            }
            t->Post();
        }
    }

    // Every record of every table of a database, in primary order.
    TContents Contents(TEngineDatabase& db) {
        TContents contents;
        for (const auto& name : db.TableNames()) {
            auto t = Table(db.DatabaseName(), name, false);
            auto& rows = contents[UpperEngineText(name)];
            for (t->First(); !t->Eof(); t->Next()) {
                TRow row{{"#", int64_t{t->RecordID()}}};
                for (int i = 0; i < t->FieldCount(); ++i) {
                    row[UpperEngineText(t->Fields(i).FieldName())] = t->Fields(i).Value();
                }
                rows.push_back(std::move(row));
            }
        }
        return contents;
    }

    // The files of both folders (the lock files aside), to show that a start changed nothing.
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> files;
        for (const std::string& dir : {JobsDir, LibraryDir}) {
            for (const auto& e : std::filesystem::directory_iterator(dir)) {
                if (e.is_regular_file() && e.path().filename() != "engine.lck") {
                    files[e.path().string()] = ReadFile(e.path().string());
                }
            }
        }
        return files;
    }

    std::vector<std::string> Backups() {
        std::vector<std::string> names;
        for (const std::string& dir : {JobsDir, LibraryDir}) {
            for (const auto& name : ListFiles(dir, "*.?bk")) {
                names.push_back(name);
            }
        }
        return names;
    }

    // One start of the tool: the databases opened with the updates, the test tables closed again.
    std::vector<std::string> Start() {
        TDatabasesDM& dm = OpenDatabasesDM(Environment());
        std::vector<std::string> statements = dm.UpdateStatements();
        FreeDatabasesDM();
        return statements;
    }

    // An old database with a few records, memos and resources.
    void CreateOldDatabases() {
        CreateTables(*Jobs, OldSchema::JobsTables());
        CreateTables(*Library, OldSchema::LibraryTables());
        const std::string J = JobsDatabaseName;
        const std::string L = LibraryDatabaseName;
        Insert(J, "Jobs",
               {{{"Description", std::string("Office block")},
                 {"Level", int64_t{1}},
                 {"HoursPerDay", 8.0},
                 {"IsMasterJob", false},
                 {"Comment", std::string(700, 'c')}},
                {{"Description", std::string("Master")},
                 {"Level", int64_t{2}},
                 {"HoursPerDay", 7.5},
                 {"IsMasterJob", true}},
                {{"Description", std::string("Empty job")}, {"Level", int64_t{5}}, {"HoursPerDay", 8.0}}});
        Insert(J, "Items",
               {{{"JobID", int64_t{1}},
                 {"ItemID", int64_t{1}},
                 {"DisplayOrder", int64_t{1}},
                 {"Description", std::string("Excavate\r\nby hand")},
                 {"Code", std::string("EX1")},
                 {"MarkupTypeLIncludeOverhead", true}},
                {{"JobID", int64_t{2}}, {"ItemID", int64_t{1}}, {"DisplayOrder", int64_t{1}}}});
        auto resource = [](int64_t job, int64_t res, double quantity, double rate) {
            return TRow{{"JobID", job},
                        {"ItemID", int64_t{1}},
                        {"ResID", res},
                        {"DisplayOrder", res},
                        {"Description", std::string("Resource ") + std::to_string(res)},
                        {"Quantity", quantity},
                        {"Rate", rate}};
        };
        TRow bricks = resource(1, 1, 2, 10);
        bricks["DefaultWaste"] = 5.0;
        bricks["Comment"] =
            std::string("Facing bricks, a comment long enough for two BLOB blocks") + std::string(600, '.');
        TRow masterMaterial = resource(2, 1, 1, 100); // a master job's resources do not count
        Insert(J, "Material", {bricks, masterMaterial});
        TRow labour = resource(1, 1, 3, 1.5);
        labour["Men"] = 2.0;
        labour["Code"] = std::string("L1");
        Insert(J, "Labour", {labour});
        Insert(J, "Plant", {resource(1, 1, 1, 4)}); // no waste: counts as 0
        TRow sub1 = resource(1, 1, 1, 0.03125);
        sub1["Supplier"] = std::string("Groundworks Ltd");
        Insert(J, "SubCon", {sub1, resource(1, 2, 1, 0.03125)});

        Insert(L, "Sections", {{{"Name", std::string("Main")}}});
        Insert(L, "Supplier",
               {{{"Name", std::string("Acme")},
                 {"ResType", std::string("M")},
                 {"Fax", std::string("0123")},
                 {"SectionID", int64_t{1}},
                 {"Notes", std::string("a supplier's notes")}},
                {{"Name", std::string("Bolt")}, {"ResType", std::string("P")}, {"SectionID", int64_t{1}}}});
        Insert(L, "ItemCats", {{{"Name", std::string("Walls")}, {"SectionID", int64_t{1}}}});
        Insert(L, "Material",
               {{{"Description", std::string("Sand")}, {"Code", std::string("S12")}, {"Rate", 3.5}}});
        Insert(L, "Labour", {{{"Description", std::string("Labourer")}, {"Code", std::string("LAB")}}});
        Insert(L, "Items",
               {{{"Description", std::string("Brick wall\r\nhalf brick")},
                 {"Quantity", 1.0},
                 {"Code", std::string("BW")}}});
        Insert(L, "Item_L",
               {{{"LibItemID", int64_t{1}},
                 {"DisplayOrder", int64_t{1}},
                 {"Code", std::string("BL")},
                 {"Description", std::string("Bricklayer")}}});
    }

    // Fields, keys and indexes of a table as the current schema gives them.
    void ExpectStructure(TEngineDatabase& db, const TTableDefinition& expected) {
        SCOPED_TRACE(expected.Name);
        const TTableDefinition actual = ReadTableDefinition(db, expected.Name);
        ASSERT_EQ(actual.Fields.size(), expected.Fields.size());
        for (size_t i = 0; i < expected.Fields.size(); ++i) {
            const TFieldDefinition& a = actual.Fields[i];
            const TFieldDefinition& e = expected.Fields[i];
            EXPECT_EQ(a.Name, e.Name);
            EXPECT_EQ(a.DataType, e.DataType) << e.Name;
            EXPECT_EQ(a.SubType, e.SubType) << e.Name;
            EXPECT_EQ(a.Length, e.Length) << e.Name;
            EXPECT_EQ(a.Required, e.Required) << e.Name;
            EXPECT_EQ(UpperEngineText(a.Default), UpperEngineText(e.Default)) << e.Name;
        }
        auto keyOf = [](const TIndexDefinition& ix) {
            std::string key = UpperEngineText(ix.Name) + ":";
            for (const auto& f : ix.Fields) {
                key += UpperEngineText(f) + ";";
            }
            return key + (ix.Unique ? "U" : "") + (ix.CaseInsensitive ? "C" : "") +
                   std::to_string(ix.Compression);
        };
        EXPECT_EQ(keyOf(actual.Primary).substr(1), keyOf(expected.Primary).substr(1)); // unique either way
        std::vector<std::string> a;
        std::vector<std::string> e;
        for (const auto& ix : actual.Indexes) {
            a.push_back(keyOf(ix));
        }
        for (const auto& ix : expected.Indexes) {
            e.push_back(keyOf(ix));
        }
        EXPECT_EQ(a, e);
        EXPECT_EQ(actual.UserMajorVersion, expected.UserMajorVersion);
    }

    void ExpectCurrentStructure() {
        for (auto* schema : {&JobsSchema::Tables, &LibrarySchema::Tables}) {
            TEngineDatabase& db = schema == &JobsSchema::Tables ? *Jobs : *Library;
            const std::vector<TTableDefinition> tables = (*schema)();
            std::set<std::string> expectedNames;
            for (const auto& t : tables) {
                expectedNames.insert(UpperEngineText(t.Name));
                ExpectStructure(db, t);
            }
            std::set<std::string> names;
            for (const auto& n : db.TableNames()) {
                names.insert(UpperEngineText(n));
            }
            EXPECT_EQ(names, expectedNames);
        }
    }

    // Every value of the old database is in the new one, unless its field was dropped.
    void ExpectValuesKept(const TContents& before, const TContents& after,
                          const std::set<std::string>& droppedFields) {
        for (const auto& [table, rows] : before) {
            SCOPED_TRACE(table);
            ASSERT_TRUE(after.count(table));
            const auto& newRows = after.at(table);
            ASSERT_EQ(newRows.size(), rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                for (const auto& [field, value] : rows[i]) {
                    if (droppedFields.count(table + "." + field)) {
                        EXPECT_FALSE(newRows[i].count(field)) << field;
                        continue;
                    }
                    ASSERT_TRUE(newRows[i].count(field)) << field;
                    EXPECT_TRUE(newRows[i].at(field) == value) << field << " of row " << i;
                }
            }
        }
    }
};

TEST_F(DatabaseUpdatesTest, AnOldDatabaseIsBroughtToTheCurrentStructureWithEverythingKept) {
    CreateOldDatabases();
    const TContents jobsBefore = Contents(*Jobs);
    const TContents libraryBefore = Contents(*Library);
    Folder.Write("user/Corvanta/Corvanta SGL/Library/Items.IBK", "an earlier backup");

    const std::vector<std::string> first = Start();
    EXPECT_THAT(Messages.Boxes, IsEmpty());
    EXPECT_THAT(EndCodes, IsEmpty());
    EXPECT_THAT(Backups(), IsEmpty());
    // The statements of every step; the changes of one table are made in the order of their steps.
    auto ofTable = [&](const std::string& prefix) {
        std::vector<std::string> list;
        std::copy_if(first.begin(), first.end(), std::back_inserter(list),
                     [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
        return list;
    };
    EXPECT_THAT(ofTable("Alter table Items "),
                ElementsAre("Alter table Items add Pad Memo ", "Alter table Items add Comment Memo ",
                            "Alter table Items drop MarkupTypeLIncludeOverhead",
                            "Alter table Items drop MarkupTypePIncludeOverhead",
                            "Alter table Items drop MarkupTypeSIncludeOverhead",
                            "Alter table Items add MarkupMIncludeOverhead Boolean default false ",
                            "Alter table Items add MarkupLIncludeOverhead Boolean default false ",
                            "Alter table Items add MarkupSIncludeOverhead Boolean default false ",
                            "Alter table Items add MarkupPIncludeOverhead Boolean default false ",
                            "Alter table Items add IsSubTotal Boolean default false ",
                            "Alter table Items add IsLastSubTotal Boolean default false ",
                            "Alter table Items add IsEndTotal Boolean default false ",
                            "Alter table Items add Qualification Memo ",
                            "Alter table Items redefine Code varchar(20)",
                            "Alter table Items redefine Code varchar(20)")); // the Library's Items

    EXPECT_THAT(ofTable("Alter table Jobs "),
                ElementsAre("Alter table Jobs add OpenDate timestamp",
                            "Alter table Jobs add ViewItemsProps MEMO",
                            "Alter table Jobs redefine Description varchar(200)"));
    EXPECT_THAT(ofTable("Alter table Material "),
                ElementsAre("Alter table Material add Code varchar(12)",
                            "Alter table Material redefine Description varchar(200)",
                            "Alter table Material redefine Code varchar(20)",
                            // the Library's Material
                            "Alter table Material redefine Description varchar(200)",
                            "Alter table Material redefine Code varchar(20)"));
    const std::set<std::string> all(first.begin(), first.end());
    EXPECT_TRUE(all.count("ALTER TABLE Jobs ADD CostTotal MONEY DEFAULT 0"));
    EXPECT_EQ(
        std::count_if(first.begin(), first.end(),
                      [](const std::string& s) { return s.rfind("create table if not exists", 0) == 0; }),
        3); // bqfiles, Groups, LinkItemCatsGroups
    for (const char* s :
         {"Alter table Material add Code varchar(12)", "Alter table Plant add Code varchar(12)",
          "Alter table Subcon add Code varchar(12)", "Alter table Subcon redefine Description varchar(200)",
          "Alter table Jobs redefine Description varchar(200)", "Alter table supplier drop Fax",
          "Alter table supplier add Email varchar(80)", "Alter table ItemCats add GUID varchar(38) ",
          "Alter table Item_L redefine Code varchar(20)",
          "Alter table Item_S redefine Description varchar(200)",
          "create unique nocase index if not exists idxName on Groups (Name)"}) {
        EXPECT_TRUE(all.count(s)) << s;
    }
    EXPECT_FALSE(all.count("create nocase index if not exists idxName on supplier (Name)"));
    EXPECT_FALSE(all.count("Alter table Item_M redefine Code varchar(20)"));

    // Every record and BLOB is there; the dropped fields are gone.
    const TContents jobsAfter = Contents(*Jobs);
    ExpectValuesKept(jobsBefore, jobsAfter,
                     {"ITEMS.MARKUPTYPELINCLUDEOVERHEAD", "ITEMS.MARKUPTYPEPINCLUDEOVERHEAD",
                      "ITEMS.MARKUPTYPESINCLUDEOVERHEAD"});
    ExpectValuesKept(libraryBefore, Contents(*Library), {"SUPPLIER.FAX"});
    // New fields: defaults where the step gives one, null elsewhere.
    const TRow& item = jobsAfter.at("ITEMS")[0];
    EXPECT_TRUE(item.at("MARKUPMINCLUDEOVERHEAD") == TEngineValue{false});
    EXPECT_TRUE(item.at("ISENDTOTAL") == TEngineValue{false});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(item.at("PAD")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(jobsAfter.at("MATERIAL")[0].at("CODE")));
    // Cost totals: 21 (material) + 9 (labour) + 4 (plant) + 0.0312 + 0.0312 (sub-contract, each row
    // rounded half to even) for the job; the master job and the job without resources keep 0.
    const auto& jobs = jobsAfter.at("JOBS");
    EXPECT_TRUE(jobs[0].at("COSTTOTAL") == TEngineValue{340624 / 10000.0});
    EXPECT_TRUE(jobs[1].at("COSTTOTAL") == TEngineValue{0.0});
    EXPECT_TRUE(jobs[2].at("COSTTOTAL") == TEngineValue{0.0});

    // Everything as the current schema gives it, except the supplier's name index (a second start).
    TTableDefinition supplierNow = LibrarySchema::Supplier();
    supplierNow.Indexes.pop_back();
    ASSERT_EQ(LibrarySchema::Supplier().Indexes.back().Name, "idxName");
    ExpectStructure(*Library, supplierNow);

    // The second start adds the supplier's name index and nothing else.
    EXPECT_THAT(Start(), ElementsAre("create nocase index if not exists idxName on supplier (Name)"));
    ExpectCurrentStructure();
    EXPECT_THAT(Backups(), IsEmpty());

    // The third start changes nothing at all.
    const auto files = Files();
    EXPECT_THAT(Start(), IsEmpty());
    EXPECT_EQ(Files(), files);
    EXPECT_THAT(Messages.Boxes, IsEmpty());
}

TEST_F(DatabaseUpdatesTest, ACurrentDatabaseIsLeftAloneButItsBackupsGo) {
    CreateCurrentDatabases();
    for (const char* f : {"Jobs/Items.dbk", "Jobs/Items.IBK", "Library/Sections.bbk", "Library/notes.xbk"}) {
        Folder.Write(std::string("user/Corvanta/Corvanta SGL/") + f, "old");
    }
    Folder.Write("user/Corvanta/Corvanta SGL/Library/keep.bk", "not a backup");
    Folder.Write("user/Corvanta/Corvanta SGL/Library/sub/Items.dbk", "not in the folder itself");
    const auto files = Files();
    EXPECT_THAT(Start(), IsEmpty());
    EXPECT_THAT(Backups(), IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(LibraryDir + "keep.bk"));
    EXPECT_TRUE(std::filesystem::exists(LibraryDir + "sub/Items.dbk"));
    auto remaining = files;
    for (auto it = remaining.begin(); it != remaining.end();) {
        it = MatchesFileMask(std::filesystem::path(it->first).filename().string(), "*.?bk")
                 ? remaining.erase(it)
                 : std::next(it);
    }
    EXPECT_EQ(Files(), remaining);
    EXPECT_THAT(Messages.Boxes, IsEmpty());
}

TEST_F(DatabaseUpdatesTest, TablesOfLaterReleasesGetWhatTheyLack) {
    // A bqfiles with the narrow file names and only one of its indexes, a Groups without its index.
    CreateTables(*Jobs, JobsSchema::Tables());
    Jobs->DeleteTable("bqfiles");
    TTableDefinition bqfiles = OldSchema::JobsBqFilesBeforeWidening();
    bqfiles.Indexes.pop_back();
    Jobs->CreateTable(bqfiles);
    const std::string name(100, 'f');
    Insert(JobsDatabaseName, "bqfiles",
           {{{"JobID", int64_t{7}},
             {"BeforeOrAfter", int64_t{1}},
             {"DisplayOrder", int64_t{1}},
             {"ReportType", int64_t{3}},
             {"Filename", name}}});
    CreateTables(*Library, LibrarySchema::Tables());
    Library->DeleteTable("Groups");
    Library->CreateTable(OldSchema::LibraryGroupsBeforeNameIndex());
    Insert(LibraryDatabaseName, "Groups",
           {{{"Name", std::string("Walls")}}, {{"Name", std::string("Roofs")}}});

    EXPECT_THAT(Start(),
                ElementsAre("create index if not exists idxJobIDReportType on bqfiles (JobID,ReportType)",
                            "Alter table bqfiles REDEFINE Filename CHAR(250)",
                            "create unique nocase index if not exists idxName on Groups (Name)"));
    ExpectCurrentStructure();
    auto t = Table(JobsDatabaseName, "bqfiles");
    t->First();
    EXPECT_EQ(t->FieldByName("Filename").AsString(), name);
    EXPECT_EQ(t->RecordID(), 1);
    EXPECT_EQ(Table(LibraryDatabaseName, "Groups")->RecordCount(), 2);
    EXPECT_THAT(Messages.Boxes, IsEmpty());
}

TEST_F(DatabaseUpdatesTest, StepsNineteenToTwentyThreeEndTheProcessWhenTheirTableIsHeld) {
    const char* const close =
        ").\r\nPlease close all instances of Corvanta on the network then restart after "
        "ensuring that\r\nall Corvanta users have installed the same version.\r\nThis "
        "Corvanta will now close.";
    // Supplier structures in which steps 20, 21, 22 and 23 each find the first change to make.
    TTableDefinition withFax = LibrarySchema::Supplier();
    withFax.Fields.push_back(schema::String("Fax", 25));
    TTableDefinition withoutEmail = OldSchema::LibraryTables()[9];
    withoutEmail.Fields.erase(std::find_if(withoutEmail.Fields.begin(), withoutEmail.Fields.end(),
                                           [](const TFieldDefinition& f) { return f.Name == "Fax"; }));
    TTableDefinition withoutNameIndex = LibrarySchema::Supplier();
    withoutNameIndex.Indexes.pop_back();
    TTableDefinition withOldUniqueIndex = LibrarySchema::Supplier();
    withOldUniqueIndex.Indexes[0] = schema::Index("UniqueNameResTypeIX", {"Name", "ResType", "SectionID"},
                                                  schema::ixUnique | schema::ixCaseInsensitive);
    const struct {
        TTableDefinition Groups;
        TTableDefinition Supplier;
        const char* Held;
        const char* What;
    } cases[] = {
        {OldSchema::LibraryGroupsBeforeNameIndex(), LibrarySchema::Supplier(), "Groups",
         "add index to Groups Name field"},
        {LibrarySchema::Groups(), withFax, "Supplier", "remove the Supplier Fax field"},
        {LibrarySchema::Groups(), withoutEmail, "Supplier", "add the Supplier Email field"},
        {LibrarySchema::Groups(), withoutNameIndex, "Supplier", "add index to Supplier Name field"},
        {LibrarySchema::Groups(), withOldUniqueIndex, "Supplier", "update index on the Supplier table"},
    };
    CreateTables(*Jobs, JobsSchema::Tables());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (const auto& name : Library->TableNames()) {
            Library->DeleteTable(name);
        }
        for (TTableDefinition t : LibrarySchema::Tables()) {
            Library->CreateTable(SameEngineName(t.Name, "Groups")     ? c.Groups
                                 : SameEngineName(t.Name, "Supplier") ? c.Supplier
                                                                      : t);
        }
        Messages.Boxes.clear();
        EndCodes.clear();
        TTableHeldElsewhere held(LibraryDir, c.Held);
        ASSERT_TRUE(held.Holds());
        TDatabaseUpdates updates(Session, Messages, [this](int code) { EndCodes.push_back(code); });
        EXPECT_THROW(updates.UpdateDatabaseStructures(), EProcessEnded);
        EXPECT_THAT(EndCodes, ElementsAre(1));
        ASSERT_EQ(Messages.Boxes.size(), 1u);
        EXPECT_EQ(Messages.Boxes[0].Type, mtError);
        EXPECT_EQ(Messages.Boxes[0].Text,
                  std::string("Corvanta needs to update the database (") + c.What + close);
    }
}

TEST_F(DatabaseUpdatesTest, OtherEngineErrorsOfStepsNineteenToTwentyThreeAreShownAndTheUpdatesGoOn) {
    CreateTables(*Jobs, JobsSchema::Tables());
    CreateTables(*Library, OldSchema::LibraryTables());
    Library->CreateTable(OldSchema::LibraryGroupsBeforeNameIndex());
    // Two groups whose names differ only in case: the unique index of step 19 cannot be made.
    Insert(LibraryDatabaseName, "Groups",
           {{{"Name", std::string("Walls")}}, {{"Name", std::string("WALLS")}}});
    TDatabaseUpdates updates(Session, Messages, [this](int code) { EndCodes.push_back(code); });
    updates.UpdateDatabaseStructures();
    ASSERT_EQ(Messages.Boxes.size(), 1u);
    EXPECT_EQ(Messages.Boxes[0].Text, "Unexpected database engine error #9729");
    EXPECT_THAT(EndCodes, IsEmpty());
    // Groups is as it was, the later steps have run.
    EXPECT_TRUE(ReadTableDefinition(*Library, "Groups").Indexes.empty());
    EXPECT_EQ(Table(LibraryDatabaseName, "Groups")->RecordCount(), 2);
    EXPECT_TRUE(updates.DatabaseFieldExists(LibraryDatabaseName, "supplier", "Email"));
    EXPECT_FALSE(updates.DatabaseFieldExists(LibraryDatabaseName, "supplier", "Fax"));
    EXPECT_EQ(updates.DatabaseFieldSize(LibraryDatabaseName, "Item_S", "Description"), 200);
}

// Damage that only a verify sees (here a record whose bytes no longer match its checksum) must not
// be carried into a rewritten table, where no check would find it again: such a table is left as it
// is, its cost totals are not worked out (Jobs has no CostTotal then), and the check run repairs it.
TEST_F(DatabaseUpdatesTest, ATableThatDoesNotVerifyCleanIsLeftAsItIs) {
    CreateOldDatabases();
    auto spoil = [](const std::string& path, const std::string& text) {
        std::string bytes = ReadFile(path);
        const size_t at = bytes.find(text);
        ASSERT_NE(at, std::string::npos) << text;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    spoil(JobsDir + "Jobs.dat", "Office block");
    spoil(JobsDir + "Material.dat", "Resource ");
    const std::string jobs = ReadFile(JobsDir + "Jobs.dat");
    const std::string material = ReadFile(JobsDir + "Material.dat");

    TDatabasesDM& dm = OpenDatabasesDM(Environment());
    std::vector<std::string> damaged;
    for (const TDamagedTable& t : dm.DamagedTables()) {
        damaged.push_back(t.TableName);
        EXPECT_NE(t.Damage.find("Checksum for physical record # 1"), std::string::npos) << t.Damage;
    }
    FreeDatabasesDM();
    EXPECT_EQ(damaged, (std::vector<std::string>{"Jobs", "Material"}));
    // The warnings of the two tables, and no cost total that failed.
    ASSERT_EQ(Messages.Boxes.size(), 2u);
    for (const auto& box : Messages.Boxes) {
        EXPECT_NE(box.Text.find("has a damaged table"), std::string::npos) << box.Text;
    }
    EXPECT_THAT(EndCodes, IsEmpty());
    EXPECT_EQ(ReadFile(JobsDir + "Jobs.dat"), jobs);
    EXPECT_EQ(ReadFile(JobsDir + "Material.dat"), material);
    TDatabaseUpdates probe(Session, Messages);
    EXPECT_FALSE(probe.DatabaseFieldExists(JobsDatabaseName, "Jobs", "CostTotal"));
    EXPECT_FALSE(probe.DatabaseFieldExists(JobsDatabaseName, "Material", "Code"));
    EXPECT_TRUE(probe.DatabaseFieldExists(JobsDatabaseName, "Plant", "Code")); // the others are updated
}

TEST_F(DatabaseUpdatesTest, AnotherStepMeetingAHeldTableFailsStartupAndTheNextStartFinishes) {
    CreateOldDatabases();
    {
        TTableHeldElsewhere held(JobsDir, "Items");
        ASSERT_TRUE(held.Holds());
        try {
            Start();
            ADD_FAILURE() << "start-up went on";
        } catch (const EEngineError& e) {
            EXPECT_EQ(e.ErrorCode, ERR_ACCESS_DENIED);
        }
        EXPECT_THAT(Messages.Boxes, IsEmpty());
        EXPECT_THAT(EndCodes, IsEmpty());
    }
    // Jobs was finished before the Items table was reached; the next start does the rest.
    TDatabaseUpdates probe(Session, Messages);
    EXPECT_TRUE(probe.DatabaseFieldExists(JobsDatabaseName, "Jobs", "CostTotal"));
    EXPECT_FALSE(probe.DatabaseFieldExists(JobsDatabaseName, "Items", "Pad"));
    const std::vector<std::string> second = Start();
    EXPECT_EQ(second.front(), "Alter table Items add Pad Memo ");
    EXPECT_EQ(std::count(second.begin(), second.end(), "ALTER TABLE Jobs ADD CostTotal MONEY DEFAULT 0"), 0);
    EXPECT_EQ(Start().size(), 1u); // the supplier name index
    ExpectCurrentStructure();
}

TEST_F(DatabaseUpdatesTest, CostTotalsOfEveryJobThatIsNotAMasterJob) {
    CreateCurrentDatabases();
    const std::string J = JobsDatabaseName;
    auto job = [](const char* description, std::optional<bool> master) {
        TRow r{{"Description", std::string(description)}, {"Level", int64_t{1}}, {"HoursPerDay", 8.0}};
        if (master) {
            r["IsMasterJob"] = *master;
        }
        return r;
    };
    Insert(J, "Jobs",
           {job("material and sub-contract", false), job("master", true),
            job("labour, master unknown", std::nullopt), job("too large", false), job("ties", false)});
    auto row = [](int64_t jobID, int64_t res, TRow values) {
        values["JobID"] = jobID;
        values["ItemID"] = int64_t{1};
        values["ResID"] = res;
        return values;
    };
    Insert(J, "Material",
           {row(1, 1, {{"Quantity", 2.0}, {"Rate", 10.0}, {"DefaultWaste", 5.0}}), // 21
            row(2, 1, {{"Quantity", 1.0}, {"Rate", 50.0}}),
            row(4, 1, {{"Quantity", 1e300}, {"Rate", 1e10}})}); // beyond any total
    Insert(J, "SubCon",
           {row(1, 1, {{"Quantity", 2.0}, {"Rate", 10.0}}),      // 20, no waste
            row(5, 1, {{"Quantity", 3.0}, {"Rate", 0.03125}}),   // 0.09375 -> 0.0938
            row(5, 2, {{"Quantity", 1.0}, {"Rate", 0.03125}})}); // 0.0938 + 0.03125 -> 0.1250
    Insert(J, "Labour", {row(3, 1, {{"Men", 2.0}, {"Quantity", 1.5}, {"Rate", 12.5}})});         // 37.5
    Insert(J, "Plant", {row(3, 1, {{"Quantity", 4.0}, {"Rate", 2.5}, {"DefaultWaste", 10.0}})}); // 11

    TDatabaseUpdates updates(Session, Messages);
    EXPECT_EQ(updates.CheckJobs_CostTotal(), 1);
    ASSERT_EQ(Messages.Boxes.size(), 1u);
    EXPECT_EQ(Messages.Boxes[0].Type, mtInformation);
    EXPECT_EQ(Messages.Boxes[0].Text,
              "1 job(s) could not be updated because they are locked. Their cost total "
              "will be calculated when they are next opened.");
    std::vector<double> totals;
    auto jobs = Table(J, "Jobs");
    for (jobs->First(); !jobs->Eof(); jobs->Next()) {
        totals.push_back(jobs->FieldByName("CostTotal").AsCurrency());
    }
    EXPECT_THAT(totals, ElementsAre(41.0, 0.0, 48.5, 0.0, 0.125));
}

TEST(DatabaseUpdatesArithmetic, EachRowIsRoundedToFourDecimalsHalfToEven) {
    const struct {
        int64_t Total;
        long double Cost;
        int64_t Expected;
    } cases[] = {
        {0, 21.0L, 210000}, // 0.0000 + 21 (a waste factor of 1.05 times 20 is not exact, rounds to it)
        {0, (5.0L / 100 + 1) * 2 * 10, 210000},
        {0, 0.03125L, 312}, // ties: 312.5 to 312, 624.5 to 624, 313.5 to 314, -312.5 to -312
        {312, 0.03125L, 624},
        {1, 0.03125L, 314},
        {0, -0.03125L, -312},
        {0, 0.09375L, 938},
        {10, 0.0L, 10},
        {0, 922337203685.4775L, 9223372036854775},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddCostTerm(c.Total, c.Cost), c.Expected)
            << c.Total << " + " << static_cast<double>(c.Cost);
    }
    EXPECT_THROW(AddCostTerm(0, 1e300L), ECrvntException);
    EXPECT_THROW(AddCostTerm(0, -1e16L), ECrvntException);
}

TEST(DatabaseUpdatesProbe, AnIndexServesAFieldListExactlyOrAsItsBeginning) {
    TTableDefinition t;
    t.Primary = schema::Primary({"SupplierID"});
    t.Indexes = {schema::Index("UniqueNameResTypeIX", {"Name", "ResType", "SectionID"},
                               schema::ixUnique | schema::ixCaseInsensitive),
                 schema::Index("ByCity", {"City"}), // case-sensitive: does not count
                 schema::Index("ByNameX", {"NameX"}, schema::ixCaseInsensitive)};
    TIndexDefinition descending = schema::Index("ByTown", {"Town"}, schema::ixCaseInsensitive);
    descending.Descending = {true};
    t.Indexes.push_back(descending);
    const struct {
        const char* Fields;
        bool Found;
    } cases[] = {
        {"Name", true},
        {"name;restype", true},
        {"Name;ResType;SectionID", true},
        {"ResType", false},
        {"City", false},
        {"NameX", true},
        {"Town", false},
        {"SupplierID", false},
        {"Nam", false},
        {"Name;ResType;SectionID;More", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IndexForFieldsExists(t, c.Fields), c.Found) << c.Fields;
    }
    t.Primary = schema::Primary({"Code"}, schema::ixCaseInsensitive); // the primary index counts too
    EXPECT_TRUE(IndexForFieldsExists(t, "CODE"));
}

TEST(DatabaseUpdatesBackups, OnlyBackupFilesDirectlyInTheFolderGo) {
    TTestFolder folder;
    for (const char* f : {"a.dbk", "B.IBK", "c.bbk", "d.xbk", "keep.bk", "keep.dat", "sub/e.dbk"}) {
        folder.Write(f, "x");
    }
    DeleteUpdateBackups(folder.Path() + "/");
    EXPECT_EQ(ListFiles(folder.Path(), "*"), (std::vector<std::string>{"keep.bk", "keep.dat"}));
    EXPECT_TRUE(std::filesystem::exists(folder / "sub/e.dbk"));
    EXPECT_NO_THROW(DeleteUpdateBackups(folder / "missing/"));

    // A backup that cannot be deleted: the system's reason names the file.
    const std::string stuck = folder.Write("stuck.dbk", "x");
    TUnwritableFiles unwritable({::geteuid() == 0 ? stuck : folder.Path()});
    if (!unwritable.Works) {
        GTEST_SKIP() << "a file cannot be protected here";
    }
    try {
        DeleteUpdateBackups(folder.Path() + "/");
        ADD_FAILURE() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_THAT(e.Message(), ::testing::StartsWith("Cannot delete the file " + stuck + ": "));
    }
}

} // namespace
} // namespace crvnt::test
