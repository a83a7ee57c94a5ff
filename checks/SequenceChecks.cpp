// Ordering sequences: finding and closing gaps and duplicates in the DisplayOrder of the items of a
// job, of the resources of an item and of the sub-job entries of a master job.
//
// A record set is read once into a list of (DisplayOrder, key) pairs, sorted by DisplayOrder, and the
// sorted position i is the record's rightful DisplayOrder i + 1. Only the records whose value differs
// are written, each found again by its key, so a sound set costs one read of its records and a set with
// one stray value costs one write. The list holds one record set, never a table.

#include "checks/SequenceChecks.h"

#include "checks/CheckFrame.h"
#include "checks/CheckHelpers.h"
#include "checks/JobsRunData.h"
#include "engine/record/FieldDefinition.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <map>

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

// True when writing DisplayOrder can move a record within the table's selected index, so that a walk
// over the range in that order could meet a renumbered record again or pass one by.
bool SelectedIndexHoldsDisplayOrder(const TEngineTable& table) {
    const TTableDefinition spec = table.Structure();
    const TIndexDefinition* index = &spec.Primary;
    if (!table.IndexName().empty()) {
        index = nullptr;
        for (const auto& ix : spec.Indexes)
            if (SameEngineName(ix.Name, table.IndexName()))
                index = &ix;
    }
    if (index == nullptr)
        return true; // unknown: take the way that is right for every index
    for (const auto& field : index->Fields)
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

// The sets of one table, keyed by the job: the items of each job, or the sub-job entries of each
// master job.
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
        for (const int32_t jobID : jobIDs) {
            if (CheckStopped(ctx))
                return;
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

void CheckResourceSequences(TCheckContext& ctx, bool& ErrorsRemain) {
    for (const char* tableName : JobResourceTables) {
        const std::string heading = SequenceHeading + fmt::format("{} Resources", tableName);
        RunLogicalCheck(ctx, heading, ErrorsRemain, {ctx.tbl2}, [&] {
            const std::vector<int32_t>& jobIDs = RunJobIDs(ctx);
            std::vector<int32_t> itemIDs;
            std::vector<int32_t> itemOrders;
            TScratchTableUse table(ctx, tableName);
            TStepProgressGuard progress(ctx);
            ctx.StepProgressStart(heading, static_cast<int>(jobIDs.size()));
            // One Items table serves the whole pass; each job's items are read through a range on it.
            std::unique_ptr<TEngineTable> items = NewJobsTable(ctx, "Items");
            items->Open();
            for (const int32_t jobID : jobIDs) {
                if (CheckStopped(ctx))
                    return;
                LoadJobItems(*items, jobID, itemIDs, itemOrders);
                if (itemIDs.empty())
                    continue;
                std::string job; // looked up once per job, when a set of it is examined
                bool haveJob = false;
                for (size_t i = 0; i < itemIDs.size(); ++i) {
                    if (CheckStopped(ctx))
                        return;
                    TRangeStep step(ctx, *table, false);
                    table->SetRange({int64_t{jobID}, int64_t{itemIDs[i]}},
                                    {int64_t{jobID}, int64_t{itemIDs[i]}});
                    if (table->IsEmpty())
                        continue;
                    if (!haveJob) {
                        job = GetJobDescription(ctx, jobID);
                        haveJob = true;
                    }
                    RepairDisplayOrderSequence(
                        ctx, fmt::format("for job <{}> item #{}", job, static_cast<uint32_t>(itemOrders[i])),
                        "ResID", ErrorsRemain);
                }
                ctx.StepProgressStep();
            }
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
