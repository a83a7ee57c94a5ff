// The Library database checks against real Library tables: exact log lines, the flag in both modes,
// and the records afterwards.

#include "checks/LibraryChecks.h"
#include "data/LibrarySchema.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"
#include "tests/checks/CheckTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace crvnt {
namespace {

using namespace checktest;

constexpr const char* SectionsHeading = "Checking for Records not in any Section";
constexpr const char* SuppliersHeading = "Checking Supplier records";
constexpr const char* OrphansHeading = "Checking for Orphan Item Resource Records";

class LibraryChecks : public ::testing::Test {
protected:
    TCheckDatabases db;

    void AddSection(int sectionID, const std::string& name) {
        db.Insert("Sections", {{"SectionID", sectionID}, {"Name", name}}, cdLibrary);
    }
    void AddMaterial(TVal sectionID) {
        db.Insert("Material", {{"Description", "Bricks"}, {"SectionID", sectionID}}, cdLibrary);
    }
    // A library item; the explicit number also raises the table's last auto-increment value.
    void AddItem(int libItemID, TVal sectionID = 1) {
        db.Insert(
            "Items",
            {{"LibItemID", libItemID}, {"Description", "Wall"}, {"Quantity", 1.0}, {"SectionID", sectionID}},
            cdLibrary);
    }
    void AddItemLine(const std::string& table, int libItemID, int displayOrder,
                     const std::string& description) {
        db.Insert(table,
                  {{"LibItemID", libItemID}, {"DisplayOrder", displayOrder}, {"Description", description}},
                  cdLibrary);
    }
    void AddSupplier(const std::string& name, TVal resType, int sectionID = 1) {
        db.Insert("Supplier", {{"Name", name}, {"ResType", resType}, {"SectionID", sectionID}}, cdLibrary);
    }
    TRows Sections() { return db.Rows("Sections", {"SectionID", "Name"}, cdLibrary); }
};

std::string Created(unsigned ref, unsigned id) {
    return "Created section <(Ref " + std::to_string(ref) + ") Check&Repair Added> (ID " +
           std::to_string(id) + ")";
}

// --- CheckSectionRecords ---------------------------------------------------------------------------

TEST_F(LibraryChecks, MissingSectionsAreCreatedUnderTheirNumbersInTheOrderFirstMet) {
    AddSection(1, "General");
    AddSection(10, "Ten"); // last auto-increment value 10
    AddMaterial(7);
    AddMaterial(1);
    AddItem(1, 9);
    AddItem(2, 7);
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, SectionsHeading},
                                       {2, lkError, "There are 2 missing sections"},
                                       {2, lkRepaired, Created(700, 7)},
                                       {2, lkRepaired, Created(701, 9)}}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Ctx.FCurrentLevel, 1);
    EXPECT_FALSE(db.tbl2.Active());
    EXPECT_EQ(Sections(), (TRows{"1|General", "7|(Ref 700) Check&Repair Added",
                                 "9|(Ref 701) Check&Repair Added", "10|Ten"}));

    // Everything has its section now; the counter starts at 700 again on the next run.
    db.Ctx.ClearLog();
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, SectionsHeading}}));
}

TEST_F(LibraryChecks, FirstMetOrderIsTableOrderNotNumberOrder) {
    AddSection(20, "Twenty");
    db.Insert("LCats", {{"Name", "Trades"}, {"SectionID", 9}}, cdLibrary);
    db.Insert("ItemCats", {{"Name", "Walls"}, {"SectionID", 4}}, cdLibrary);
    AddSupplier("Acme", "M", 9);
    AddMaterial(12);
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Texts(), (std::vector<std::string>{SectionsHeading, "There are 3 missing sections",
                                                        Created(700, 12), Created(701, 9), Created(702, 4)}));
}

TEST_F(LibraryChecks, SectionAboveTheLastAutoIncValueIsReportedCorrupt) {
    AddSection(8, "Eight"); // last auto-increment value 8
    AddMaterial(7);
    AddItem(1, 9);
    AddItem(2, 7);
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, SectionsHeading},
                         {2, lkError, "There are 2 missing sections"},
                         {2, lkRepaired, Created(700, 7)},
                         {2, lkError, "Unable to restore section ID 9: the value appears to be corrupt"}}));
    EXPECT_TRUE(errors);
    EXPECT_EQ(Sections(), (TRows{"7|(Ref 700) Check&Repair Added", "8|Eight"}));
}

TEST_F(LibraryChecks, CheckOnlyReportsAndCreatesNothing) {
    AddSection(10, "Ten");
    AddMaterial(7);
    AddItem(1, 9);
    db.StartRun(cdLibrary, false);
    bool errors = false;
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, SectionsHeading}, {2, lkError, "There are 2 missing sections"}}));
    EXPECT_TRUE(errors);
    EXPECT_EQ(Sections(), (TRows{"10|Ten"}));
}

TEST_F(LibraryChecks, RecordWithoutSectionCountsAsSectionZero) {
    AddSection(1, "General");
    AddMaterial(nullptr);
    AddSupplier("Acme", "M", 0);
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, SectionsHeading},
                                       {2, lkError, "There are 1 missing sections"},
                                       {2, lkRepaired, Created(700, 0)}}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(Sections(), (TRows{"0|(Ref 700) Check&Repair Added", "1|General"}));

    // With a section 0 there is nothing to report.
    db.Ctx.ClearLog();
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, SectionsHeading}}));
}

TEST_F(LibraryChecks, SectionCheckReadsTheElevenSectionOwnedTables) {
    AddSection(1, "General");
    AddMaterial(1);
    AddMaterial(1);
    AddItemLine("Item_M", 1, 1, "line");
    db.StartRun(cdLibrary, false);
    bool errors = false;
    CheckSectionRecords(db.Ctx, errors);
    std::vector<std::string> starts;
    for (const auto& call : db.Ctx.StepCalls)
        if (call.rfind("start ", 0) == 0)
            starts.push_back(call);
    // Sections and the item-resource tables are passed over; each step is one record.
    std::vector<std::string> expected;
    for (const char* table : {"Material", "Labour", "Plant", "SubCon", "MCats", "LCats", "PCats", "SCats",
                              "Supplier", "Items", "ItemCats"})
        expected.push_back(std::string("start ") + SectionsHeading + " - " + table +
                           (std::string(table) == "Material" ? " 2" : " 0"));
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "finish"), 11);
    EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "step"), 2);
    EXPECT_FALSE(errors);
}

TEST_F(LibraryChecks, SectionCheckStopsAtOnce) {
    AddMaterial(7);
    db.StartRun(cdLibrary, true);
    db.Ctx.FStopChecking = true;
    bool errors = false;
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, SectionsHeading}}));
    EXPECT_FALSE(errors);
    EXPECT_TRUE(Sections().empty());
}

// --- CheckSuppliers --------------------------------------------------------------------------------

TEST_F(LibraryChecks, SuppliersWithBadResTypeAreGroupedUnderMaterials) {
    AddSupplier("Mason Ltd", "M");
    AddSupplier("Labour Co", "L");
    AddSupplier("Plant Hire", "P");
    AddSupplier("Subbies", "S");
    AddSupplier("lower case", "m");
    AddSupplier("Unknown", "X");
    AddSupplier("A very long supplier name that goes on and on", "l");
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        db.Ctx.ClearLog();
        db.StartRun(cdLibrary, repairing);
        bool errors = false;
        CheckSuppliers(db.Ctx, errors);
        TLogLines expected{{1, lkHeading, SuppliersHeading}};
        for (const auto& [code, name] : std::vector<std::pair<std::string, std::string>>{
                 {"m", "lower case"}, {"X", "Unknown"}, {"l", "A very long supplier name that goes on..."}}) {
            expected.push_back({2, lkError, "Bad ResType '" + code + "' for <" + name + ">"});
            if (repairing)
                expected.push_back({2, lkRepaired, "Supplier has been grouped under Materials suppliers"});
        }
        EXPECT_EQ(db.Ctx.Lines, expected);
        EXPECT_EQ(errors, !repairing);
        EXPECT_FALSE(db.tbl2.Active());
    }
    EXPECT_EQ(db.Rows("Supplier", {"Name", "ResType"}, cdLibrary),
              (TRows{"Mason Ltd|M", "Labour Co|L", "Plant Hire|P", "Subbies|S", "lower case|M", "Unknown|M",
                     "A very long supplier name that goes on and on|M"}));
}

TEST_F(LibraryChecks, SupplierWithEmptyResType) {
    // The suite requires a ResType; a table written without that rule can still hold an empty one.
    auto& library = *TTableEngine::Instance().DefaultSession().FindDatabase(LibraryDatabaseName);
    TTableDefinition spec = LibrarySchema::Supplier();
    for (auto& field : spec.Fields)
        if (field.Name == "ResType")
            field.Required = false;
    library.CreateTable(spec, true);
    AddSupplier("Blank", nullptr);
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckSuppliers(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, SuppliersHeading},
                         {2, lkError, "Bad ResType '' for <Blank>"},
                         {2, lkRepaired, "Supplier has been grouped under Materials suppliers"}}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Rows("Supplier", {"Name", "ResType"}, cdLibrary), (TRows{"Blank|M"}));
}

TEST_F(LibraryChecks, SupplierRepairThatCollidesEndsTheCheckWithTheEngineMessage) {
    // "Acme" exists as a materials supplier; grouping the bad "Acme" there too would duplicate the
    // unique name-and-type key.
    AddSupplier("Acme", "M");
    AddSupplier("Acme", "Q");
    AddSupplier("Zed", "Q");
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckSuppliers(db.Ctx, errors);
    ASSERT_EQ(db.Ctx.Lines.size(), 3u);
    EXPECT_EQ(db.Ctx.Lines[1], (TLogLine{2, lkError, "Bad ResType 'Q' for <Acme>"}));
    EXPECT_EQ(db.Ctx.Lines[2].Level, 2);
    EXPECT_EQ(db.Ctx.Lines[2].Kind, lkException);
    EXPECT_NE(db.Ctx.Lines[2].Text.find("9729"), std::string::npos) << db.Ctx.Lines[2].Text;
    EXPECT_TRUE(errors);
    EXPECT_EQ(db.Rows("Supplier", {"Name", "ResType"}, cdLibrary), (TRows{"Acme|M", "Acme|Q", "Zed|Q"}));
}

// --- CheckOrphanItemResources ----------------------------------------------------------------------

TEST_F(LibraryChecks, OrphanLinesRecreateTheirItemOnce) {
    AddItem(1);
    AddItem(5); // last auto-increment value 5
    AddItemLine("Item_M", 1, 1, "Cement");
    AddItemLine("Item_L", 4, 1, "Bricklayer");
    AddItemLine("Item_L", 4, 2, "Labourer");
    AddItemLine("Item_S", 4, 1, "Scaffolding");
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckOrphanItemResources(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, OrphansHeading},
                         {2, lkError, "Orphan found in Item_L table : <Bricklayer>"},
                         {2, lkRepaired, "Item (ref 5000) Added to contain orphan resource(s)"}}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Ctx.FCurrentLevel, 1);
    EXPECT_FALSE(db.tbl2.Active());
    EXPECT_EQ(
        db.Rows("Items", {"LibItemID", "Description", "Quantity", "SectionID"}, cdLibrary),
        (TRows{"1|Wall|1|1",
               "4|(Ref: 5000) Added for Orphan Resources by Check & Repair on " + db.NowText() + "|1|<null>",
               "5|Wall|1|1"}));
    // Step texts name each table and are not logged.
    EXPECT_NE(std::find(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "start Checking Item_L Table... 2"),
              db.Ctx.StepCalls.end());
}

TEST_F(LibraryChecks, RecreatedItemJoinsTheFirstSectionSoTheNextRunFindsItInASection) {
    AddSection(3, "Walls");
    AddSection(8, "Roofs");
    AddItem(5, 3);
    AddItemLine("Item_P", 2, 1, "Mixer");
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckOrphanItemResources(db.Ctx, errors);
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Rows("Items", {"LibItemID", "SectionID"}, cdLibrary), (TRows{"2|3", "5|3"}));
    CheckSectionRecords(db.Ctx, errors);
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Ctx.Lines.back(), (TLogLine{1, lkHeading, SectionsHeading}));
}

TEST_F(LibraryChecks, OrphanItemAboveTheLastAutoIncValueIsReportedCorrupt) {
    AddItem(6);
    AddItemLine("Item_P", 99, 1, "Mixer");
    AddItemLine("Item_S", 3, 1, "Roofer");
    AddItemLine("Item_S", 3, 2, "   Tiler\r\nsecond line");
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckOrphanItemResources(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, OrphansHeading},
                         {2, lkError, "Orphan found in Item_P table : <Mixer>"},
                         {2, lkError, "Unable to restore item ID 99: the value appears to be corrupt"},
                         {2, lkError, "Orphan found in Item_S table : <Roofer>"},
                         {2, lkRepaired, "Item (ref 5000) Added to contain orphan resource(s)"}}));
    EXPECT_TRUE(errors);
    EXPECT_EQ(db.Rows("Items", {"LibItemID"}, cdLibrary), (TRows{"3", "6"}));
}

TEST_F(LibraryChecks, OrphanCheckOnlyReportsEachLine) {
    AddItem(9);
    AddItemLine("Item_M", 2, 1, "Sand");
    AddItemLine("Item_S", 2, 1, "Glazier");
    db.StartRun(cdLibrary, false);
    bool errors = false;
    CheckOrphanItemResources(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, OrphansHeading},
                                       {2, lkError, "Orphan found in Item_M table : <Sand>"},
                                       {2, lkError, "Orphan found in Item_S table : <Glazier>"}}));
    EXPECT_TRUE(errors);
    EXPECT_EQ(db.RecordCount("Items", cdLibrary), 1);
}

TEST_F(LibraryChecks, OrphanCheckFailureEndsTheCheckAfterWhatItRepaired) {
    AddItem(9);
    AddItemLine("Item_M", 2, 1, "Sand");
    // The Item_L table is gone: the check fails there, after repairing what it met before.
    TTableEngine::Instance().DefaultSession().FindDatabase(LibraryDatabaseName)->DeleteTable("Item_L");
    db.StartRun(cdLibrary, true);
    bool errors = false;
    CheckOrphanItemResources(db.Ctx, errors);
    ASSERT_EQ(db.Ctx.Lines.size(), 4u);
    EXPECT_EQ(db.Ctx.Lines[2],
              (TLogLine{2, lkRepaired, "Item (ref 5000) Added to contain orphan resource(s)"}));
    EXPECT_EQ(db.Ctx.Lines[3].Kind, lkException);
    EXPECT_EQ(db.Ctx.Lines[3].Level, 2);
    EXPECT_TRUE(errors);
    EXPECT_FALSE(db.tbl2.Active());
    EXPECT_EQ(db.Rows("Items", {"LibItemID"}, cdLibrary), (TRows{"2", "9"}));
}

} // namespace
} // namespace crvnt
