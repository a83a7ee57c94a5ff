#pragma once
// User-modifiable ordering sequences of the Jobs database.
//
// Users arrange the items of a job, the resources of an item and the sub-job entries of a master job in
// an order of their own, kept in the integer field DisplayOrder. Within one record set (the items of a
// job, the resources of one item in one resource table, the sub-job entries of one master job) the
// values must be exactly 1, 2, ..., n. The three checks below walk every job of the run's job list and
// hand each broken record set to RepairDisplayOrderSequence, which renumbers it; the broken sets are
// found first by one walk over the table (a sound set would only be read and left as it is).
//
// Unlike the other checks the renumbering happens in every mode, also when only checking: the order is
// the user's own and cannot be lost by closing the gaps, while a broken sequence confuses the suite's
// editors. A renumbered sequence is logged lkRepaired and never sets ErrorsRemain; only exceptions do.

#include "checks/CheckContext.h"
#include "checks/JobsRunData.h"
#include "engine/table/EngineTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

// One record of a sequence while it is examined: its DisplayOrder (null read as 0) and the value of
// the field that identifies it within its record set.
struct TCDORec {
    int32_t DisplayOrder = 0;
    TEngineValue KeyValue;
};

// One renumbering of a broken sequence: the record with this key gets this DisplayOrder.
struct TDisplayOrderFix {
    TEngineValue KeyValue;
    int32_t DisplayOrder = 0;
};

// Sorts the records by DisplayOrder (records with equal values keep the order in which they were read)
// and returns, in sorted order, every record whose DisplayOrder differs from its position + 1. An empty
// result means the sequence is sound.
std::vector<TDisplayOrderFix> PlanDisplayOrderSequence(std::vector<TCDORec>& records);

// Examines the record set that ctx.tbl2 holds (open, restricted by a range to one set) and renumbers it
// when it is not 1..n: each record to change is found again by keyFieldName within the range, edited
// and posted; a record that cannot be found is logged "Unable to position table to correct D/O" and
// passed over. Then "Sequence repaired, %u records corrected" (lkRepaired). An exception cancels
// tbl2's pending edit, is logged lkException, sets ErrorsRemain and returns normally. contextText names
// the record set for the reader of the code and of a debugger; the log line keeps its own words.
void RepairDisplayOrderSequence(TCheckContext& ctx, const std::string& contextText,
                                const std::string& keyFieldName, bool& ErrorsRemain);

// The ItemID and DisplayOrder of every item of a job, in the order of the Items table's primary index.
// Both lists are emptied first. The first form reads through a table of its own on the Jobs database,
// opened and closed within the call; the second reads through an Items table the caller holds open on
// its primary index (its range is replaced and cancelled again).
void LoadJobItems(const std::string& jobsDatabaseName, int32_t jobID, std::vector<int32_t>& itemIDs,
                  std::vector<int32_t>& displayOrders);
void LoadJobItems(TEngineTable& items, int32_t jobID, std::vector<int32_t>& itemIDs,
                  std::vector<int32_t>& displayOrders);

// Finds the resource sets of one table whose DisplayOrders are not 1..n while its records are read in
// the order of its primary index (JobID, ItemID, ResID): the records of one set, which a range on
// (JobID, ItemID) selects, come one after another, and a set is sound exactly when its DisplayOrders
// (null read as 0), sorted, are 1..n - the test RepairDisplayOrderSequence makes before it writes
// anything. Records with a null JobID or ItemID belong to no such range and are passed over. Only the
// broken sets are kept, so the memory is that of the damage, never of the table.
class TBrokenResourceSetFinder {
public:
    explicit TBrokenResourceSetFinder(TEngineTable& table);
    // The current record of the table, the next in primary index order.
    void Add();
    // The broken sets, once every record has been added.
    TBrokenResourceSets Finish();

private:
    void EndSet();

    TEngineField& JobID;
    TEngineField& ItemID;
    TEngineField& DisplayOrder;
    std::vector<int32_t> Orders; // of the current set
    bool HaveSet = false;
    int32_t SetJobID = 0;
    int32_t SetItemID = 0;
    TBrokenResourceSets Broken;
};

// "Checking User-Modifiable Record Ordering Sequences - Items": the items of each job.
void CheckItemSequences(TCheckContext& ctx, bool& ErrorsRemain);
// The same for the resources of each item in Material, Labour, Plant and SubCon, one pass per table,
// each pass followed by one step of the overall progress (a stop skips the rest, without a step).
// Each table is first walked once in key order to find the sets that are not 1..n; only those are
// then handed over, in the same order and with the same lines as when every set is (a table that
// cannot be walked in one go is examined set by set).
void CheckResourceSequences(TCheckContext& ctx, bool& ErrorsRemain);
// The same for the sub-job entries of each master job, read through the index "DisplayOrderIX".
void CheckSubJobSequences(TCheckContext& ctx, bool& ErrorsRemain);

} // namespace crvnt
