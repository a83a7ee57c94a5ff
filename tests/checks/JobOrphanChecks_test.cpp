// CheckJobs, the three orphan checks, CheckLabourRates and the container-job defaults, over small Jobs
// databases built for each case.

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "checks/FolderContentsCheck.h"
#include "checks/JobFolderChecks.h"
#include "checks/JobOrphanChecks.h"
#include "checks/JobsRunData.h"
#include "data/CrvntExceptions.h"
#include "data/JobsSchema.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"
#include "tests/checks/CheckTestFixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace crvnt {
namespace {

using checktest::TCheckDatabases;
using checktest::TLogLines;
using checktest::TRow;
using checktest::TRows;
using checktest::TVal;
using checktest::ValueText;

int64_t AddJob(TCheckDatabases& db, const char* description, int level, TVal labourRate = {}) {
    TRow row{{"Description", description}, {"Level", level}, {"HoursPerDay", 8.0}};
    if (!std::holds_alternative<std::monostate>(labourRate.Value))
        row.push_back({"LabourRate", labourRate});
    return db.Insert("Jobs", row);
}

void AddResource(TCheckDatabases& db, const char* table, int jobID, int itemID, int resID,
                 const char* description, TRow extra = {}) {
    TRow row{{"JobID", jobID},
             {"ItemID", itemID},
             {"ResID", resID},
             {"DisplayOrder", resID},
             {"Description", description}};
    row.insert(row.end(), extra.begin(), extra.end());
    db.Insert(table, row);
}

void AddItem(TCheckDatabases& db, int jobID, int itemID, const char* description) {
    db.Insert("Items",
              {{"JobID", jobID}, {"ItemID", itemID}, {"DisplayOrder", itemID}, {"Description", description}});
}

TLogLines WithHeading(const char* heading, const TLogLines& lines) {
    TLogLines all{{1, lkHeading, heading}};
    all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

// --- CheckJobs ---------------------------------------------------------------------------------------

TEST(CheckJobs, LevelsOutsideOneToFiveAreReportedAndResetToFive) {
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        TCheckDatabases db(false);
        AddJob(db, "Level three", 3);
        AddJob(db, "Level zero", 0);
        AddJob(db, "Level six", 6);
        AddJob(db, "Minus one", -1);
        AddJob(db, "Level one", 1);
        AddJob(db, "Level five", 5);
        db.StartRun(cdJobs, repairing);
        bool jobsCheckErrors = false;
        CheckJobs(db.Ctx, jobsCheckErrors);

        TLogLines lines;
        for (const char* finding :
             {"Job <Level zero> has a Level value of 0", "Job <Level six> has a Level value of 6",
              "Job <Minus one> has a Level value of 4294967295"}) {
            lines.push_back({2, lkError, finding});
            if (repairing)
                lines.push_back({2, lkRepaired, "Level re-set to 5"});
        }
        EXPECT_EQ(db.Ctx.Lines, WithHeading("Checking Jobs", lines));
        EXPECT_EQ(jobsCheckErrors, !repairing);
        EXPECT_EQ(db.Rows("Jobs", {"JobID", "Level"}),
                  (repairing ? TRows{"1|3", "2|5", "3|5", "4|5", "5|1", "6|5"}
                             : TRows{"1|3", "2|0", "3|6", "4|-1", "5|1", "6|5"}));
        const TJobsRunData& data = JobsRunData(db.Ctx);
        EXPECT_EQ(data.FJobIDs, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_TRUE(data.JobIDsComplete);
        EXPECT_EQ(db.Ctx.StepCalls.front(), "start Checking Jobs 6");
        EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "step"), 6);
        EXPECT_EQ(db.Ctx.StepCalls.back(), "finish");
    }
}

TEST(CheckJobs, WarnsOfASuspiciousAutoIncrementCounter) {
    TCheckDatabases db(false);
    TTableDefinition jobs = JobsSchema::Jobs();
    jobs.LastAutoIncID = 20000001;
    TTableEngine::Instance().DefaultSession().FindDatabase(JobsDatabaseName)->CreateTable(jobs, true);
    AddJob(db, "Big number", 2);
    db.StartRun(cdJobs, false);
    bool jobsCheckErrors = false;
    CheckJobs(db.Ctx, jobsCheckErrors);
    EXPECT_EQ(db.Ctx.Lines,
              WithHeading("Checking Jobs", {{2, lkWarning,
                                             "Warning: Table's LastAutoInc value is suspiciously "
                                             "high (20000002) - Please contact your supplier for advice"}}));
    EXPECT_FALSE(jobsCheckErrors);
}

// --- CheckOrphanResources ------------------------------------------------------------------------------

TEST(CheckOrphanResources, OneContainerItemPerMissingItem) {
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        TCheckDatabases db(false);
        AddJob(db, "Kitchen refit", 3);
        AddItem(db, 1, 1, "Walls");
        AddResource(db, "Material", 1, 1, 1, "Plaster");
        // Three materials and a labour resource of the missing item (1, 7).
        AddResource(db, "Material", 1, 7, 2, "Bricks");
        AddResource(db, "Material", 1, 7, 3, "Sand");
        AddResource(db, "Material", 1, 7, 4, "Cement");
        AddResource(db, "Labour", 1, 7, 1, "Bricklayer");
        // A plant resource whose job is missing as well.
        AddResource(db, "Plant", 2, 3, 1, "Mixer");
        AddResource(db, "SubCon", 1, 1, 1, "Electrician");
        db.StartRun(cdJobs, repairing);
        bool errors = false;
        CheckOrphanResources(db.Ctx, errors);

        const std::string container =
            "100000|(Ref: {}) Added for Orphan Resources by Check & Repair on " + db.NowText() + "|J|J|J|J";
        if (repairing) {
            EXPECT_EQ(db.Ctx.Lines,
                      WithHeading(
                          "Checking for Orphan Resource Records",
                          {{2, lkError, "Orphan found in Material table : <Bricks>, Job 1: <Kitchen refit>"},
                           {2, lkRepaired, "Item (ref 1000) Added to contain orphan resource(s)"},
                           {2, lkError, "Orphan found in Plant table : <Mixer>, Job 2: <??\?>"},
                           {2, lkRepaired, "Item (ref 1001) Added to contain orphan resource(s)"}}));
            EXPECT_FALSE(errors);
            EXPECT_EQ(db.Rows("Items", {"JobID", "ItemID", "DisplayOrder", "Description", "MarkupTypeM",
                                        "MarkupTypeL", "MarkupTypeP", "MarkupTypeS"}),
                      (TRows{"1|1|1|Walls|<null>|<null>|<null>|<null>",
                             "1|7|100000|(Ref: 1000) Added for Orphan Resources by Check & Repair on " +
                                 db.NowText() + "|J|J|J|J",
                             "2|3|100000|(Ref: 1001) Added for Orphan Resources by Check & Repair on " +
                                 db.NowText() + "|J|J|J|J"}));
        } else {
            EXPECT_EQ(
                db.Ctx.Lines,
                WithHeading(
                    "Checking for Orphan Resource Records",
                    {{2, lkError, "Orphan found in Material table : <Bricks>, Job 1: <Kitchen refit>"},
                     {2, lkError, "Orphan found in Material table : <Sand>, Job 1: <Kitchen refit>"},
                     {2, lkError, "Orphan found in Material table : <Cement>, Job 1: <Kitchen refit>"},
                     {2, lkError, "Orphan found in Labour table : <Bricklayer>, Job 1: <Kitchen refit>"},
                     {2, lkError, "Orphan found in Plant table : <Mixer>, Job 2: <??\?>"}}));
            EXPECT_TRUE(errors);
            EXPECT_EQ(db.RecordCount("Items"), 1);
        }
        // The step text names each table; it is never logged.
        EXPECT_EQ(db.Ctx.StepCalls.front(), "start Checking Material Table... 4");
        EXPECT_NE(
            std::find(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "start Checking SubCon Table... 1"),
            db.Ctx.StepCalls.end());
        EXPECT_FALSE(db.tbl2.Active());
    }
}

// --- CheckOrphanItems / CheckOrphanSubJobs ------------------------------------------------------------

// Runs CheckJobs first, as the run does, so that FJobIDs is built.
void PrepareJobIDs(TCheckDatabases& db) {
    bool jobsCheckErrors = false;
    CheckJobs(db.Ctx, jobsCheckErrors);
    db.Ctx.ClearLog();
    db.Ctx.StepCalls.clear();
}

// The items are found by walking Items alongside each resource table in key order; this shows that the
// walk finds exactly the items a search finds: items and orphans before, between and after each other,
// negative IDs (which the keys order below zero), an item without a key, a job whose items all lie
// behind the orphan, and every table starting the walk again from the first item.
TEST(CheckOrphanResources, ItemsFoundInKeyOrderWhereverTheOrphansLie) {
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        TCheckDatabases db(false);
        AddJob(db, "One", 3);
        db.Insert("Items", {{"JobID", 1}, {"ItemID", nullptr}, {"Description", "No key"}});
        for (auto [job, item] : {std::pair{-4, 2}, {1, 2}, {1, 5}, {3, 1}, {3, 9}, {8, 4}})
            AddItem(db, job, item, "Item");
        struct TResource {
            const char* Table;
            int JobID, ItemID;
            const char* Description;
        };
        const std::vector<TResource> resources = {
            {"Material", -9, 1, "Before all"}, {"Material", -4, 2, "Found"},
            {"Material", -4, 3, "Lower gap"},  {"Material", 1, 2, "Found"},
            {"Material", 1, 2, "Same item"},   {"Material", 1, 3, "Between"},
            {"Material", 1, 5, "Found"},       {"Material", 3, 9, "Found"},
            {"Material", 9, 1, "After all"},   {"Labour", -4, 2, "Found"},
            {"Labour", 0, 0, "Zero"},          {"Labour", 3, 1, "Found"},
            {"Plant", 8, 4, "Found"},          {"SubCon", 1, 4, "Between"},
            {"SubCon", 3, 1, "Found"},         {"SubCon", 3, 9, "Found"}};
        int resID = 1;
        for (const TResource& r : resources)
            AddResource(db, r.Table, r.JobID, r.ItemID, resID++, r.Description);
        db.StartRun(cdJobs, repairing);
        bool errors = false;
        CheckOrphanResources(db.Ctx, errors);

        TLogLines expected;
        int ref = 1000;
        for (const TResource& r : resources) {
            if (std::string(r.Description) == "Found" || std::string(r.Description) == "Same item")
                continue;
            expected.push_back(
                {2, lkError,
                 fmt::format("Orphan found in {} table : <{}>, Job {}: <{}>", r.Table, r.Description,
                             static_cast<uint32_t>(r.JobID), r.JobID == 1 ? "One" : "???")});
            if (repairing)
                expected.push_back(
                    {2, lkRepaired, fmt::format("Item (ref {}) Added to contain orphan resource(s)", ref++)});
        }
        EXPECT_EQ(db.Ctx.Lines, WithHeading("Checking for Orphan Resource Records", expected));
        EXPECT_EQ(errors, !repairing);
        EXPECT_EQ(db.RecordCount("Items"), repairing ? 7 + 6 : 7);
    }
}

TEST(CheckOrphanItems, OneContainerJobPerMissingJob) {
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        TCheckDatabases db(false);
        db.WriteSettings("[CheckAndRepair]\nDefaultLabourRate=12.5\nDefaultHoursPerDay=7.5\n");
        AddJob(db, "Kitchen refit", 3);
        AddItem(db, 1, 1, "Walls");
        AddItem(db, 9, 1, "  Second fix\r\nof the sockets");
        AddItem(db, 9, 2, "Snagging");
        db.StartRun(cdJobs, repairing);
        PrepareJobIDs(db);
        bool errors = false;
        CheckOrphanItems(db.Ctx, errors);

        const TRows jobsBefore{"1|Kitchen refit|3|<null>|8|<null>|<null>"};
        const std::vector<std::string> fields{"JobID",       "Description", "Level",      "LabourRate",
                                              "HoursPerDay", "CreateDate",  "IsMasterJob"};
        if (repairing) {
            EXPECT_EQ(db.Ctx.Lines,
                      WithHeading("Checking for Orphan Item Records",
                                  {{2, lkError, "Orphan found: <Second fix>, Job ID 9"},
                                   {2, lkRepaired, "Job (ref 100) created to contain orphan item(s)"}}));
            EXPECT_FALSE(errors);
            EXPECT_EQ(db.Rows("Jobs", fields),
                      (TRows{jobsBefore[0], "9|(Ref 100) For ORPHAN Items|5|12.5|7.5|" +
                                                ValueText(TodayDate()) + "|<null>"}));
            EXPECT_EQ(JobsRunData(db.Ctx).FJobIDs, (std::vector<int32_t>{1, 9}));
        } else {
            EXPECT_EQ(db.Ctx.Lines, WithHeading("Checking for Orphan Item Records",
                                                {{2, lkError, "Orphan found: <Second fix>, Job ID 9"},
                                                 {2, lkError, "Orphan found: <Snagging>, Job ID 9"}}));
            EXPECT_TRUE(errors);
            EXPECT_EQ(db.Rows("Jobs", fields), jobsBefore);
        }
        EXPECT_EQ(db.Ctx.StepCalls.front(), "start Checking for Orphan Item Records 3");
    }
}

TEST(CheckOrphanSubJobs, OneContainerMasterJobPerMissingMaster) {
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        TCheckDatabases db(false);
        AddJob(db, "Estate phase 1", 3);
        db.Insert("SubJobs",
                  {{"JobID", 1}, {"UniqueID", 1}, {"DisplayOrder", 1}, {"SubJobDescription", "Plot 1"}});
        db.Insert("SubJobs",
                  {{"JobID", 50}, {"UniqueID", 1}, {"DisplayOrder", 1}, {"SubJobDescription", "Plot 7"}});
        db.Insert("SubJobs",
                  {{"JobID", 50}, {"UniqueID", 2}, {"DisplayOrder", 2}, {"SubJobDescription", "Plot 8"}});
        db.StartRun(cdJobs, repairing);
        PrepareJobIDs(db);
        bool errors = false;
        CheckOrphanSubJobs(db.Ctx, errors);

        if (repairing) {
            EXPECT_EQ(
                db.Ctx.Lines,
                WithHeading("Checking for Orphan Sub-Job Entries",
                            {{2, lkError, "Orphan found: Sub-Job <Plot 7>, Master ID 50"},
                             {2, lkRepaired, "Master Job (ref 200) created to contain orphan entries"}}));
            EXPECT_FALSE(errors);
            EXPECT_EQ(db.Rows("Jobs",
                              {"JobID", "Description", "Level", "LabourRate", "HoursPerDay", "IsMasterJob"}),
                      (TRows{"1|Estate phase 1|3|<null>|8|<null>",
                             "50|(Ref 200) Master For ORPHAN Sub-Job Entries|5|0|8|T"}));
        } else {
            EXPECT_EQ(db.Ctx.Lines,
                      WithHeading("Checking for Orphan Sub-Job Entries",
                                  {{2, lkError, "Orphan found: Sub-Job <Plot 7>, Master ID 50"},
                                   {2, lkError, "Orphan found: Sub-Job <Plot 8>, Master ID 50"}}));
            EXPECT_TRUE(errors);
            EXPECT_EQ(db.RecordCount("Jobs"), 1);
        }
    }
}

TEST(CheckOrphanItems, WithoutTheJobListTheCheckEndsWithAnException) {
    TCheckDatabases db(false);
    AddItem(db, 9, 1, "Walls");
    db.StartRun(cdJobs, true);
    bool errors = false;
    CheckOrphanItems(db.Ctx, errors);
    EXPECT_TRUE(errors);
    ASSERT_EQ(db.Ctx.Lines.size(), 2u);
    EXPECT_EQ(db.Ctx.Lines[1].Kind, lkException);
    EXPECT_EQ(db.RecordCount("Jobs"), 0);
}

TEST(CheckOrphanItems, ABadSettingEndsTheCheckNamingTheKey) {
    TCheckDatabases db(false);
    db.WriteSettings("[CheckAndRepair]\nDefaultLabourRate=twelve\n");
    AddItem(db, 9, 1, "Walls");
    db.StartRun(cdJobs, true);
    PrepareJobIDs(db);
    bool errors = false;
    CheckOrphanItems(db.Ctx, errors);
    EXPECT_TRUE(errors);
    ASSERT_EQ(db.Ctx.Lines.size(), 3u);
    EXPECT_EQ(db.Ctx.Lines[2].Kind, lkException);
    EXPECT_NE(db.Ctx.Lines[2].Text.find("DefaultLabourRate"), std::string::npos);
    EXPECT_NE(db.Ctx.Lines[2].Text.find("twelve"), std::string::npos);
    EXPECT_EQ(db.RecordCount("Jobs"), 0);
    EXPECT_EQ(db.tblJobs.State(), TDatasetState::dsBrowse);
}

TEST(ReadContainerJobDefaults, SettingsWithTheirFallBacks) {
    struct TCase {
        const char* Ini; // nullptr: no file
        double LabourRate;
        double HoursPerDay;
    };
    const TCase cases[] = {
        {nullptr, 0, 8},
        {"[Other]\nDefaultLabourRate=3\n", 0, 8},
        {"[CheckAndRepair]\nDefaultLabourRate=12.5\nDefaultHoursPerDay=7.5\n", 12.5, 7.5},
        {"[checkandrepair]\ndefaultlabourrate= 9 \n", 9, 8},
        {"[CheckAndRepair]\nDefaultHoursPerDay=1\n", 0, 1},
        {"[CheckAndRepair]\nDefaultHoursPerDay=24\n", 0, 24},
        {"[CheckAndRepair]\nDefaultHoursPerDay=24.5\n", 0, 8},
        {"[CheckAndRepair]\nDefaultHoursPerDay=0.5\n", 0, 8},
        {"[CheckAndRepair]\nDefaultHoursPerDay=\n", 0, 8},
    };
    TCheckDatabases db(false);
    const std::string file = db.SettingsFolder() + "Crvnt.INI";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ini ? c.Ini : "no file");
        std::remove(file.c_str());
        if (c.Ini)
            db.WriteSettings(c.Ini);
        const TContainerJobDefaults d = ReadContainerJobDefaults();
        EXPECT_DOUBLE_EQ(d.LabourRate, c.LabourRate);
        EXPECT_DOUBLE_EQ(d.HoursPerDay, c.HoursPerDay);
    }
    db.WriteSettings("[CheckAndRepair]\nDefaultHoursPerDay=8h\n");
    EXPECT_THROW(ReadContainerJobDefaults(), ECrvntException);
}

// --- The chain of a missing item of a missing job -----------------------------------------------------

TEST(OrphanChain, ContainerItemThenContainerJobPlacedInTheSuperUserFolderThenNothingOnTheNextRun) {
    TCheckDatabases db(false);
    db.Insert("Folders", {{"Name", "SuperUser"}, {"ParentID", 0}, {"IsUserRootFolder", true}});
    db.Insert("Users", {{"Name", "SuperUser"}, {"Level", 5}});
    AddJob(db, "Kitchen refit", 3);
    db.Insert("FolderContents", {{"FolderID", 1}, {"JobID", 1}});
    AddResource(db, "Material", 9, 4, 1, "Roof tiles");

    db.StartRun(cdJobs, true);
    bool errors = false;
    bool jobsCheckErrors = false;
    CheckJobFolders(db.Ctx, errors);
    CheckUserAccounts(db.Ctx, errors);
    CheckJobs(db.Ctx, jobsCheckErrors);
    CheckOrphanResources(db.Ctx, errors);
    CheckOrphanItems(db.Ctx, errors);
    CheckOrphanSubJobs(db.Ctx, errors);
    CheckFolderContents(db.Ctx, errors);
    EXPECT_FALSE(errors);
    EXPECT_FALSE(jobsCheckErrors);
    EXPECT_EQ(
        db.Ctx.Lines,
        (TLogLines{{1, lkHeading, "Checking Job Folders structure"},
                   {1, lkHeading, "Checking User Accounts"},
                   {1, lkHeading, "Checking Jobs"},
                   {1, lkHeading, "Checking for Orphan Resource Records"},
                   {2, lkError, "Orphan found in Material table : <Roof tiles>, Job 9: <??\?>"},
                   {2, lkRepaired, "Item (ref 1000) Added to contain orphan resource(s)"},
                   {1, lkHeading, "Checking for Orphan Item Records"},
                   {2, lkError, "Orphan found: <(Ref: 1000) Added for Orphan Resources...>, Job ID 9"},
                   {2, lkRepaired, "Job (ref 100) created to contain orphan item(s)"},
                   {1, lkHeading, "Checking for Orphan Sub-Job Entries"},
                   {1, lkHeading, "Checking Folder Contents"},
                   {2, lkError, "Job <(Ref 100) For ORPHAN Items> is an orphan, it is not in a job folder"},
                   {2, lkRepaired, "Job has been placed in SuperUser's folder"}}));
    EXPECT_EQ(db.Rows("FolderContents", {"FolderID", "JobID"}), (TRows{"1|1", "1|9"}));
    EXPECT_EQ(db.Rows("Jobs", {"JobID", "Level", "Comment"}),
              (TRows{"1|3|<null>",
                     "9|5|Orphan - moved to SuperUser by Check & Repair on " + db.NowText() + "\r\n"}));

    // The container job carries a valid level: the next run's Jobs check has nothing to say about it.
    db.EndRun();
    db.Ctx.FreeJobFolderLists();
    db.Ctx.ClearLog();
    db.StartRun(cdJobs, true);
    jobsCheckErrors = false;
    CheckJobs(db.Ctx, jobsCheckErrors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, "Checking Jobs"}}));
    EXPECT_FALSE(jobsCheckErrors);
}

// --- CheckLabourRates ----------------------------------------------------------------------------------

TEST(CheckLabourRates, RatesThatDifferFromTheJobRate) {
    for (bool repairing : {false, true}) {
        SCOPED_TRACE(repairing ? "repairing" : "checking");
        TCheckDatabases db(false);
        AddJob(db, "Job one", 3, 10.0);
        AddJob(db, "Job two", 3, 20.0);
        AddResource(db, "Labour", 1, 1, 1, "Exact", {{"Rate", 10.0}});
        AddResource(db, "Labour", 1, 1, 2, "Just above", {{"Rate", 10.0000001}}); // within 1e-7
        AddResource(db, "Labour", 1, 1, 3, "Just below", {{"Rate", 9.9999999}});
        AddResource(db, "Labour", 1, 1, 4, "Too high", {{"Rate", 10.0000002}});
        AddResource(db, "Labour", 1, 1, 5, "From the library", {{"Rate", 3.0}, {"LibResID", 7}});
        AddResource(db, "Labour", 2, 1, 1, "No rate at all");
        db.StartRun(cdJobs, repairing);
        bool errors = false;
        CheckLabourRates(db.Ctx, errors);

        TLogLines lines;
        for (const char* finding : {"Record <Too high> in job <Job one> has an incorrect rate",
                                    "Record <No rate at all> in job <Job two> has an incorrect rate"}) {
            lines.push_back({2, lkError, finding});
            if (repairing)
                lines.push_back({2, lkRepaired, "Rate reset to job rate"});
        }
        EXPECT_EQ(db.Ctx.Lines, WithHeading("Checking Labour Resource Records", lines));
        EXPECT_EQ(errors, !repairing);
        EXPECT_EQ(db.Rows("Labour", {"JobID", "ResID", "Rate"}),
                  (repairing ? TRows{"1|1|10", "1|2|10.0000001", "1|3|9.9999999", "1|4|10", "1|5|3", "2|1|20"}
                             : TRows{"1|1|10", "1|2|10.0000001", "1|3|9.9999999", "1|4|10.0000002", "1|5|3",
                                     "2|1|<null>"}));
        EXPECT_EQ(db.Ctx.StepCalls.front(), "start Checking Labour Resource Records 6");
    }
}

TEST(CheckLabourRates, AJobWithoutARateEndsTheCheck) {
    struct TCase {
        const char* Title;
        bool JobExists;
    };
    for (const TCase& c : {TCase{.Title = "job without a rate", .JobExists = true},
                           TCase{.Title = "missing job", .JobExists = false}}) {
        SCOPED_TRACE(c.Title);
        TCheckDatabases db(false);
        if (c.JobExists)
            AddJob(db, "No rate", 3);
        AddResource(db, "Labour", 1, 1, 1, "Labourer", {{"Rate", 10.0}});
        AddResource(db, "Labour", 1, 1, 2, "Taken from the library", {{"Rate", 10.0}, {"LibResID", 4}});
        db.StartRun(cdJobs, true);
        bool errors = false;
        CheckLabourRates(db.Ctx, errors);
        EXPECT_EQ(db.Ctx.Lines, WithHeading("Checking Labour Resource Records",
                                            {{2, lkException, "Failed to get labour rate for Job ID 1"}}));
        EXPECT_TRUE(errors);
        EXPECT_FALSE(db.tbl2.Active());
    }
}

TEST(GetJobLabourRate, RecordsOfTheSameJobInARowLookTheRateUpOnce) {
    TCheckDatabases db(false);
    AddJob(db, "Job one", 3, 10.0);
    AddJob(db, "Job two", 3, 22.5);
    db.StartRun(cdJobs, false);
    TJobLabourRateCache cache;
    EXPECT_DOUBLE_EQ(cache.GetJobLabourRate(db.Ctx, 1), 10.0);
    EXPECT_DOUBLE_EQ(cache.GetJobLabourRate(db.Ctx, 1), 10.0);
    EXPECT_DOUBLE_EQ(cache.GetJobLabourRate(db.Ctx, 2), 22.5);
    EXPECT_DOUBLE_EQ(cache.GetJobLabourRate(db.Ctx, 2), 22.5);
    EXPECT_DOUBLE_EQ(cache.GetJobLabourRate(db.Ctx, 1), 10.0);
    EXPECT_EQ(cache.TableLookups(), 3);
}

} // namespace
} // namespace crvnt
