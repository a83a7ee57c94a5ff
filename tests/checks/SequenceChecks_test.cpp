// The ordering sequence checks against real Jobs tables: which sets are renumbered, the exact log
// lines, the flag (never set by a renumbering), progress, stop and failure behaviour, and the records
// afterwards.

#include "checks/JobOrphanChecks.h"
#include "checks/JobsRunData.h"
#include "checks/SequenceChecks.h"
#include "data/JobsSchema.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "tests/checks/CheckTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace crvnt {
namespace {

using namespace checktest;

constexpr const char* Heading = "Checking User-Modifiable Record Ordering Sequences - ";

// A null in a DisplayOrder list: the record is written without a DisplayOrder.
constexpr int NullOrder = -999;

TVal Order(int displayOrder) {
    return displayOrder == NullOrder ? TVal(nullptr) : TVal(displayOrder);
}

class SequenceChecks : public ::testing::Test {
protected:
    TCheckDatabases db;

    // A job, listed in the run's job list as CheckJobs lists it.
    int AddJob(const std::string& description, bool master = false) {
        const auto jobID = static_cast<int>(db.Insert(
            "Jobs",
            {{"Description", description}, {"Level", 1}, {"HoursPerDay", 8.0}, {"IsMasterJob", master}}));
        auto& data = JobsRunData(db.Ctx);
        if (!data.JobIDsCreated)
            data.CreateJobIDs();
        data.AddJobID(jobID);
        return jobID;
    }
    // Items 1..n of a job with these DisplayOrders.
    void AddItems(int jobID, const std::vector<int>& orders) {
        int itemID = 1;
        for (int order : orders)
            db.Insert("Items", {{"JobID", jobID}, {"ItemID", itemID++}, {"DisplayOrder", Order(order)}});
    }
    // Resources 1..n of one item in a resource table.
    void AddResources(const std::string& table, int jobID, int itemID, const std::vector<int>& orders,
                      int firstResID = 1) {
        int resID = firstResID;
        for (int order : orders)
            db.Insert(
                table,
                {{"JobID", jobID}, {"ItemID", itemID}, {"ResID", resID++}, {"DisplayOrder", Order(order)}});
    }
    // "ItemID|DisplayOrder" of the items of one job, in primary index order.
    std::vector<std::string> ItemOrders(int jobID) {
        const std::string prefix = std::to_string(jobID) + "|";
        std::vector<std::string> rows;
        for (const std::string& row : db.Rows("Items", {"JobID", "ItemID", "DisplayOrder"}))
            if (row.rfind(prefix, 0) == 0)
                rows.push_back(row.substr(prefix.size()));
        return rows;
    }
};

TLogLine Repaired(unsigned count) {
    return {2, lkRepaired, "Sequence repaired, " + std::to_string(count) + " records corrected"};
}

// The edge cases of a sequence, one job each, in check-only mode: renumbered all the same, the line
// shows the number of records written, and the flag stays clear.
TEST_F(SequenceChecks, ItemSequencesTableOfCases) {
    struct TCase {
        std::vector<int> Before;
        std::vector<std::string> After; // "ItemID|DisplayOrder"; empty: any 1..n
        int Corrected;                  // -1: no line
    };
    const std::vector<TCase> cases = {
        {{1, 2, 3}, {"1|1", "2|2", "3|3"}, -1},
        {{1, 3, 4}, {"1|1", "2|2", "3|3"}, 2},
        {{2, 3, 4}, {"1|1", "2|2", "3|3"}, 3},
        {{1, 1, 2}, {}, 2},
        {{0, 1, 2}, {"1|1", "2|2", "3|3"}, 3},
        {{NullOrder, 1, 2}, {"1|1", "2|2", "3|3"}, 3},
        {{100000}, {"1|1"}, 1},
        {{3, 1, 2}, {"1|3", "2|1", "3|2"}, -1},
        {{}, {}, -1},
    };
    std::vector<int> jobs;
    for (size_t i = 0; i < cases.size(); ++i) {
        jobs.push_back(AddJob("Job " + std::to_string(i)));
        AddItems(jobs.back(), cases[i].Before);
    }
    db.StartRun(cdJobs, false);
    bool errors = false;
    CheckItemSequences(db.Ctx, errors);

    TLogLines expected{{1, lkHeading, std::string(Heading) + "Items"}};
    for (const auto& c : cases)
        if (c.Corrected >= 0)
            expected.push_back(Repaired(static_cast<unsigned>(c.Corrected)));
    EXPECT_EQ(db.Ctx.Lines, expected);
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Ctx.FCurrentLevel, 1);
    EXPECT_FALSE(db.tbl2.Active());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const auto after = ItemOrders(jobs[i]);
        if (!cases[i].After.empty()) {
            EXPECT_EQ(after, cases[i].After);
            continue;
        }
        std::vector<std::string> orders;
        for (const auto& row : after)
            orders.push_back(row.substr(row.find('|') + 1));
        std::sort(orders.begin(), orders.end());
        std::vector<std::string> wanted;
        for (size_t n = 1; n <= cases[i].Before.size(); ++n)
            wanted.push_back(std::to_string(n));
        EXPECT_EQ(orders, wanted);
    }
    // 1, 1, 2: one of the two 1s keeps 1 and the 2 becomes 3.
    EXPECT_EQ(ItemOrders(jobs[3])[2], "3|3");

    // One step per job; a second run finds nothing.
    EXPECT_EQ(db.Ctx.StepCalls.front(),
              std::string("start ") + Heading + "Items " + std::to_string(jobs.size()));
    EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "step"),
              static_cast<long>(jobs.size()));
    EXPECT_EQ(db.Ctx.StepCalls.back(), "finish");
    db.Ctx.ClearLog();
    CheckItemSequences(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, std::string(Heading) + "Items"}}));
}

TEST_F(SequenceChecks, ItemSequencesLeaveOtherJobsAndJobsOutsideTheListAlone) {
    const int listed = AddJob("Listed");
    AddItems(listed, {5, 6});
    // A job that CheckJobs did not list (its items are someone else's concern).
    const auto unlisted = static_cast<int>(
        db.Insert("Jobs", {{"Description", "Unlisted"}, {"Level", 1}, {"HoursPerDay", 8.0}}));
    AddItems(unlisted, {7, 9});
    db.StartRun(cdJobs, true);
    bool errors = false;
    CheckItemSequences(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, std::string(Heading) + "Items"}, Repaired(2)}));
    EXPECT_EQ(ItemOrders(listed), (std::vector<std::string>{"1|1", "2|2"}));
    EXPECT_EQ(ItemOrders(unlisted), (std::vector<std::string>{"1|7", "2|9"}));
}

// The items are walked once to find the broken sets; those are renumbered in the order of the run's
// job list, the sound jobs only step the progress, and a job outside the list is left alone.
TEST_F(SequenceChecks, BrokenItemSetsRepairedInJobListOrder) {
    const int first = AddJob("First");
    const int second = AddJob("Second");
    const int sound = AddJob("Sound");
    const auto unlisted = static_cast<int>(
        db.Insert("Jobs", {{"Description", "Unlisted"}, {"Level", 1}, {"HoursPerDay", 8.0}}));
    TJobsRunData& data = JobsRunData(db.Ctx);
    data.CreateJobIDs();
    for (int job : {second, sound, first})
        data.AddJobID(job);
    AddItems(first, {5});
    AddItems(second, {4, 4, 4});
    AddItems(sound, {1, 2});
    AddItems(unlisted, {7});
    db.StartRun(cdJobs, false);
    bool errors = false;
    CheckItemSequences(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, std::string(Heading) + "Items"}, Repaired(3), Repaired(1)}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "step"), 3);
    EXPECT_EQ(ItemOrders(second), (std::vector<std::string>{"1|1", "2|2", "3|3"}));
    EXPECT_EQ(ItemOrders(first), (std::vector<std::string>{"1|1"}));
    EXPECT_EQ(ItemOrders(unlisted), (std::vector<std::string>{"1|7"}));
}

TEST_F(SequenceChecks, ResourceSequencesPerItemAndTable) {
    const int job = AddJob("Kitchen");
    AddItems(job, {2, 1, 3});                 // items in primary order 1, 2, 3 with their own DisplayOrders
    AddResources("Material", job, 1, {1, 2}); // sound
    AddResources("Material", job, 2, {4, 4, 9}); // duplicate and gap
    AddResources("Labour", job, 3, {0});         // null-like 0
    // Item 2 has no Plant resources; SubCon's item 1 is sound.
    AddResources("SubCon", job, 1, {1});
    const int emptyJob = AddJob("No items");
    static_cast<void>(emptyJob);
    const int other = AddJob("Other");
    AddItems(other, {1});
    AddResources("Plant", other, 1, {2, 3}, 10);

    db.StartRun(cdJobs, false);
    bool errors = false;
    CheckResourceSequences(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, std::string(Heading) + "Material Resources"},
                                       Repaired(3),
                                       {1, lkHeading, std::string(Heading) + "Labour Resources"},
                                       Repaired(1),
                                       {1, lkHeading, std::string(Heading) + "Plant Resources"},
                                       Repaired(2),
                                       {1, lkHeading, std::string(Heading) + "SubCon Resources"}}));
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Ctx.ProgressSteps, 4);
    EXPECT_EQ(db.Ctx.FCurrentLevel, 1);

    const std::vector<std::string> fields{"JobID", "ItemID", "ResID", "DisplayOrder"};
    const std::string j = std::to_string(job);
    EXPECT_EQ(db.Rows("Material", fields),
              (TRows{j + "|1|1|1", j + "|1|2|2", j + "|2|1|1", j + "|2|2|2", j + "|2|3|3"}));
    EXPECT_EQ(db.Rows("Labour", fields), (TRows{j + "|3|1|1"}));
    const std::string o = std::to_string(other);
    EXPECT_EQ(db.Rows("Plant", fields), (TRows{o + "|1|10|1", o + "|1|11|2"}));

    // Each pass steps once per job with items (the job without items does not step).
    int starts = 0;
    for (const auto& call : db.Ctx.StepCalls)
        if (call.rfind("start ", 0) == 0) {
            ++starts;
            EXPECT_EQ(call.substr(call.size() - 2), " 3");
        }
    EXPECT_EQ(starts, 4);
    EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "step"), 4 * 2);
}

TEST_F(SequenceChecks, LoadJobItemsInPrimaryIndexOrder) {
    const int job = AddJob("A");
    const int other = AddJob("B");
    AddItems(other, {1});
    AddItems(job, {3, 1, 2});
    std::vector<int32_t> ids{99};
    std::vector<int32_t> orders{99};
    LoadJobItems(JobsDatabaseName, job, ids, orders);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(orders, (std::vector<int32_t>{3, 1, 2}));
    LoadJobItems(JobsDatabaseName, 12345, ids, orders);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(orders.empty());
}

TEST_F(SequenceChecks, SubJobSequencesThroughTheDisplayOrderIndex) {
    // A sound master job first, whose entries share their UniqueIDs with the broken one's: each
    // entry is found again within its own master job only.
    const int sound = AddJob("Sound master", true);
    const int master = AddJob("Master", true);
    const int plain = AddJob("Plain");
    for (int n = 1; n <= 3; ++n)
        db.Insert("SubJobs", {{"JobID", sound}, {"UniqueID", n}, {"DisplayOrder", n}, {"SubJobID", plain}});
    // Entries read in DisplayOrderIX order: 2 (UniqueID 3), 2 (UniqueID 1), 7 (UniqueID 2).
    db.Insert("SubJobs", {{"JobID", master}, {"UniqueID", 1}, {"DisplayOrder", 2}, {"SubJobID", plain}});
    db.Insert("SubJobs", {{"JobID", master}, {"UniqueID", 2}, {"DisplayOrder", 7}, {"SubJobID", plain}});
    db.Insert("SubJobs", {{"JobID", master}, {"UniqueID", 3}, {"DisplayOrder", 2}, {"SubJobID", plain}});
    db.StartRun(cdJobs, false);
    bool errors = false;
    CheckSubJobSequences(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, std::string(Heading) + "Sub-Jobs"}, Repaired(2)}));
    EXPECT_FALSE(errors);
    EXPECT_FALSE(db.tbl2.Active());
    EXPECT_EQ(db.tbl2.IndexName(), "");
    auto rows = db.Rows("SubJobs", {"JobID", "UniqueID", "DisplayOrder"}, cdJobs, "DisplayOrderIX");
    ASSERT_EQ(rows.size(), 6u);
    const std::string s = std::to_string(sound) + "|";
    EXPECT_EQ(TRows(rows.begin(), rows.begin() + 3), (TRows{s + "1|1", s + "2|2", s + "3|3"}));
    const std::string m = std::to_string(master) + "|";
    EXPECT_EQ(rows[5], m + "2|3");
    EXPECT_TRUE((rows[3] == m + "1|1" && rows[4] == m + "3|2") ||
                (rows[3] == m + "3|1" && rows[4] == m + "1|2"))
        << rows[3];
}

// Broken resource sets are found by one walk over each table but repaired in the order of the run's
// job list and of each job's items, and only where the old way visited them: a set whose item is
// missing, or whose job is not in the list, is left alone; sound sets around them write nothing.
// Broken resource sets are found by one walk over each table but repaired in the order of the run's
// job list and of each job's items, and only where the old way visited them: a set whose item is
// missing, or whose job is not in the list, is left alone; sound sets around them write nothing.
// Whether the sequence check walks the table itself or takes the sets the orphan check's walk over the
// same table found, the lines, progress and records are the same, and the handed-over sets are used up.
class BrokenResourceSets : public SequenceChecks {
protected:
    void Run(bool afterOrphanCheck) {
        const int first = AddJob("First");
        const int second = AddJob("Second");
        const auto unlisted = static_cast<int>(
            db.Insert("Jobs", {{"Description", "Unlisted"}, {"Level", 1}, {"HoursPerDay", 8.0}}));
        // The run lists the second job before the first (as container jobs come after the rest).
        TJobsRunData& data = JobsRunData(db.Ctx);
        data.CreateJobIDs();
        data.AddJobID(second);
        data.AddJobID(first);
        AddItems(first, {1, 2, 3});
        AddResources("Material", first, 1, {1, 2});
        AddResources("Material", first, 2, {2, 3}); // broken: 2 records
        AddResources("Material", first, 3, {1});
        AddResources("Material", first, 4, {5}); // no such item: not examined
        AddItems(second, {1});
        AddResources("Material", second, 1, {1, 1, 1, 1}); // broken: 3 records
        AddItems(unlisted, {1});
        AddResources("Material", unlisted, 1, {3}); // job not in the list: not examined
        AddResources("Labour", first, 3, {1, 2, 3});

        db.StartRun(cdJobs, false);
        bool errors = false;
        if (afterOrphanCheck) {
            CheckOrphanResources(db.Ctx, errors); // finds the resources of item 4 only
            const auto& found = data.BrokenResourceSets;
            ASSERT_EQ(found.size(), 4u);
            EXPECT_EQ(found.at("Material"),
                      (TBrokenResourceSets{{first, {2, 4}}, {second, {1}}, {unlisted, {1}}}));
            EXPECT_TRUE(found.at("Labour").empty());
            db.Ctx.ClearLog();
            db.Ctx.StepCalls.clear();
            db.Ctx.ProgressSteps = 0;
            errors = false;
        }
        CheckResourceSequences(db.Ctx, errors);
        EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, std::string(Heading) + "Material Resources"},
                                           Repaired(3),
                                           Repaired(2),
                                           {1, lkHeading, std::string(Heading) + "Labour Resources"},
                                           {1, lkHeading, std::string(Heading) + "Plant Resources"},
                                           {1, lkHeading, std::string(Heading) + "SubCon Resources"}}));
        EXPECT_FALSE(errors);
        EXPECT_EQ(db.Ctx.ProgressSteps, 4);
        // Every pass steps once per listed job with items, whether or not it had anything to renumber.
        EXPECT_EQ(std::count(db.Ctx.StepCalls.begin(), db.Ctx.StepCalls.end(), "step"), 4 * 2);
        EXPECT_TRUE(data.BrokenResourceSets.empty());

        const std::vector<std::string> fields{"JobID", "ItemID", "ResID", "DisplayOrder"};
        const std::string a = std::to_string(first) + "|";
        const std::string b = std::to_string(second) + "|";
        const std::string u = std::to_string(unlisted) + "|";
        EXPECT_EQ(db.Rows("Material", fields),
                  (TRows{a + "1|1|1", a + "1|2|2", a + "2|1|1", a + "2|2|2", a + "3|1|1", a + "4|1|5",
                         b + "1|1|1", b + "1|2|2", b + "1|3|3", b + "1|4|4", u + "1|1|3"}));
    }
};

TEST_F(BrokenResourceSets, FoundByTheSequenceChecksOwnWalk) {
    Run(false);
}

TEST_F(BrokenResourceSets, HandedOverByTheOrphanChecksWalk) {
    Run(true);
}

TEST_F(SequenceChecks, StopEndsTheResourceCheckWithoutFurtherTablesOrProgress) {
    const int job = AddJob("A");
    AddItems(job, {1, 2});
    AddResources("Material", job, 1, {5});
    AddResources("Material", job, 2, {5});
    AddResources("Labour", job, 1, {5});
    db.StartRun(cdJobs, true);
    db.Ctx.OnLine = [&](const TLogLine& line) {
        if (line.Kind == lkRepaired)
            db.Ctx.FStopChecking = true;
    };
    bool errors = false;
    CheckResourceSequences(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines,
              (TLogLines{{1, lkHeading, std::string(Heading) + "Material Resources"}, Repaired(1)}));
    EXPECT_EQ(db.Ctx.ProgressSteps, 0);
    EXPECT_FALSE(errors);
    EXPECT_FALSE(db.tbl2.Active());
    EXPECT_EQ(db.Ctx.FCurrentLevel, 1);
    EXPECT_EQ(db.Rows("Material", {"ItemID", "DisplayOrder"}), (TRows{"1|1", "2|5"}));

    // Already stopped: the heading, then nothing.
    db.Ctx.ClearLog();
    db.Ctx.OnLine = nullptr;
    CheckItemSequences(db.Ctx, errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, std::string(Heading) + "Items"}}));
}

TEST_F(SequenceChecks, FailedResourcePassEndsThatTableOnly) {
    const int job = AddJob("A");
    AddItems(job, {1});
    AddResources("Labour", job, 1, {3});
    AddResources("SubCon", job, 1, {0, 0});
    // The Material table is gone: its pass fails, the others go on.
    TTableEngine::Instance().DefaultSession().FindDatabase(JobsDatabaseName)->DeleteTable("Material");
    db.StartRun(cdJobs, false);
    bool errors = false;
    CheckResourceSequences(db.Ctx, errors);
    ASSERT_EQ(db.Ctx.Lines.size(), 7u);
    EXPECT_EQ(db.Ctx.Lines[0], (TLogLine{1, lkHeading, std::string(Heading) + "Material Resources"}));
    EXPECT_EQ(db.Ctx.Lines[1].Level, 2);
    EXPECT_EQ(db.Ctx.Lines[1].Kind, lkException);
    EXPECT_NE(db.Ctx.Lines[1].Text.find("Material"), std::string::npos) << db.Ctx.Lines[1].Text;
    EXPECT_EQ(std::vector<TLogLine>(db.Ctx.Lines.begin() + 2, db.Ctx.Lines.end()),
              (TLogLines{{1, lkHeading, std::string(Heading) + "Labour Resources"},
                         Repaired(1),
                         {1, lkHeading, std::string(Heading) + "Plant Resources"},
                         {1, lkHeading, std::string(Heading) + "SubCon Resources"},
                         Repaired(2)}));
    EXPECT_TRUE(errors);
    EXPECT_EQ(db.Ctx.ProgressSteps, 4);
    EXPECT_EQ(db.Ctx.FCurrentLevel, 1);
}

TEST_F(SequenceChecks, ExceptionWhileRenumberingIsReportedAndTheCallerGoesOn) {
    const int job = AddJob("A");
    AddItems(job, {4, 5});
    db.StartRun(cdJobs, true);
    db.tbl2.TableName = "Items";
    db.tbl2.Open();
    db.tbl2.SetRange({int64_t{job}}, {int64_t{job}});
    db.Ctx.FCurrentLevel = 2;
    bool errors = false;
    RepairDisplayOrderSequence(db.Ctx, "for job <A>", "NoSuchKey", errors);
    ASSERT_EQ(db.Ctx.Lines.size(), 1u);
    EXPECT_EQ(db.Ctx.Lines[0].Level, 2);
    EXPECT_EQ(db.Ctx.Lines[0].Kind, lkException);
    EXPECT_NE(db.Ctx.Lines[0].Text.find("NoSuchKey"), std::string::npos);
    EXPECT_TRUE(errors);
    EXPECT_EQ(db.tbl2.State(), TDatasetState::dsBrowse);

    // The same set with its real key is renumbered within the range only.
    errors = false;
    db.Ctx.ClearLog();
    RepairDisplayOrderSequence(db.Ctx, "for job <A>", "ItemID", errors);
    EXPECT_EQ(db.Ctx.Lines, (TLogLines{Repaired(2)}));
    EXPECT_FALSE(errors);
    db.tbl2.Close();
    EXPECT_EQ(ItemOrders(job), (std::vector<std::string>{"1|1", "2|2"}));
}

TEST_F(SequenceChecks, MissingJobListMeansNothingToDo) {
    db.StartRun(cdJobs, true);
    bool errors = false;
    CheckSubJobSequences(db.Ctx, errors);
    CheckResourceSequences(db.Ctx, errors);
    EXPECT_FALSE(errors);
    EXPECT_EQ(db.Ctx.Lines.size(), 5u);
    EXPECT_EQ(db.Ctx.ProgressSteps, 4);
}

} // namespace
} // namespace crvnt
