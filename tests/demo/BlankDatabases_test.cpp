// Blank databases and blank-database zips: every table of both structures is created empty and reads
// back as defined; an existing table stops the build before anything is written; the zips hold each
// table's files with the index file under TableName + ".IDX", and that member is what reconstruction
// needs: put over a table's index file, it lets a repair rebuild the table's own indexes.

#include "data/CrvntExceptions.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "demo/BlankDatabases.h"
#include "demo/BlankZips.h"
#include "engine/io/EngineError.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "tests/platform/TestFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace crvnt {
namespace {

using test::TTestFolder;
using ::testing::HasSubstr;

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool HasBlobFields(const TTableDefinition& spec) {
    return std::any_of(spec.Fields.begin(), spec.Fields.end(),
                       [](const TFieldDefinition& f) { return f.DataType == dtBlob; });
}

struct TBlankCase {
    TDatabaseKind Kind;
    TStructureKind Structure;
    size_t Tables;
};

TEST(BlankDatabases, EveryTableIsCreatedEmptyAndReadsBackAsDefined) {
    for (const TBlankCase c : {TBlankCase{dkJobs, skCurrent, 13}, TBlankCase{dkJobs, skOld, 12},
                               TBlankCase{dkLibrary, skCurrent, 18}, TBlankCase{dkLibrary, skOld, 16}}) {
        SCOPED_TRACE(std::string(DatabaseCaption(c.Kind)) + (c.Structure == skOld ? " old" : " current"));
        TTestFolder dir;
        const std::string folder = dir / "nested/db"; // created with its parents
        CreateBlankDatabase(c.Kind, c.Structure, folder);

        const auto specs = BlankTableDefinitions(c.Kind, c.Structure);
        ASSERT_EQ(specs.size(), c.Tables);
        TEngineSession session(TTableEngine::Instance());
        session.AddDatabase("Blank", folder);
        for (const auto& spec : specs) {
            SCOPED_TRACE(spec.Name);
            TEngineTable t(session);
            t.DatabaseName = "Blank";
            t.TableName = spec.Name;
            t.Exclusive = true;
            t.Open();
            EXPECT_EQ(t.RecordCount(), 0);
            const TTableDefinition read = t.Structure();
            ASSERT_EQ(read.Fields.size(), spec.Fields.size());
            for (size_t i = 0; i < spec.Fields.size(); ++i) {
                EXPECT_EQ(read.Fields[i].Name, spec.Fields[i].Name);
                EXPECT_EQ(read.Fields[i].DataType, spec.Fields[i].DataType);
                EXPECT_EQ(read.Fields[i].Length, spec.Fields[i].Length);
            }
            ASSERT_EQ(read.Indexes.size(), spec.Indexes.size());
            for (size_t i = 0; i < spec.Indexes.size(); ++i)
                EXPECT_EQ(read.Indexes[i].Fields, spec.Indexes[i].Fields) << spec.Indexes[i].Name;
            t.Close();
            EXPECT_EQ(std::filesystem::exists(folder + "/" + spec.Name + ".blb"), HasBlobFields(spec));
        }
    }
}

TEST(BlankDatabases, OldStructureIsTheOneTheUpdatesStartFrom) {
    const auto old = BlankTableDefinitions(dkLibrary, skOld);
    const TTableDefinition* supplier = FindTableDefinition(old, "Supplier");
    ASSERT_NE(supplier, nullptr);
    EXPECT_NE(FindFieldDefinition(*supplier, "Fax"), nullptr);
    EXPECT_EQ(FindFieldDefinition(*supplier, "Email"), nullptr);
    const TIndexDefinition* ix = FindIndexDefinition(*supplier, "UniqueNameResTypeIX");
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->Fields.front(), "Name");
    EXPECT_EQ(FindTableDefinition(old, "Groups"), nullptr);
    EXPECT_EQ(FindTableDefinition(BlankTableDefinitions(dkJobs, skOld), "bqfiles"), nullptr);
    EXPECT_EQ(FindFieldDefinition(*FindTableDefinition(BlankTableDefinitions(dkJobs, skOld), "Material"),
                                  "Description")
                  ->Length,
              70);
}

TEST(BlankDatabases, AnExistingTableStopsTheBuildBeforeAnythingIsWritten) {
    TTableEngine::Instance(); // the engine's settings name the files
    TTestFolder dir;
    const std::string folder = dir.MakeFolder("Jobs");
    dir.Write("Jobs/users.dat", "not a table"); // "Users", in another letter case
    try {
        CreateBlankDatabase(dkJobs, skCurrent, folder);
        FAIL() << "no error";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, ERR_TABLE_EXISTS);
        EXPECT_THAT(e.what(), HasSubstr("Users"));
    }
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"users.dat"});
    EXPECT_EQ(test::ReadFile(folder + "/users.dat"), "not a table");

    CreateBlankDatabase(dkJobs, skCurrent, folder, /*overwrite*/ true);
    EXPECT_TRUE(std::filesystem::exists(folder + "/Jobs.dat"));
}

TEST(BlankDatabases, AFolderThatCannotBeCreatedIsNamed) {
    TTestFolder dir;
    const std::string file = dir.Write("plain-file", "x");
    try {
        CreateBlankDatabase(dkLibrary, skCurrent, file + "/Library");
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("Unable to create the Library database folder <" + file + "/Library>"));
    }
}

TEST(BlankZips, HoldEveryTableFileWithTheIndexUnderItsUpperCaseMemberName) {
    TTestFolder dir;
    InstallBlankZips(dir / "common/dbzips");
    for (TDatabaseKind kind : {dkJobs, dkLibrary}) {
        const std::string zip = dir / ("common/dbzips/" + std::string(BlankZipName(kind)));
        std::set<std::string> expected;
        for (const auto& spec : BlankTableDefinitions(kind, skCurrent)) {
            expected.insert(spec.Name + ".dat");
            expected.insert(spec.Name + ".IDX");
            if (HasBlobFields(spec))
                expected.insert(spec.Name + ".blb");
        }
        const auto members = ZipMemberNames(zip);
        EXPECT_EQ(std::set<std::string>(members.begin(), members.end()), expected) << zip;
        EXPECT_EQ(members.size(), expected.size());
    }
    EXPECT_EQ(BlankIndexMemberName("Item_M"), "Item_M.IDX");
    // Nothing but the two zips is left in the folder (no temporary files).
    EXPECT_EQ(FilesIn(dir / "common/dbzips"),
              (std::vector<std::string>{"BlankJobs.zip", "BlankLibrary.zip"}));
    // A second install replaces the zips whole.
    InstallBlankZips(dir / "common/dbzips");
    EXPECT_EQ(FilesIn(dir / "common/dbzips"),
              (std::vector<std::string>{"BlankJobs.zip", "BlankLibrary.zip"}));
}

TEST(BlankZips, IndexMemberLetsARepairRebuildTheTablesOwnIndexes) {
    TTestFolder dir;
    const std::string zip = dir / "BlankJobs.zip";
    BuildBlankZip(dkJobs, zip);

    const std::string folder = dir / "Jobs";
    CreateBlankDatabase(dkJobs, skCurrent, folder);
    TEngineSession session(TTableEngine::Instance());
    session.AddDatabase("Jobs", folder);
    {
        TEngineTable t(session);
        t.DatabaseName = "Jobs";
        t.TableName = "Items";
        t.Exclusive = true;
        t.Open();
        for (int i = 1; i <= 5; ++i) {
            t.Append();
            t.FieldByName("JobID").SetInteger(7);
            t.FieldByName("ItemID").SetInteger(i);
            t.FieldByName("DisplayOrder").SetInteger(6 - i);
            t.FieldByName("Description").SetString("Item " + std::to_string(i));
            t.Post();
        }
        t.Close();
    }
    // The index file is lost; a plain open replaces it by one on the record ID alone. The blank
    // member puts the table's own definitions back, and the repair rebuilds the trees.
    std::filesystem::remove(folder + "/Items.idx");
    {
        std::ofstream out(folder + "/Items.idx", std::ios::binary);
        out << ReadZipMember(zip, "items.idx"); // looked up without regard to case
    }
    TEngineTable t(session);
    t.DatabaseName = "Jobs";
    t.TableName = "Items";
    t.Exclusive = true;
    t.RepairTable(true);
    EXPECT_TRUE(t.VerifyTable());
    t.Open();
    t.SetIndexName("DisplayOrderIX");
    t.First();
    EXPECT_EQ(t.FieldByName("ItemID").AsInteger(), 5);
    EXPECT_EQ(t.RecordCount(), 5);
}

TEST(BlankZips, ErrorsNameTheZipAndTheMember) {
    TTestFolder dir;
    const std::string zip = dir / "BlankLibrary.zip";
    BuildBlankZip(dkLibrary, zip);
    try {
        ReadZipMember(zip, "Nothing.IDX");
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_EQ(std::string(e.what()), "Nothing.IDX is not present in zip <" + zip + ">");
    }
    const std::string junk = dir.Write("junk.zip", "this is no zip archive");
    EXPECT_THROW(ZipMemberNames(junk), ECrvntException);
    try {
        BuildBlankZip(dkJobs, dir / "missing/folder/BlankJobs.zip");
        FAIL() << "no error";
    } catch (const ECrvntException& e) {
        EXPECT_THAT(e.what(), HasSubstr(dir / "missing/folder/BlankJobs.zip"));
    }
}

} // namespace
} // namespace crvnt
