// The helpers every logical check shares: AbbreviateText, GetJobDescription, the check frame and the
// Jobs run lists.

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "checks/JobsRunData.h"
#include "tests/checks/CheckTestFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace crvnt {
namespace {

using checktest::TCheckDatabases;
using checktest::TFakeCheckContext;
using checktest::TLogLines;

struct TAbbreviateCase {
    const char* Text;
    int L;
    const char* Expected;
};

TEST(AbbreviateText, TableOfCases) {
    const TAbbreviateCase cases[] = {
        {"", 10, ""},
        {"   \t\n\x01Hello", 10, "Hello"},                // codes 0..32 dropped at the front
        {"  \r\nSecond line", 40, "Second line"},         // a leading CR LF is among them
        {"Line one\r\nLine two", 40, "Line one"},         // only what stands before the first CR
        {"Line one\nLine two", 40, "Line one\nLine two"}, // a bare LF does not end the text
        {"abcdefghij", 10, "abcdefghij"},                 // exactly L characters
        {"abc   ", 10, "abc   "},                         // a short rest keeps its trailing blanks
        {"abcdefghij klm", 10, "abcdefghij..."},          // character L + 1 is a space: cut after L
        {"abc defghijklm", 10, "abc..."},                 // else after the last space within L
        {"ab cd efghijklm", 10, "ab cd..."},
        {"abcdefghijklmn", 10, "abcdefghij..."}, // no space at all: cut after L
        {"abcdefghi  xyz", 10, "abcdefghi..."},  // trailing blanks removed before "..."
        {"abcdefgh\t ijklm", 10, "abcdefgh..."}, // tab before the cut counts as white space
        {"\xe9t\xe9 \xe9t\xe9 \xe9t\xe9", 7, "\xe9t\xe9 \xe9t\xe9..."}, // code page bytes count one each
        {"Added for Orphan Resources by Check & Repair on 05/03/24", 40,
         "Added for Orphan Resources by Check &..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AbbreviateText(c.Text, c.L), c.Expected) << "text \"" << c.Text << "\", L " << c.L;
}

TEST(CheckHelpers, ResourceCodesAndTablesInTheirOrder) {
    EXPECT_STREQ(ResTypeCodes[0], "M");
    EXPECT_STREQ(ResTypeCodes[1], "L");
    EXPECT_STREQ(ResTypeCodes[2], "P");
    EXPECT_STREQ(ResTypeCodes[3], "S");
    EXPECT_STREQ(JobResourceTables[0], "Material");
    EXPECT_STREQ(JobResourceTables[1], "Labour");
    EXPECT_STREQ(JobResourceTables[2], "Plant");
    EXPECT_STREQ(JobResourceTables[3], "SubCon");
}

TEST(CheckHelpers, SameTextIgnoringCaseCoversCodePageLetters) {
    EXPECT_TRUE(SameTextIgnoringCase("SuperUser", "SUPERUSER"));
    EXPECT_TRUE(SameTextIgnoringCase("J\xe9r\xf4me", "J\xc9R\xd4ME"));
    EXPECT_FALSE(SameTextIgnoringCase("SuperUser", "SuperUser "));
    EXPECT_FALSE(SameTextIgnoringCase("Super", "SuperUser"));
}

// --- The frame ------------------------------------------------------------------------------------

TEST(CheckFrame, HeadingAtTheCurrentLevelAndOwnLinesOneDeeper) {
    TFakeCheckContext ctx;
    ctx.FCurrentLevel = 1;
    bool errors = false;
    RunLogicalCheck(ctx, "Checking Things", errors, {}, [&] {
        LogWarning(ctx, "a warning");
        LogRepaired(ctx, "a repair");
    });
    EXPECT_EQ(ctx.Lines, (TLogLines{{1, lkHeading, "Checking Things"},
                                    {2, lkWarning, "a warning"},
                                    {2, lkRepaired, "a repair"}}));
    EXPECT_EQ(ctx.FCurrentLevel, 1);
    EXPECT_FALSE(errors);
}

TEST(CheckFrame, ExceptionIsLoggedAtTheCheckLevelSetsTheFlagAndEndsTheCheck) {
    TFakeCheckContext ctx;
    ctx.FCurrentLevel = 1;
    bool errors = false;
    bool after = false;
    RunLogicalCheck(ctx, "Checking Things", errors, {nullptr}, [&] {
        TLevelGuard deeper(ctx, 3); // an inner operation's own indent is undone on the way out
        throw std::runtime_error("Unable to position table on folder");
        after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_TRUE(errors);
    EXPECT_EQ(ctx.FCurrentLevel, 1);
    EXPECT_EQ(ctx.Lines, (TLogLines{{1, lkHeading, "Checking Things"},
                                    {2, lkException, "Unable to position table on folder"}}));
}

TEST(CheckFrame, FindingsSetTheFlagOnlyWhenNotRepairing) {
    for (bool repairing : {false, true}) {
        TFakeCheckContext ctx;
        ctx.FRepairing = repairing;
        bool errors = false;
        EXPECT_EQ(LogFinding(ctx, errors, "found"), repairing);
        EXPECT_EQ(errors, !repairing);
        bool unrepairable = false;
        LogUnrepairable(ctx, unrepairable, "cannot fix");
        EXPECT_TRUE(unrepairable);
        EXPECT_EQ(ctx.Lines, (TLogLines{{0, lkError, "found"}, {0, lkError, "cannot fix"}}));
    }
}

TEST(CheckFrame, ExceptionCancelsThePendingInsertOfTheWrittenTable) {
    TCheckDatabases db(false);
    db.StartRun(cdJobs, true);
    bool errors = false;
    RunLogicalCheck(db.Ctx, "Checking Jobs", errors, {db.Ctx.tblJobs}, [&] {
        db.tblJobs.Append();
        db.tblJobs.FieldByName("Description").SetString("half made");
        throw std::runtime_error("failed");
    });
    EXPECT_TRUE(errors);
    EXPECT_EQ(db.tblJobs.State(), TDatasetState::dsBrowse);
    EXPECT_EQ(db.RecordCount("Jobs"), 0);
}

// --- Run lists ------------------------------------------------------------------------------------

TEST(JobsRunData, ListsLiveInTheContextUntilFreed) {
    TFakeCheckContext ctx;
    EXPECT_EQ(FindJobsRunData(ctx), nullptr);
    TJobsRunData& data = JobsRunData(ctx);
    data.CreateFolderLists();
    data.AddFolder(7, {.Name = "A", .ParentID = 0});
    data.AddFolder(9, {.Name = "B", .ParentID = 7});
    data.AddFolder(7, {.Name = "A again", .ParentID = 0}); // a duplicate ID: look-ups find the first
    data.CreateJobIDs();
    data.AddJobID(3);
    EXPECT_EQ(&JobsRunData(ctx), &data);
    EXPECT_EQ(data.IndexOfFolder(7), 0);
    EXPECT_EQ(data.IndexOfFolder(9), 1);
    EXPECT_EQ(data.IndexOfFolder(0), -1);
    EXPECT_TRUE(data.JobExists(3));
    EXPECT_FALSE(data.JobExists(4));
    FreeJobFolderLists(ctx);
    EXPECT_EQ(FindJobsRunData(ctx), nullptr);
}

// --- GetJobDescription ------------------------------------------------------------------------------

TEST(GetJobDescription, AbbreviatedDescriptionOrQuestionMarks) {
    TCheckDatabases db(false);
    const int64_t id =
        db.Insert("Jobs", {{"Description", "  Extension to the rear of 14 Mill Lane, Upper Dunford\r\n"
                                           "second line"},
                           {"Level", 3},
                           {"HoursPerDay", 8.0}});
    db.StartRun(cdJobs, false);
    EXPECT_EQ(GetJobDescription(db.Ctx, static_cast<int32_t>(id)),
              "Extension to the rear of 14 Mill Lane,...");
    EXPECT_EQ(GetJobDescription(db.Ctx, static_cast<int32_t>(id + 1)), "???");
}

} // namespace
} // namespace crvnt
