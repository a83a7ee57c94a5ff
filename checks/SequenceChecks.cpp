// Ordering sequences: finding and closing gaps and duplicates in the DisplayOrder of the items of a
// job, of the resources of an item and of the sub-job entries of a master job.
//
// A record set is read once into a list of (DisplayOrder, key) pairs, sorted by DisplayOrder, and the
// sorted position i is the record's rightful DisplayOrder i + 1. Only the records whose value differs
// are written, each found again by its key, so a sound set costs one read of its records and a set with
// one stray value costs one write. The list holds one record set, never a table.
//
// The resources are the bulk of the database, and almost every one of their sets is sound: rather than
// read each item's set through a range of its own, one walk over a resource table in key order finds
// the broken sets (TBrokenResourceSetFinder; the orphan check's walk over the same table usually has
// already), and only those are read and renumbered as above, in the same order as when every set is.

#include "checks/SequenceChecks.h"

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "checks/JobsRunData.h"
#include "engine/record/FieldDefinition.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

namespace crvnt {

namespace {

constexpr const char* SequenceHeading = "Checking User-Modifiable Record Ordering Sequences - ";
constexpr const char* DisplayOrderField = "DisplayOrder";
constexpr const char* SubJobsOrderIndex = "DisplayOrderIX";

// The job list CheckJobs built for this run (empty when it built none).
const std::vector<int32_t>& RunJobIDs(TCheckContext& ctx) {
    static const std::vector<int32_t> none;
    const TJobsRunData* data = FindJobsRunData(ctx);
    return data != nullptr ? data->FJobIDs : none;
}

// The fields of the table's selected index (the primary index when none is named); nullopt when the
// selected index is not among the table's definitions.
std::optional<std::vector<std::string>> SelectedIndexFields(const TEngineTable& table) {
    const TTableDefinition spec = table.Structure();
    if (table.IndexName().empty())
        return spec.Primary.Fields;
    for (const auto& ix : spec.Indexes)
        if (SameEngineName(ix.Name, table.IndexName()))
            return ix.Fields;
    return std::nullopt;
}

// True when writing DisplayOrder can move a record within the table's selected index, so that a walk
// over the range in that order could meet a renumbered record again or pass one by.
bool SelectedIndexHoldsDisplayOrder(const TEngineTable& table) {
    const auto fields = SelectedIndexFields(table);
    if (!fields)
        return true; // unknown: take the way that is right for every index
    for (const auto& field : *fields)
        if (SameEngineName(field, DisplayOrderField))
            return true;
    return false;
}

// Cancels the scratch table's range and advances the step progress when one record set has been
// dealt with, on every way out of it.
class TRangeStep {
public:
    TRangeStep(TCheckContext& ctx, TEngineTable& table, bool stepProgress)
        : Context(ctx), Table(table), StepProgress(stepProgress) {}
    ~TRangeStep() {
        try {
            if (Table.Active())
                Table.CancelRange();
        } catch (...) {
        }
        if (StepProgress) {
            try {
                Context.StepProgressStep();
            } catch (...) {
            }
        }
    }
    TRangeStep(const TRangeStep&) = delete;
    TRangeStep& operator=(const TRangeStep&) = delete;

private:
    TCheckContext& Context;
    TEngineTable& Table;
    bool StepProgress;
};

// Sets the scratch table's IndexName back to the primary index on every way out (after the table
// itself has been closed, when declared before its TScratchTableUse).
class TPrimaryIndexRestore {
public:
    explicit TPrimaryIndexRestore(TEngineTable* table) : Table(table) {}
    ~TPrimaryIndexRestore() {
        if (Table == nullptr)
            return;
        try {
            Table->SetIndexName("");
        } catch (...) {
        }
    }
    TPrimaryIndexRestore(const TPrimaryIndexRestore&) = delete;
    TPrimaryIndexRestore& operator=(const TPrimaryIndexRestore&) = delete;

private:
    TEngineTable* Table;
};

// Writes the new DisplayOrder of the current record.
void SetDisplayOrder(TEngineTable& table, int32_t displayOrder) {
    table.Edit();
    table.FieldByName(DisplayOrderField).SetInteger(displayOrder);
    table.Post();
}

// Whether the DisplayOrders of one set, in any order, are exactly 1..n (sorts them).
bool IsOneToN(std::vector<int32_t>& orders) {
    std::sort(orders.begin(), orders.end());
    for (size_t i = 0; i < orders.size(); ++i)
        if (orders[i] != static_cast<int32_t>(i + 1))
            return false;
    return true;
}

// True when the table's selected index begins with JobID, so that a walk in its order meets the
// records of each job one after another.
bool SelectedIndexLeadsWithJobID(const TEngineTable& table) {
    const auto fields = SelectedIndexFields(table);
    return fields && !fields->empty() && SameEngineName(fields->front(), "JobID");
}

// The JobIDs whose set (the records a range on JobID selects) is not 1..n, found by one walk over the
// table in the order of its selected index, which begins with JobID; records with a null JobID
// belong to no such range. False when a stop was requested during the walk.
bool FindBrokenJobSets(TCheckContext& ctx, TEngineTable& table, std::set<int32_t>& broken) {
    TEngineField& jobField = table.FieldByName("JobID");
    TEngineField& orderField = table.FieldByName(DisplayOrderField);
    std::vector<int32_t> orders;
    bool haveSet = false;
    int32_t setJobID = 0;
    auto endSet = [&] {
        if (!IsOneToN(orders))
            broken.insert(setJobID);
        orders.clear();
        haveSet = false;
    };
    for (table.First(); !table.Eof(); table.Next()) {
        if (CheckStopped(ctx))
            return false;
        if (jobField.IsNull()) {
            endSet();
            continue;
        }
        const auto jobID = static_cast<int32_t>(jobField.AsInteger());
        if (haveSet && jobID != setJobID)
            endSet();
        haveSet = true;
        setJobID = jobID;
        orders.push_back(static_cast<int32_t>(orderField.AsInteger()));
    }
    endSet();
    return true;
}

// The sets of one table, keyed by the job: the items of each job, or the sub-job entries of each
// master job. One walk over the table first finds the broken sets; only those are read again and
// renumbered, job by job in the order of the run's list (the other jobs only step the progress, as
// their sound sets would have been read and left alone). A table that cannot be walked in one go is
// examined job by job.
void CheckJobSequences(TCheckContext& ctx, bool& ErrorsRemain, const std::string& what,
                       const std::string& tableName, const char* indexName, const std::string& keyField) {
    const std::string heading = SequenceHeading + what;
    TEngineTable* scratch = ctx.tbl2;
    TPrimaryIndexRestore restore(indexName[0] != '\0' ? scratch : nullptr);
    RunLogicalCheck(ctx, heading, ErrorsRemain, {scratch}, [&] {
        const std::vector<int32_t>& jobIDs = RunJobIDs(ctx);
        TScratchTableUse table(ctx, tableName);
        if (indexName[0] != '\0')
            table->SetIndexName(indexName);
        TStepProgressGuard progress(ctx);
        ctx.StepProgressStart(heading, static_cast<int>(jobIDs.size()));
        std::optional<std::set<int32_t>> broken;
        if (!jobIDs.empty() && SelectedIndexLeadsWithJobID(*table)) {
            try {
                broken.emplace();
                if (!FindBrokenJobSets(ctx, *table, *broken))
                    return;
            } catch (const std::exception&) {
                broken.reset();
            }
        }
        for (const int32_t jobID : jobIDs) {
            if (CheckStopped(ctx))
                return;
            if (broken && broken->count(jobID) == 0) {
                ctx.StepProgressStep();
                continue;
            }
            TRangeStep step(ctx, *table, true);
            table->SetRange({int64_t{jobID}}, {int64_t{jobID}});
            if (!table->IsEmpty())
                RepairDisplayOrderSequence(ctx, fmt::format("for job <{}>", GetJobDescription(ctx, jobID)),
                                           keyField, ErrorsRemain);
        }
        table.Close();
    });
}

} // namespace

std::vector<TDisplayOrderFix> PlanDisplayOrderSequence(std::vector<TCDORec>& records) {
    // Stable: records with equal DisplayOrder stay in the order in which they were read, so
    // the same damage is always renumbered the same way.
    std::stable_sort(records.begin(), records.end(),
                     [](const TCDORec& a, const TCDORec& b) { return a.DisplayOrder < b.DisplayOrder; });
    std::vector<TDisplayOrderFix> fixes;
    for (size_t i = 0; i < records.size(); ++i) {
        const auto wanted = static_cast<int32_t>(i + 1);
        if (records[i].DisplayOrder != wanted)
            fixes.push_back({records[i].KeyValue, wanted});
    }
    return fixes;
}

void RepairDisplayOrderSequence(TCheckContext& ctx, const std::string& contextText,
                                const std::string& keyFieldName, bool& ErrorsRemain) {
    // The context text names the record set for whoever reads the code or steps through it; the log
    // lines keep their own words, so a log reads the same for every set.
    static_cast<void>(contextText);
    TEngineTable* table = ctx.tbl2;
    try {
        TEngineTable& tbl2 = ScratchTable(ctx);
        TEngineField& displayOrder = tbl2.FieldByName(DisplayOrderField);
        TEngineField& key = tbl2.FieldByName(keyFieldName);

        std::vector<TCDORec> records;
        tbl2.First();
        while (!tbl2.Eof()) {
            if (CheckStopped(ctx))
                return;
            TCDORec& record = records.emplace_back();
            record.DisplayOrder = static_cast<int32_t>(displayOrder.AsInteger());
            record.KeyValue = key.Value();
            tbl2.Next();
        }

        const std::vector<TDisplayOrderFix> fixes = PlanDisplayOrderSequence(records);
        records.clear();
        if (fixes.empty())
            return;

        unsigned corrected = 0;
        if (!SelectedIndexHoldsDisplayOrder(tbl2)) {
            // Renumbering leaves the walking order alone: one walk over the set writes every record
            // that needs it, whatever the size of the set.
            std::map<TEngineValue, int32_t> pending;
            for (const auto& fix : fixes)
                pending.emplace(fix.KeyValue, fix.DisplayOrder);
            tbl2.First();
            while (!tbl2.Eof() && !pending.empty()) {
                auto it = pending.find(key.Value());
                if (it != pending.end()) {
                    SetDisplayOrder(tbl2, it->second);
                    pending.erase(it);
                    ++corrected;
                }
                tbl2.Next();
            }
            for (const auto& fix : fixes)
                if (pending.count(fix.KeyValue) != 0)
                    ctx.AddLogLine(ctx.FCurrentLevel, lkError, "Unable to position table to correct D/O");
        } else {
            // Renumbering moves records within the walking order: find each one again by its key.
            for (const auto& fix : fixes) {
                if (tbl2.Locate(keyFieldName, {fix.KeyValue})) {
                    SetDisplayOrder(tbl2, fix.DisplayOrder);
                    ++corrected;
                } else {
                    ctx.AddLogLine(ctx.FCurrentLevel, lkError, "Unable to position table to correct D/O");
                }
            }
        }
        ctx.AddLogLine(ctx.FCurrentLevel, lkRepaired,
                       fmt::format("Sequence repaired, {} records corrected", corrected));
    } catch (const std::exception& e) {
        CancelPendingChanges(table);
        ctx.AddLogLine(ctx.FCurrentLevel, lkException, e.what());
        ErrorsRemain = true;
    } catch (...) {
        CancelPendingChanges(table);
        ctx.AddLogLine(ctx.FCurrentLevel, lkException, "Unknown exception");
        ErrorsRemain = true;
    }
}

void LoadJobItems(TEngineTable& items, int32_t jobID, std::vector<int32_t>& itemIDs,
                  std::vector<int32_t>& displayOrders) {
    itemIDs.clear();
    displayOrders.clear();
    items.SetRange({int64_t{jobID}}, {int64_t{jobID}});
    try {
        TEngineField& itemID = items.FieldByName("ItemID");
        TEngineField& displayOrder = items.FieldByName(DisplayOrderField);
        for (items.First(); !items.Eof(); items.Next()) {
            itemIDs.push_back(static_cast<int32_t>(itemID.AsInteger()));
            displayOrders.push_back(static_cast<int32_t>(displayOrder.AsInteger()));
        }
    } catch (...) {
        items.CancelRange();
        throw;
    }
    items.CancelRange();
}

void LoadJobItems(const std::string& jobsDatabaseName, int32_t jobID, std::vector<int32_t>& itemIDs,
                  std::vector<int32_t>& displayOrders) {
    itemIDs.clear();
    displayOrders.clear();
    TEngineTable items;
    items.DatabaseName = jobsDatabaseName;
    items.TableName = "Items";
    items.Open();
    LoadJobItems(items, jobID, itemIDs, displayOrders);
    items.Close();
}

void CheckItemSequences(TCheckContext& ctx, bool& ErrorsRemain) {
    CheckJobSequences(ctx, ErrorsRemain, "Items", "Items", "", "ItemID");
}

void CheckSubJobSequences(TCheckContext& ctx, bool& ErrorsRemain) {
    CheckJobSequences(ctx, ErrorsRemain, "Sub-Jobs", "SubJobs", SubJobsOrderIndex, "UniqueID");
}

namespace {

using TBrokenSets = TBrokenResourceSets;

// The broken sets of the whole table; false when a stop was requested during the walk.
bool FindBrokenResourceSets(TCheckContext& ctx, TEngineTable& table, TBrokenSets& broken) {
    TBrokenResourceSetFinder finder(table);
    for (table.First(); !table.Eof(); table.Next()) {
        if (CheckStopped(ctx))
            return false;
        finder.Add();
    }
    broken = finder.Finish();
    return true;
}

// The JobIDs that have items: the jobs whose item list LoadJobItems finds non-empty. One walk over
// Items serves all four resource tables, which this check leaves Items alone for. Nothing when a stop
// was requested during the walk.
std::optional<std::unordered_set<int32_t>> JobsWithItems(TCheckContext& ctx, TEngineTable& items) {
    std::unordered_set<int32_t> jobs;
    TEngineField& jobField = items.FieldByName("JobID");
    for (items.First(); !items.Eof(); items.Next()) {
        if (CheckStopped(ctx))
            return std::nullopt;
        if (!jobField.IsNull())
            jobs.insert(static_cast<int32_t>(jobField.AsInteger()));
    }
    return jobs;
}

// The pass over one resource table: every job of the run's list in turn, and of each job every item in
// Items order whose resource set is not empty, handed to RepairDisplayOrderSequence. With broken (the
// result of FindBrokenResourceSets) and jobsWithItems, only the broken sets are visited: the sound
// ones would have been read and left as they are, without a line. Without them every set is.
void ResourceSequencePass(TCheckContext& ctx, bool& ErrorsRemain, TEngineTable& table, TEngineTable& items,
                          const TBrokenSets* broken, const std::unordered_set<int32_t>* jobsWithItems) {
    const std::vector<int32_t>& jobIDs = RunJobIDs(ctx);
    std::vector<int32_t> itemIDs;
    std::vector<int32_t> itemOrders;
    for (const int32_t jobID : jobIDs) {
        if (CheckStopped(ctx))
            return;
        const std::set<int32_t>* brokenItems = nullptr;
        if (broken != nullptr) {
            auto it = broken->find(jobID);
            if (it == broken->end()) {
                // Nothing to renumber in this job: only the progress step its items would have made.
                if (jobsWithItems->count(jobID) != 0)
                    ctx.StepProgressStep();
                continue;
            }
            brokenItems = &it->second;
        }
        LoadJobItems(items, jobID, itemIDs, itemOrders);
        if (itemIDs.empty())
            continue;
        std::string job; // looked up once per job, when a set of it is examined
        bool haveJob = false;
        for (size_t i = 0; i < itemIDs.size(); ++i) {
            if (CheckStopped(ctx))
                return;
            if (brokenItems != nullptr && brokenItems->count(itemIDs[i]) == 0)
                continue;
            TRangeStep step(ctx, table, false);
            table.SetRange({int64_t{jobID}, int64_t{itemIDs[i]}}, {int64_t{jobID}, int64_t{itemIDs[i]}});
            if (table.IsEmpty())
                continue;
            if (!haveJob) {
                job = GetJobDescription(ctx, jobID);
                haveJob = true;
            }
            RepairDisplayOrderSequence(
                ctx, fmt::format("for job <{}> item #{}", job, static_cast<uint32_t>(itemOrders[i])), "ResID",
                ErrorsRemain);
        }
        ctx.StepProgressStep();
    }
}

} // namespace

TBrokenResourceSetFinder::TBrokenResourceSetFinder(TEngineTable& table)
    : JobID(table.FieldByName("JobID")), ItemID(table.FieldByName("ItemID")),
      DisplayOrder(table.FieldByName(DisplayOrderField)) {}

void TBrokenResourceSetFinder::Add() {
    if (JobID.IsNull() || ItemID.IsNull()) {
        EndSet();
        return;
    }
    const auto job = static_cast<int32_t>(JobID.AsInteger());
    const auto item = static_cast<int32_t>(ItemID.AsInteger());
    if (!HaveSet || job != SetJobID || item != SetItemID) {
        EndSet();
        HaveSet = true;
        SetJobID = job;
        SetItemID = item;
    }
    Orders.push_back(static_cast<int32_t>(DisplayOrder.AsInteger()));
}

void TBrokenResourceSetFinder::EndSet() {
    if (!HaveSet)
        return;
    if (!IsOneToN(Orders))
        Broken[SetJobID].insert(SetItemID);
    Orders.clear();
    HaveSet = false;
}

TBrokenResourceSets TBrokenResourceSetFinder::Finish() {
    EndSet();
    return std::move(Broken);
}

void CheckResourceSequences(TCheckContext& ctx, bool& ErrorsRemain) {
    // Filled by the first pass that gets there; an Items table that cannot be walked leaves it empty
    // and every pass visits every set.
    std::optional<std::unordered_set<int32_t>> jobsWithItems;
    bool itemsWalked = false;
    for (const char* tableName : JobResourceTables) {
        const std::string heading = SequenceHeading + fmt::format("{} Resources", tableName);
        RunLogicalCheck(ctx, heading, ErrorsRemain, {ctx.tbl2}, [&] {
            TScratchTableUse table(ctx, tableName);
            TStepProgressGuard progress(ctx);
            ctx.StepProgressStart(heading, static_cast<int>(RunJobIDs(ctx).size()));
            // One Items table serves the whole pass; each job's items are read through a range on it.
            std::unique_ptr<TEngineTable> items = NewJobsTable(ctx, "Items");
            items->Open();
            if (!itemsWalked) {
                itemsWalked = true;
                try {
                    jobsWithItems = JobsWithItems(ctx, *items);
                } catch (const std::exception&) {
                    jobsWithItems.reset();
                }
                if (CheckStopped(ctx))
                    return;
            }
            // A table that cannot be walked through in one go is examined set by set, as each set's
            // own failure is then reported where it happens.
            std::optional<TBrokenSets> broken;
            if (TJobsRunData* data = FindJobsRunData(ctx); data != nullptr) {
                // The orphan check's walk over the same table found them already.
                if (auto found = data->BrokenResourceSets.find(tableName);
                    found != data->BrokenResourceSets.end()) {
                    broken = std::move(found->second);
                    data->BrokenResourceSets.erase(found);
                }
            }
            if (!jobsWithItems) {
                broken.reset();
            } else if (!broken) {
                try {
                    broken.emplace();
                    if (!FindBrokenResourceSets(ctx, *table, *broken))
                        return;
                } catch (const std::exception&) {
                    broken.reset();
                }
            }
            ResourceSequencePass(ctx, ErrorsRemain, *table, *items, broken ? &*broken : nullptr,
                                 broken ? &*jobsWithItems : nullptr);
            if (CheckStopped(ctx))
                return;
            CloseTable(items.get());
            table.Close();
        });
        // A stop ends the whole check: no further table and no step of the overall progress.
        if (CheckStopped(ctx))
            return;
        ctx.ProgressStep();
    }
}

} // namespace crvnt
