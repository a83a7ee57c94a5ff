#pragma once
// The checks of the jobs themselves and of the records that hang below a job (Jobs database):
// CheckJobs (job levels, and the run's list of job IDs), the three orphan checks that give orphaned
// resources, items and sub-job entries an owner again by creating a container record under the
// missing owner's key, and CheckLabourRates.
//
// The run calls them in the order CheckJobs, CheckOrphanResources, CheckOrphanItems,
// CheckOrphanSubJobs, (CheckFolderContents), CheckLabourRates. The order is a chain: a container item
// made for orphan resources may belong to a missing job, which CheckOrphanItems then creates; the
// container jobs join FJobIDs and CheckFolderContents places them in the SuperUser folder.

#include "checks/CheckContext.h"

#include <cstdint>

namespace crvnt {

// "Checking Jobs": every job's Level must be 1 to 5 (repaired to 5); fills FJobIDs. Gets the run's
// JobsCheckErrors flag.
void CheckJobs(TCheckContext& ctx, bool& JobsCheckErrors);

// "Checking for Orphan Resource Records": resources of Material, Labour, Plant and SubCon whose item
// does not exist; repairing creates a container item (Ref from 1000) under the missing item's key.
void CheckOrphanResources(TCheckContext& ctx, bool& ErrorsRemain);

// "Checking for Orphan Item Records": items whose job is not in FJobIDs; repairing creates a container
// job (Ref from 100) under the missing JobID.
void CheckOrphanItems(TCheckContext& ctx, bool& ErrorsRemain);

// "Checking for Orphan Sub-Job Entries": sub-job entries whose master job is not in FJobIDs; repairing
// creates a container master job (Ref from 200).
void CheckOrphanSubJobs(TCheckContext& ctx, bool& ErrorsRemain);

// "Checking Labour Resource Records": labour records not taken from the Library (LibResID 0) must
// carry their job's labour rate (within 1e-7); repairing sets it.
void CheckLabourRates(TCheckContext& ctx, bool& ErrorsRemain);

// The LabourRate of a job, looked up on the run's tblJobs, with a one-entry cache that lives for one
// run of CheckLabourRates (labour records of one job come one after another). Raises "Failed to get
// labour rate for Job ID %u" when the job does not exist or has no rate.
class TJobLabourRateCache {
public:
    double GetJobLabourRate(TCheckContext& ctx, int32_t JobID);
    // Look-ups that went to the Jobs table (the others were answered from the cache).
    int TableLookups() const { return Lookups; }

private:
    bool Cached = false;
    int32_t CachedJobID = 0;
    double CachedRate = 0;
    int Lookups = 0;
};

// The defaults of the container jobs the orphan checks create, from the settings: keys
// "DefaultLabourRate" (default 0) and "DefaultHoursPerDay" (default 8; a value outside 1 to 24 gives 8)
// in section "CheckAndRepair" of "Crvnt.INI" in the settings folder. A value that is not a number
// raises an exception naming the key and the file.
struct TContainerJobDefaults {
    double LabourRate = 0;
    double HoursPerDay = 8;
};
TContainerJobDefaults ReadContainerJobDefaults();

} // namespace crvnt
