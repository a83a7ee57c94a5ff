// CheckFolderContents over a small Jobs database: faulty entries, jobs in no folder, the lists it
// relies on, stopping.

#include "checks/FolderContentsCheck.h"
#include "checks/JobFolderChecks.h"
#include "checks/JobOrphanChecks.h"
#include "checks/JobsRunData.h"
#include "tests/checks/CheckTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace crvnt {
namespace {

using checktest::TCheckDatabases;
using checktest::TLogLines;
using checktest::TRows;

constexpr const char* Heading = "Checking Folder Contents";

// Folders SuperUser (1) and Projects (2); jobs Alpha (1), Beta (2), Gamma (3, in no folder) and Delta
// (4, in no folder, with a comment). Entries in primary-key order (FolderID, JobID): Alpha in two
// folders, Beta, then three faulty entries in a row: a missing job, a missing folder, and both missing.
void BuildDatabase(TCheckDatabases& db) {
    db.Insert("Folders", {{"Name", "SuperUser"}, {"ParentID", 0}, {"IsUserRootFolder", true}});
    db.Insert("Folders", {{"Name", "Projects"}, {"ParentID", 0}});
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        db.Insert("Jobs", {{"Description", name}, {"Level", 3}, {"HoursPerDay", 8.0}});
    db.Insert(
        "Jobs",
        {{"Description", "Delta"}, {"Level", 3}, {"HoursPerDay", 8.0}, {"Comment", "Client wants oak"}});
    for (auto [folder, job] : {std::pair{1, 1}, {2, 1}, {2, 2}, {2, 77}, {5, 2}, {6, 88}})
        db.Insert("FolderContents", {{"FolderID", folder}, {"JobID", job}});
}

// The folder and job lists, as CheckJobFolders and CheckJobs leave them.
void BuildLists(TCheckDatabases& db) {
    bool errors = false;
    CheckJobFolders(db.Ctx, errors);
    CheckJobs(db.Ctx, errors);
    ASSERT_FALSE(errors);
    db.Ctx.ClearLog();
    db.Ctx.StepCalls.clear();
}

TEST(CheckFolderContents, FaultyEntriesAndJobsInNoFolder) {
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        TCheckDatabases db(false);
        BuildDatabase(db);
        db.StartRun(cdJobs, repairing);
        BuildLists(db);
        bool errors = false;
        CheckFolderContents(db.Ctx, errors);

        TLogLines lines{{1, lkHeading, Heading}};
        auto finding = [&](const char* text, const char* repair) {
            lines.push_back({2, lkError, text});
            if (repairing)
                lines.push_back({2, lkRepaired, repair});
        };
        finding("Entry found for non-existent job (id 77)", "Entry deleted");
        finding("Entry found for non-existent folder (id 5)", "Entry deleted");
        finding("Entry found for non-existent folder (id 6)", "Entry deleted"); // its job is missing too
        finding("Job <Gamma> is an orphan, it is not in a job folder",
                "Job has been placed in SuperUser's folder");
        finding("Job <Delta> is an orphan, it is not in a job folder",
                "Job has been placed in SuperUser's folder");
        EXPECT_EQ(db.Ctx.Lines, lines);
        EXPECT_EQ(errors, !repairing);

        const std::string note = "Orphan - moved to SuperUser by Check & Repair on " + db.NowText() + "\r\n";
        if (repairing) {
            EXPECT_EQ(db.Rows("FolderContents", {"FolderID", "JobID"}),
                      (TRows{"1|1", "1|3", "1|4", "2|1", "2|2"}));
            EXPECT_EQ(db.Rows("Jobs", {"JobID", "Comment"}),
                      (TRows{"1|<null>", "2|<null>", "3|" + note, "4|" + note + "Client wants oak"}));
        } else {
            EXPECT_EQ(db.Rows("FolderContents", {"FolderID", "JobID"}),
                      (TRows{"1|1", "2|1", "2|2", "2|77", "5|2", "6|88"}));
            EXPECT_EQ(db.Rows("Jobs", {"JobID", "Comment"}),
                      (TRows{"1|<null>", "2|<null>", "3|<null>", "4|Client wants oak"}));
        }
        // Six entries and four jobs, one step each.
        EXPECT_EQ(db.Ctx.StepCalls.front(), "start Checking Folder Contents 10");
        EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "step"), 10);
        EXPECT_EQ(db.Ctx.StepCalls.back(), "finish");
        EXPECT_FALSE(db.tbl2.Active());
    }
}

TEST(CheckFolderContents, IncompleteListsEndTheCheckBeforeAnyEntryIsTouched) {
    struct TCase {
        const char* Title;
        bool FoldersComplete;
        bool JobsComplete;
        const char* Message;
    };
    const TCase cases[] = {
        {.Title = "folder list",
         .FoldersComplete = false,
         .JobsComplete = true,
         .Message = "Folder contents cannot be checked: the job folder check did not read every folder"},
        {.Title = "job list",
         .FoldersComplete = true,
         .JobsComplete = false,
         .Message = "Folder contents cannot be checked: the Jobs check did not read every job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        TCheckDatabases db(false);
        BuildDatabase(db);
        db.StartRun(cdJobs, true);
        BuildLists(db);
        JobsRunData(db.Ctx).FolderListsComplete = c.FoldersComplete;
        JobsRunData(db.Ctx).JobIDsComplete = c.JobsComplete;
        bool errors = false;
        CheckFolderContents(db.Ctx, errors);
        EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, Heading}, {2, lkException, c.Message}}));
        EXPECT_TRUE(errors);
        EXPECT_EQ(db.RecordCount("FolderContents"), 6);
    }
}

TEST(CheckFolderContents, StopEndsTheCheckAfterTheCurrentEntry) {
    TCheckDatabases db(false);
    BuildDatabase(db);
    db.StartRun(cdJobs, true);
    BuildLists(db);
    db.Ctx.OnLine = [&](const checktest::TLogLine& line) {
        if (line.Kind == lkError)
            db.Ctx.FStopChecking = true;
    };
    bool errors = false;
    CheckFolderContents(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, Heading},
                                       {2, lkError, "Entry found for non-existent job (id 77)"},
                                       {2, lkRepaired, "Entry deleted"}}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.RecordCount("FolderContents"), 5);
}

TEST(CheckFolderContents, NoSuperUserFolderToPlaceAnOrphanJobIn) {
    TCheckDatabases db(false);
    db.Insert("Jobs", {{"Description", "Alone"}, {"Level", 3}, {"HoursPerDay", 8.0}});
    db.StartRun(cdJobs, true);
    BuildLists(db);
    db.Ctx.FSUfid = 0; // as if no SuperUser folder had been found or made
    bool errors = false;
    CheckFolderContents(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, Heading},
                         {2, lkError, "Job <Alone> is an orphan, it is not in a job folder"},
                         {2, lkException, "There is no SuperUser folder to place orphan jobs in"}}));
    EXPECT_TRUE(errors);
    EXPECT_EQ(db.RecordCount("FolderContents"), 0);
}

} // namespace
} // namespace crvnt
