// The run core with fake stages: banners, the order of stages, separator lines, stop requests, a failed
// physical stage blocking that database's logical checks only, the summary texts, locking and the
// clean-up on every way out.

#include "app/core/CheckRun.h"
#include "data/CrvntExceptions.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

namespace crvnt {
namespace {

using apptest::TFakeFrontEnd;
using apptest::TFakeMessages;
using apptest::TFakeTables;
using apptest::TLine;
using apptest::TTempFolder;

// A line as the tests compare it: level, kind and text.
// A run with fake stages: each logical check logs its heading at FCurrentLevel and, when told to, an
// error; the physical stage logs its heading and returns what it is told.
class CheckRunTest : public ::testing::Test {
protected:
    TCheckLog Log;
    TRepairLogs RepairLogs;
    TFakeFrontEnd FrontEnd;
    TFakeMessages Messages;
    TFakeTables Tables;
    TTempFolder Dir;

    std::vector<std::string> Calls;            // stages in the order they ran
    std::map<std::string, bool> FailingChecks; // check name -> sets its error flag
    std::map<TCheckDatabase, bool> PhysicalResult{{cdJobs, true}, {cdLibrary, true}};
    std::function<void(TCheckContext&)> DuringJobsPhysical;
    bool ResourceSequencesStepsBar = true;

    TCheckStages Stages() {
        TCheckStages stages;
        stages.PerformPhysicalDBCheck = [this](TCheckContext& run, TCheckDatabase db,
                                               const std::string& path) {
            Calls.push_back(std::string("physical ") + CheckDatabaseCaption(db) + " " + path);
            run.AddLogLine(run.FCurrentLevel, lkHeading, "Physical Data Integrity Check");
            if (db == cdJobs && DuringJobsPhysical)
                DuringJobsPhysical(run);
            return PhysicalResult[db];
        };
        auto check = [this](const std::string& name) {
            return [this, name](TCheckContext& run, bool& errorsRemain) {
                Calls.push_back(name);
                run.AddLogLine(run.FCurrentLevel, lkHeading, name);
                if (run.StopRequested())
                    return;
                if (FailingChecks[name]) {
                    TLevelGuard level(run);
                    run.AddLogLine(run.FCurrentLevel, lkError, name + " found an error");
                    errorsRemain = true;
                }
                if (name == "CheckResourceSequences" && ResourceSequencesStepsBar)
                    for (int i = 0; i < 4; ++i)
                        run.ProgressStep();
            };
        };
        stages.CheckJobFolders = check("CheckJobFolders");
        stages.CheckUserAccounts = check("CheckUserAccounts");
        stages.CheckJobs = check("CheckJobs");
        stages.CheckOrphanResources = check("CheckOrphanResources");
        stages.CheckOrphanItems = check("CheckOrphanItems");
        stages.CheckOrphanSubJobs = check("CheckOrphanSubJobs");
        stages.CheckFolderContents = check("CheckFolderContents");
        stages.CheckLabourRates = check("CheckLabourRates");
        stages.CheckItemSequences = check("CheckItemSequences");
        stages.CheckResourceSequences = check("CheckResourceSequences");
        stages.CheckSubJobSequences = check("CheckSubJobSequences");
        stages.CheckJobLocks = check("CheckJobLocks");
        stages.CheckSectionRecords = check("CheckSectionRecords");
        stages.CheckSuppliers = check("CheckSuppliers");
        stages.CheckOrphanItemResources = check("CheckOrphanItemResources");
        return stages;
    }

    TRunServices Services() {
        TRunServices services;
        services.DatabaseFolder = [](TCheckDatabase db) { return db == cdJobs ? "/db/jobs/" : "/db/lib/"; };
        services.NowText = [] { return "NOW"; };
        services.TimeStamp = [] { return "20240102 030405"; };
        return services;
    }

    std::unique_ptr<TCheckRun> MakeRun(TRunOptions options, TCheckStages stages) {
        auto run = std::make_unique<TCheckRun>(Log, RepairLogs, FrontEnd, Messages, Tables, std::move(stages),
                                               Services());
        run->Options = options;
        return run;
    }
    std::unique_ptr<TCheckRun> MakeRun(TRunOptions options) { return MakeRun(options, Stages()); }

    std::vector<TLine> Lines() const {
        std::vector<TLine> out;
        for (const TLogLine& line : Log.Lines())
            out.push_back({line.Level(), line.Kind(), line.Text});
        return out;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const TLogLine& line : Log.Lines())
            out.push_back(line.Text);
        return out;
    }
    int CountText(const std::string& text) const {
        auto texts = Texts();
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }
};

const std::vector<std::string> JobsChecks = {
    "CheckJobFolders",        "CheckUserAccounts",    "CheckJobs",
    "CheckOrphanResources",   "CheckOrphanItems",     "CheckOrphanSubJobs",
    "CheckFolderContents",    "CheckLabourRates",     "CheckItemSequences",
    "CheckResourceSequences", "CheckSubJobSequences", "CheckJobLocks"};
const std::vector<std::string> LibraryChecks = {"CheckSectionRecords", "CheckSuppliers",
                                                "CheckOrphanItemResources"};

TEST_F(CheckRunTest, BothDatabasesRunEveryStageInOrderWithBannersAndOneSeparator) {
    auto run = MakeRun({wcJobsAndLibrary, wdCheckOnly, false});
    run->StartCheck();

    std::vector<std::string> expectedCalls = {"physical Jobs /db/jobs/"};
    expectedCalls.insert(expectedCalls.end(), JobsChecks.begin(), JobsChecks.end());
    expectedCalls.push_back("physical Library /db/lib/");
    expectedCalls.insert(expectedCalls.end(), LibraryChecks.begin(), LibraryChecks.end());
    EXPECT_EQ(Calls, expectedCalls);

    std::vector<TLine> expected = {{0, lkDatabase, "Check of Jobs Database (/db/jobs/) Started NOW"},
                                   {1, lkHeading, "Physical Data Integrity Check"}};
    for (const auto& name : JobsChecks)
        expected.push_back({1, lkHeading, name});
    expected.push_back({0, lkDatabase, "Check of Jobs Database Finished NOW"});
    expected.push_back({0, lkPlain, ""});
    expected.push_back({0, lkDatabase, "Check of Library Database (/db/lib/) Started NOW"});
    expected.push_back({1, lkHeading, "Physical Data Integrity Check"});
    for (const auto& name : LibraryChecks)
        expected.push_back({1, lkHeading, name});
    expected.push_back({0, lkDatabase, "Check of Library Database Finished NOW"});
    EXPECT_EQ(Lines(), expected);

    // The scratch table was pointed at each database in turn; the summary was shown.
    EXPECT_EQ(Tables.ScratchDatabase, "LibraryDatabase");
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "No errors were detected.");
    EXPECT_EQ(Messages.Shown[0].Type, mtInformation);
    EXPECT_TRUE(run->Outcome().Clean);
    EXPECT_TRUE(run->Outcome().Completed);
    EXPECT_FALSE(run->Outcome().Stopped);
}

TEST_F(CheckRunTest, BannerShowsTheFolderAsEngineTextAndTheStageGetsTheNativePath) {
    auto services = Services();
    services.DatabaseFolder = [](TCheckDatabase) { return std::string("/db/donn\xC3\xA9") + "es/"; };
    TCheckRun run(Log, RepairLogs, FrontEnd, Messages, Tables, Stages(), services);
    run.Options = {wcJobsOnly, wdCheckOnly, false};
    run.StartCheck();
    ASSERT_FALSE(Calls.empty());
    EXPECT_EQ(Calls[0], std::string("physical Jobs /db/donn\xC3\xA9") + "es/");
    EXPECT_EQ(Texts().front(), std::string("Check of Jobs Database (/db/donn\xE9") + "es/) Started NOW");
}

TEST_F(CheckRunTest, OverallBarStepsSixteenTimesForJobsAndFourForLibrary) {
    auto run = MakeRun({wcJobsOnly, wdCheckOnly, false});
    run->CheckDatabases();
    EXPECT_EQ(FrontEnd.ProgressSteps, 16);
    EXPECT_FALSE(FrontEnd.Bar.Visible);
    EXPECT_EQ(FrontEnd.StatusText, "");
    EXPECT_FALSE(FrontEnd.Busy);

    FrontEnd.ProgressSteps = 0;
    run->Options.WhatToCheck = wcLibraryOnly;
    run->CheckDatabases();
    EXPECT_EQ(FrontEnd.ProgressSteps, 4);
}

TEST_F(CheckRunTest, StatusAndBarWhileADatabaseIsProcessed) {
    TProgressBarState bar;
    std::string status;
    DuringJobsPhysical = [&](TCheckContext&) {
        bar = FrontEnd.Bar;
        status = FrontEnd.StatusText;
        EXPECT_TRUE(FrontEnd.Busy);
    };
    auto run = MakeRun({wcJobsOnly, wdCheckOnly, false});
    run->CheckDatabases();
    EXPECT_EQ(status, "Processing Jobs Database...");
    EXPECT_TRUE(bar.Visible);
    EXPECT_EQ(bar.Position, 1);
    EXPECT_EQ(bar.Maximum, 16);
}

TEST_F(CheckRunTest, JobsOnlyHasNoSeparatorNoLibraryPartAndLocksOnlyJobs) {
    auto run = MakeRun({wcJobsOnly, wdCheckOnly, false});
    run->StartCheck();
    EXPECT_EQ(Tables.Events, (std::vector<std::string>{"open Jobs", "close Jobs"}));
    EXPECT_EQ(CountText(""), 0);
    for (const auto& text : Texts())
        EXPECT_EQ(text.find("Library"), std::string::npos) << text;
    EXPECT_EQ(Texts().back(), "Check of Jobs Database Finished NOW");
}

TEST_F(CheckRunTest, LibraryOnlyLocksOnlySectionsAndHasNoSeparator) {
    auto run = MakeRun({wcLibraryOnly, wdCheckOnly, false});
    run->StartCheck();
    EXPECT_EQ(Tables.Events, (std::vector<std::string>{"open Sections", "close Sections"}));
    EXPECT_EQ(Texts().front(), "Check of Library Database (/db/lib/) Started NOW");
    EXPECT_EQ(CountText(""), 0);
}

TEST_F(CheckRunTest, FailedJobsPhysicalStageBlocksOnlyTheJobsLogicalChecks) {
    PhysicalResult[cdJobs] = false;
    auto run = MakeRun({wcJobsAndLibrary, wdCheckNOptimize, false});
    run->StartCheck();

    std::vector<std::string> expectedCalls = {"physical Jobs /db/jobs/", "physical Library /db/lib/"};
    expectedCalls.insert(expectedCalls.end(), LibraryChecks.begin(), LibraryChecks.end());
    EXPECT_EQ(Calls, expectedCalls);
    auto lines = Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], (TLine{0, lkError, PhysicalCheckFailedLine}));
    EXPECT_EQ(lines[3], (TLine{0, lkDatabase, "Check of Jobs Database Finished NOW"}));
    EXPECT_EQ(Messages.Shown.back().Text, "Errors were detected.");
    EXPECT_FALSE(run->Outcome().Databases[cdJobs].PhysicalPassed);
    EXPECT_TRUE(run->Outcome().Databases[cdLibrary].PhysicalPassed);
}

TEST_F(CheckRunTest, ErrorsLeftByALogicalCheckMarkTheDatabase) {
    FailingChecks["CheckSuppliers"] = true;
    auto run = MakeRun({wcJobsAndLibrary, wdRepairNOptimize, false});
    run->StartCheck();
    auto lines = Lines();
    auto it = std::find(lines.begin(), lines.end(), TLine{2, lkError, "CheckSuppliers found an error"});
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(*(lines.end() - 2), (TLine{0, lkError, "The Library database contains errors"}));
    EXPECT_EQ(CountText("The Jobs database contains errors"), 0);
    EXPECT_EQ(Messages.Shown.back().Text, "Errors remain unrepaired.");
}

TEST_F(CheckRunTest, RepairWithJobsCheckErrorsSkipsFolderContents) {
    FailingChecks["CheckJobs"] = true;
    auto run = MakeRun({wcJobsOnly, wdRepairNOptimize, false});
    run->StartCheck();
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "CheckFolderContents"), 0);
    EXPECT_EQ(CountText(SkippingFolderContentsLine), 1);
    auto lines = Lines();
    auto it = std::find_if(lines.begin(), lines.end(),
                           [](const TLine& l) { return l.Text == SkippingFolderContentsLine; });
    ASSERT_NE(it, lines.end());
    EXPECT_EQ(it->Kind, lkHeading);
    EXPECT_EQ(it->Level, 1);
    EXPECT_EQ((it - 1)->Text, "CheckOrphanSubJobs");
    EXPECT_EQ((it + 1)->Text, "CheckLabourRates");
    // The flag of CheckJobs counts for the database.
    EXPECT_EQ(CountText("The Jobs database contains errors"), 1);
}

TEST_F(CheckRunTest, CheckOnlyRunsFolderContentsDespiteJobsCheckErrors) {
    FailingChecks["CheckJobs"] = true;
    for (TWhatToDo mode : {wdCheckOnly, wdCheckNOptimize}) {
        Calls.clear();
        auto run = MakeRun({wcJobsOnly, mode, false});
        run->StartCheck();
        EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "CheckFolderContents"), 1);
        EXPECT_EQ(CountText(SkippingFolderContentsLine), 0);
    }
}

TEST_F(CheckRunTest, StopDuringJobsPhysicalStageAbortsJobsButLibraryStillLogsItsBanners) {
    std::unique_ptr<TCheckRun> run;
    DuringJobsPhysical = [&](TCheckContext&) { run->StopCheck(); };
    run = MakeRun({wcJobsAndLibrary, wdCheckOnly, false});
    run->StartCheck();

    EXPECT_EQ(CountText("Check of Jobs Database Aborted NOW"), 1);
    EXPECT_EQ(CountText("Check of Library Database (/db/lib/) Started NOW"), 1);
    EXPECT_EQ(CountText("Check of Library Database Aborted NOW"), 1);
    EXPECT_EQ(CountText(""), 1);
    // The checks were still called and stopped at their first poll (after their heading).
    EXPECT_EQ(std::count(Calls.begin(), Calls.end(), "CheckSuppliers"), 1);
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, "No errors were detected.");
    EXPECT_TRUE(run->Outcome().Stopped);
    // The Stopping look was shown, and the Start look came back with the glyph.
    EXPECT_NE(std::find(FrontEnd.Calls.begin(), FrontEnd.Calls.end(), "button Stopping..."),
              FrontEnd.Calls.end());
    EXPECT_EQ(FrontEnd.ButtonCaption, "&Start");
    EXPECT_EQ(FrontEnd.ButtonImage, StartGlyphIndex);
    EXPECT_FALSE(run->FStopChecking);
}

struct TSummaryCase {
    bool Clean;
    TWhatToDo Mode;
    const char* Text;
};

void PrintTo(const TSummaryCase& c, std::ostream* out) {
    *out << c.Text;
}

class SummaryTest : public CheckRunTest, public ::testing::WithParamInterface<TSummaryCase> {};

TEST_P(SummaryTest, SummaryTextFollowsCleanAndRepairing) {
    const TSummaryCase& c = GetParam();
    if (!c.Clean)
        FailingChecks["CheckJobLocks"] = true;
    auto run = MakeRun({wcJobsAndLibrary, c.Mode, false});
    run->StartCheck();
    ASSERT_EQ(Messages.Shown.size(), 1u);
    EXPECT_EQ(Messages.Shown[0].Text, c.Text);
    EXPECT_EQ(run->Outcome().Summary, c.Text);
    EXPECT_EQ(SummaryText(c.Clean, c.Mode == wdRepairNOptimize), std::string(c.Text));
}

INSTANTIATE_TEST_SUITE_P(
    AllFour, SummaryTest,
    ::testing::Values(
        TSummaryCase{
            .Clean = true, .Mode = wdRepairNOptimize, .Text = "Any errors were repaired, none remain."},
        TSummaryCase{.Clean = true, .Mode = wdCheckNOptimize, .Text = "No errors were detected."},
        TSummaryCase{.Clean = false, .Mode = wdRepairNOptimize, .Text = "Errors remain unrepaired."},
        TSummaryCase{.Clean = false, .Mode = wdCheckOnly, .Text = "Errors were detected."}),
    [](const ::testing::TestParamInfo<TSummaryCase>& info) {
        return std::string(info.param.Clean ? "Clean" : "NotClean") +
               (info.param.Mode == wdRepairNOptimize ? "Repairing" : "Checking");
    });

TEST_F(CheckRunTest, RunStateIsSetForTheStagesAndRestoredAfterwards) {
    bool sawChecking = false, sawRepairing = false, sawReconstruct = false;
    std::string sawDatabase, sawFolder;
    DuringJobsPhysical = [&](TCheckContext& ctx) {
        auto& run = static_cast<TCheckRun&>(ctx);
        sawChecking = run.FChecking;
        sawRepairing = run.FRepairing;
        sawReconstruct = run.ReconstructIndexes;
        sawDatabase = run.CurrentDatabaseName;
        sawFolder = run.CurrentDatabaseFolder;
        EXPECT_FALSE(FrontEnd.OptionsEnabled);
        EXPECT_EQ(FrontEnd.ButtonCaption, "&Stop");
        EXPECT_EQ(FrontEnd.ButtonColor, RgbColor(255, 192, 192));
        EXPECT_EQ(FrontEnd.ButtonImage, StopGlyphIndex);
        EXPECT_TRUE(Tables.Open[cdJobs]);
    };
    auto run = MakeRun({wcJobsOnly, wdRepairNOptimize, true});
    run->StartCheck();
    EXPECT_TRUE(sawChecking);
    EXPECT_TRUE(sawRepairing);
    EXPECT_TRUE(sawReconstruct);
    EXPECT_EQ(sawDatabase, "JobsDatabase");
    EXPECT_EQ(sawFolder, "/db/jobs/");
    EXPECT_FALSE(run->FChecking);
    EXPECT_TRUE(FrontEnd.OptionsEnabled);
    EXPECT_EQ(FrontEnd.ButtonColor, RgbColor(160, 255, 160));
    EXPECT_FALSE(Tables.Open[cdJobs]);
    EXPECT_EQ(FrontEnd.Calls.back(), "focus");
}

TEST_F(CheckRunTest, JobsLockRefusedLeavesEverythingAsItWas) {
    Log.AddLogLine(0, lkPlain, "last run's log");
    Tables.FailCode[cdJobs] = ERR_ACCESS_DENIED;
    auto run = MakeRun({wcJobsAndLibrary, wdCheckOnly, false});
    try {
        run->StartCheck();
        FAIL() << "no exception";
    } catch (const EDBRepairLockException& e) {
        EXPECT_STREQ(e.what(),
                     "Unable to lock the Jobs database for exclusive access.\r\nPlease ensure that no "
                     "other copies of any Corvanta program are running, then try again.");
    }
    EXPECT_EQ(Texts(), std::vector<std::string>{"last run's log"});
    EXPECT_TRUE(FrontEnd.Calls.empty());
    EXPECT_TRUE(Calls.empty());
    EXPECT_FALSE(run->FChecking);
}

TEST_F(CheckRunTest, LibraryLockRefusedReleasesTheJobsLock) {
    Tables.FailCode[cdLibrary] = ERR_ACCESS_DENIED;
    auto run = MakeRun({wcJobsAndLibrary, wdCheckOnly, false});
    try {
        run->StartCheck();
        FAIL() << "no exception";
    } catch (const EDBRepairLockException&) {
        FAIL() << "the Library lock raises a general exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), LibraryLockFailedMessage);
    }
    EXPECT_EQ(Tables.Events, (std::vector<std::string>{"open Jobs", "open Sections", "close Jobs"}));
    EXPECT_FALSE(Tables.Open[cdJobs]);
    EXPECT_TRUE(FrontEnd.Calls.empty());
}

TEST_F(CheckRunTest, OtherOpenFailuresAreLeftToThePhysicalStage) {
    Tables.FailCode[cdJobs] = ERR_HEADER_CORRUPT;
    auto run = MakeRun({wcJobsAndLibrary, wdCheckOnly, false});
    run->StartCheck();
    EXPECT_EQ(Calls.front(), "physical Jobs /db/jobs/");
    EXPECT_FALSE(Tables.Open[cdLibrary]); // released at the end
}

TEST_F(CheckRunTest, LockTableIsReleasedOnlyForItsOwnTableNameExactly) {
    auto run = MakeRun({wcJobsAndLibrary, wdCheckOnly, false});
    run->LockDatabases();
    run->ReleaseLockTable("jobs");
    run->ReleaseLockTable("Items");
    EXPECT_TRUE(Tables.Open[cdJobs]);
    run->ReleaseLockTable("Jobs");
    EXPECT_FALSE(Tables.Open[cdJobs]);
    EXPECT_TRUE(Tables.Open[cdLibrary]);
    run->ReleaseLockTable("Sections");
    EXPECT_FALSE(Tables.Open[cdLibrary]);

    // Taking it again ignores failures.
    Tables.FailCode[cdJobs] = ERR_ACCESS_DENIED;
    EXPECT_NO_THROW(run->ReacquireLockTable("Jobs"));
    EXPECT_FALSE(Tables.Open[cdJobs]);
    run->ReacquireLockTable("Sections");
    EXPECT_TRUE(Tables.Open[cdLibrary]);
    run->UnlockDatabases();
    EXPECT_FALSE(Tables.Open[cdLibrary]);
}

TEST_F(CheckRunTest, ExceptionEscapingTheRunStillCleansUpButSavesNoLog) {
    RepairLogs.FRepairLogsPath = Dir.Path();
    TCheckStages stages = Stages();
    stages.PerformPhysicalDBCheck = [](TCheckContext& run, TCheckDatabase, const std::string&) -> bool {
        run.FCurrentLevel = 5;
        run.StepProgressStart("step", 10);
        throw std::runtime_error("disk on fire");
    };
    bool freed = false;
    auto run = MakeRun({wcJobsAndLibrary, wdCheckOnly, false}, stages);
    run->JobsRunData = std::shared_ptr<void>(nullptr, [&](void*) { freed = true; });
    EXPECT_THROW(run->StartCheck(), std::runtime_error);
    EXPECT_TRUE(freed); // FreeJobFolderLists ran
    EXPECT_EQ(run->FCurrentLevel, 4);
    EXPECT_FALSE(FrontEnd.Bar.Visible);
    EXPECT_FALSE(FrontEnd.Step.Visible);
    EXPECT_FALSE(run->FChecking);
    EXPECT_TRUE(FrontEnd.OptionsEnabled);
    EXPECT_EQ(FrontEnd.ButtonCaption, "&Start");
    EXPECT_FALSE(Tables.Open[cdJobs]);
    EXPECT_FALSE(Tables.Open[cdLibrary]);
    EXPECT_TRUE(Messages.Shown.empty()); // no summary
    EXPECT_TRUE(apptest::FileNames(Dir.Path()).empty());
    EXPECT_EQ(run->Outcome().ExceptionText, "disk on fire");
    EXPECT_FALSE(run->Outcome().Completed);
}

TEST_F(CheckRunTest, CompletedRunSavesTheLogAutomaticallyAndEnablesExport) {
    RepairLogs.FRepairLogsPath = Dir.Path();
    auto run = MakeRun({wcJobsOnly, wdCheckOnly, false});
    run->StartCheck();
    EXPECT_EQ(FrontEnd.ExportEnabled, 1);
    std::string saved = Dir / "Repair Log 20240102 030405.log";
    EXPECT_EQ(run->Outcome().AutoSavedLog, saved);
    std::string content = apptest::ReadFile(saved);
    EXPECT_EQ(content.substr(0, 53), "0001 Check of Jobs Database (/db/jobs/) Started NOW\r\n");
    EXPECT_NE(content.find("0002   Physical Data Integrity Check\r\n"), std::string::npos);
}

TEST_F(CheckRunTest, StagesThatAreNotPluggedInCountAsFailures) {
    TCheckStages stages = Stages();
    stages.CheckUserAccounts = nullptr;
    stages.PerformPhysicalDBCheck = [&](TCheckContext&, TCheckDatabase db, const std::string&) {
        return db == cdJobs;
    };
    auto run = MakeRun({wcJobsOnly, wdCheckOnly, false}, stages);
    run->CheckDatabases();
    EXPECT_EQ(CountText("The check CheckUserAccounts is not available"), 1);
    EXPECT_EQ(CountText("The Jobs database contains errors"), 1);
    EXPECT_FALSE(run->Outcome().Clean);

    TCheckStages none;
    Log.ClearLog();
    auto bare = MakeRun({wcLibraryOnly, wdCheckOnly, false}, none);
    bare->CheckDatabases();
    EXPECT_EQ(CountText("The physical integrity check is not available"), 1);
    EXPECT_EQ(CountText(PhysicalCheckFailedLine), 1);
}

TEST_F(CheckRunTest, StepProgressFollowsStartStepFinish) {
    auto run = MakeRun({wcJobsOnly, wdCheckOnly, false});
    run->StepProgressStart("ignored", 0);
    EXPECT_FALSE(FrontEnd.Step.Visible);
    run->StepProgressStart("Deleting", 3);
    EXPECT_TRUE(FrontEnd.Step.Visible);
    EXPECT_EQ(FrontEnd.Step.Label, "Deleting");
    EXPECT_EQ(FrontEnd.Step.Maximum, 3);
    run->StepProgressStep();
    run->StepProgressStep();
    EXPECT_EQ(FrontEnd.Step.Position, 2);
    run->StepProgressSet("Verifying records", 40);
    EXPECT_EQ(FrontEnd.Step.Label, "Verifying records");
    EXPECT_EQ(FrontEnd.Step.Position, 40);
    run->StepProgressFinish();
    EXPECT_FALSE(FrontEnd.Step.Visible);
    EXPECT_EQ(FrontEnd.Step.Label, "");
    EXPECT_EQ(FrontEnd.Step.Position, 0);
}

TEST_F(CheckRunTest, LeftoversOfACutOffRewriteAreRemovedAndLoggedBeforeThePhysicalStage) {
    const std::string folder = Dir.Path() + "/";
    std::ofstream(folder + "~rewrite_9_9_Jobs.rewrite") << "crvnt table rewrite 1\n";
    std::ofstream(folder + "~rewrite_9_9_Jobs.dat") << "half";
    std::ofstream(folder + "Jobs.dat") << "the table";
    auto services = Services();
    services.DatabaseFolder = [folder](TCheckDatabase) { return folder; };
    TCheckRun run(Log, RepairLogs, FrontEnd, Messages, Tables, Stages(), services);
    run.Options = {wcJobsOnly, wdCheckOnly, false};
    run.StartCheck();
    const auto lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], (TLine{1, lkPlain,
                               "Leftover files of an interrupted rewrite of table <Jobs> removed: "
                               "~rewrite_9_9_Jobs.dat, ~rewrite_9_9_Jobs.rewrite"}));
    EXPECT_EQ(lines[2].Text, "Physical Data Integrity Check");
    EXPECT_FALSE(std::filesystem::exists(folder + "~rewrite_9_9_Jobs.dat"));
    EXPECT_TRUE(std::filesystem::exists(folder + "Jobs.dat"));

    // The next run has nothing to report.
    run.StartCheck();
    EXPECT_EQ(Lines()[1].Text, "Physical Data Integrity Check");
}

// The pause gate: a held gate stops the run at its next log line or progress report and lets it go
// on when the last hold is released; a hold waits for a step already in progress.
TEST_F(CheckRunTest, HeldPauseGateStopsTheRunAtItsNextLineUntilReleased) {
    std::promise<void> reached, go;
    std::shared_future<void> goSignal = go.get_future().share();
    DuringJobsPhysical = [&](TCheckContext& run) {
        reached.set_value();
        goSignal.wait();
        run.AddLogLine(2, lkPlain, "after the question");
        run.StepProgressStep();
    };
    auto run = MakeRun({wcJobsOnly, wdCheckOnly, false});
    std::thread worker([&] { run->StartCheck(); });
    reached.get_future().wait();
    const size_t before = Log.Count();

    run->PauseGate.Hold();
    run->PauseGate.Hold(); // a second box on top of the first
    go.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Log.Count(), before);
    run->PauseGate.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Log.Count(), before); // one hold is still there
    EXPECT_TRUE(run->PauseGate.Held());
    run->PauseGate.Release();
    worker.join();
    EXPECT_FALSE(run->PauseGate.Held());
    EXPECT_EQ(Log.Line(before).Text, "after the question");
    EXPECT_EQ(Log.Lines().back().Text, "Check of Jobs Database Finished NOW");
}

TEST(RunPauseGate, HoldWaitsForTheStepInProgress) {
    TRunPauseGate gate;
    std::atomic<bool> stepDone{false};
    std::promise<void> inStep;
    std::thread runThread([&] {
        auto passing = gate.Pass();
        inStep.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stepDone = true;
    });
    inStep.get_future().wait();
    gate.Hold();
    EXPECT_TRUE(stepDone); // Hold returned only after the step
    runThread.join();
    gate.Release();
    auto passing = gate.Pass(); // open again
    EXPECT_TRUE(passing.owns_lock());
}

} // namespace
} // namespace crvnt
