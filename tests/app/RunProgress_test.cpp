// The command line's progress over a run: the table and step named, the share of work done by table
// size, the estimate of the time left, the per-table outcomes and summary, and the terminal's width.
#include "app/cli/ConsoleFrontEnd.h"
#include "app/cli/RunProgress.h"
#include "app/cli/RunSummary.h"

#include <gtest/gtest.h>

#include <sstream>

namespace crvnt {
namespace {

using namespace std::chrono_literals;
using TClock = TRunProgress::TClock;

const TClock::time_point T0{};

TEST(RunProgress, MovesByTableSizeNamesTheTableAndKeepsOutcomes) {
    // Items is nine times the size of Jobs (weights are bytes + 1).
    TRunProgress progress({{cdJobs, "Jobs", 99}, {cdJobs, "Items", 899}}, false);
    EXPECT_EQ(progress.CurrentText(), "");
    progress.LogLine(0, lkDatabase, "Check of Jobs Database (/j/) Started T", T0);
    progress.LogLine(1, lkHeading, "Physical Data Integrity Check", T0);
    progress.LogLine(2, lkPlain, "Verifying table <Jobs>", T0);
    EXPECT_EQ(progress.CurrentText(), "Jobs/Jobs: Verifying");
    progress.StepPercent("Verifying headers", 100); // a step is half of what is left of the table
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.05);
    progress.LogLine(3, lkError, "Record 1 is damaged", T0 + 1s);
    progress.LogLine(2, lkPlain, "Verifying table <Items>", T0 + 2s);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.1); // Jobs done, Items not started
    EXPECT_FALSE(progress.Remaining(T0 + 1s));  // too early to judge
    progress.StepPercent("Scanning records", 100);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.55);
    // 0.55 done in 4 s: 0.45 more takes about 3 s.
    ASSERT_TRUE(progress.Remaining(T0 + 4s));
    EXPECT_EQ(progress.Remaining(T0 + 4s)->count(), 3);
    progress.LogLine(3, lkException, "Engine Error # 11013", T0 + 5s);
    // A line at the table's level ends it: the stage's own verdict is not the table's.
    progress.LogLine(
        2, lkError, "Errors were detected during Physical Integrity Check - Cannot proceed further", T0 + 6s);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 1.0);
    EXPECT_EQ(progress.CurrentText(), "");

    const std::vector<TTableOutcome>& tables = progress.Outcomes();
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0].Table, "Jobs");
    EXPECT_EQ(tables[0].Operation, "verify");
    EXPECT_EQ(tables[0].Errors, 1);
    EXPECT_EQ(tables[0].Result(), "errors");
    EXPECT_DOUBLE_EQ(tables[0].Seconds, 2.0);
    EXPECT_EQ(tables[1].Result(), "failed");
    EXPECT_EQ(tables[1].Errors, 0);
}

TEST(RunProgress, RepairThenOptimizeIsOneTableInTwoHalves) {
    TRunProgress progress({{cdLibrary, "Sections", 9}}, true);
    progress.LogLine(0, lkDatabase, "Check of Library Database (/l/) Started T", T0);
    progress.LogLine(2, lkPlain, "Repairing and Reconstructing Index of table <Sections>", T0);
    progress.StepPercent("Repairing headers", 100);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.25); // the repair is the first half of the table
    progress.StepPercent("Rebuilding indexes", 0);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.25); // a new step starts where the last one stood
    progress.StepPercent("Rebuilding indexes", 100);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.375);
    progress.LogLine(3, lkError, "Index rebuilt, error fixed", T0);
    progress.LogLine(2, lkPlain, "Optimizing table <Sections>", T0);
    EXPECT_EQ(progress.CurrentText(), "Library/Sections: Optimizing");
    progress.StepPercent("", 100);
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.75);
    progress.StepPercent("", 20); // never back
    EXPECT_DOUBLE_EQ(progress.Fraction(), 0.75);
    progress.LogLine(2, lkPlain, "Cleaning up", T0 + 1s);
    ASSERT_EQ(progress.Outcomes().size(), 1u);
    EXPECT_EQ(progress.Outcomes()[0].Operation, "reconstruct+optimize");
    EXPECT_EQ(progress.Outcomes()[0].Result(), "repaired");
    EXPECT_EQ(progress.Outcomes()[0].Seconds, 1.0);
}

TEST(ConsoleFrontEnd, ProgressNamesTheTableAndFitsTheTerminal) {
    std::ostringstream out, err;
    TConsoleFrontEnd frontEnd(out, err, true, TProgressOutput::Terminal, nullptr);
    frontEnd.TrackTables({{cdJobs, "Items", 99}}, false);
    frontEnd.SetWidth([] { return 30; });
    frontEnd.LogLineAdded(
        0, TLogLine{"Check of Jobs Database (/j/) Started T", PackLogLineValue(0, lkDatabase)});
    frontEnd.LogLineAdded(1, TLogLine{"Verifying table <Items>", PackLogLineValue(2, lkPlain)});
    frontEnd.ShowStepProgress({true, "Scanning records", 40, 100});
    EXPECT_EQ(frontEnd.ProgressText(), "[20%] Jobs/Items: Verifying, Scanning records 40%");
    // The line on the terminal is cut to 29 columns.
    EXPECT_NE(err.str().find("\r\x1b[K[20%] Jobs/Items: Verifyin..."), std::string::npos) << err.str();
    ASSERT_EQ(frontEnd.TableOutcomes().size(), 1u);
}

TEST(FitToWidth, CutsAtTheWidthWithoutSplittingCharacters) {
    struct TCase {
        const char* Text;
        int Width;
        const char* Fitted;
    };
    for (const TCase& c : {TCase{"abcdefghij", 0, "abcdefghij"}, TCase{"abcdefghij", 11, "abcdefghij"},
                           TCase{"abcdefghij", 10, "abcdef..."}, TCase{"abcdefghij", 8, "abcd..."},
                           TCase{"ab\xC3\xA9\xC3\xA9\xC3\xA9ghij", 8, "ab\xC3\xA9\xC3\xA9..."},
                           TCase{"abcdefghij", 3, "abcdefghij"}})
        EXPECT_EQ(FitToWidth(c.Text, c.Width), c.Fitted) << c.Text << " " << c.Width;
}

TEST(RunSummary, OneLinePerTableWithRecordsCountedAfterTheRun) {
    TTableOutcome jobs{cdJobs, "Jobs", "verify", 0, false, 0.25};
    TTableOutcome items{cdJobs, "Items", "repair+optimize", 2, false, 1.5};
    std::ostringstream out;
    PrintTableSummary(out, {jobs, items}, [](TCheckDatabase) { return std::string("/no/such/folder/"); });
    EXPECT_EQ(out.str(), "Table       Operation             Result       Records      Time\n"
                         "Jobs/Jobs   verify                passed             ?     0.2 s\n"
                         "Jobs/Items  repair+optimize       repaired           ?     1.5 s\n");
    std::ostringstream none;
    PrintTableSummary(none, {}, {});
    EXPECT_EQ(none.str(), "");
}

TEST(RunSummary, TheWorkIsTheChosenDatabasesTablesInRunOrder) {
    TRunOptions options;
    options.WhatToCheck = wcLibraryOnly;
    std::vector<TTableWork> work =
        RunTableWork(options, [](TCheckDatabase) { return std::string("/no/such/"); });
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work.front().Table, "Sections");
    for (const TTableWork& table : work) {
        EXPECT_EQ(table.Database, cdLibrary);
        EXPECT_EQ(table.Bytes, 0);
    }
}

} // namespace
} // namespace crvnt
