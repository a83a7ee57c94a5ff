// The stages this build plugs into a check run: the physical integrity stage and the logical checks
// of the Jobs and Library databases. A stage left empty here is reported by the run as not available.

#include "app/core/CheckRun.h"
#include "app/core/PhysicalCheck.h"
#include "checks/FolderContentsCheck.h"
#include "checks/JobFolderChecks.h"
#include "checks/JobOrphanChecks.h"
#include "checks/LibraryChecks.h"
#include "checks/SequenceChecks.h"

namespace crvnt {

TCheckStages DefaultCheckStages() {
    TCheckStages stages;
    // Verify or repair, optimize and clean up every table file of the database.
    stages.PerformPhysicalDBCheck = [](TCheckContext& context, TCheckDatabase database,
                                       const std::string& dbPath) {
        return PerformPhysicalDBCheck(context, database, dbPath);
    };
    // Job folders, user accounts, jobs, orphans, folder contents, labour rates and job locks of the
    // Jobs database.
    stages.CheckJobFolders = CheckJobFolders;
    stages.CheckUserAccounts = CheckUserAccounts;
    stages.CheckJobs = CheckJobs;
    stages.CheckOrphanResources = CheckOrphanResources;
    stages.CheckOrphanItems = CheckOrphanItems;
    stages.CheckOrphanSubJobs = CheckOrphanSubJobs;
    stages.CheckFolderContents = CheckFolderContents;
    stages.CheckLabourRates = CheckLabourRates;
    stages.CheckJobLocks = CheckJobLocks;
    // Ordering sequences of the Jobs database.
    stages.CheckItemSequences = CheckItemSequences;
    stages.CheckResourceSequences = CheckResourceSequences;
    stages.CheckSubJobSequences = CheckSubJobSequences;
    // The Library database.
    stages.CheckSectionRecords = CheckSectionRecords;
    stages.CheckSuppliers = CheckSuppliers;
    stages.CheckOrphanItemResources = CheckOrphanItemResources;
    return stages;
}

} // namespace crvnt
