// The stages this build plugs into a check run: the physical integrity stage and the logical checks
// of the Jobs and Library databases. A stage left empty here is reported by the run as not available.

#include "app/core/CheckRun.h"
#include "checks/LibraryChecks.h"
#include "checks/SequenceChecks.h"

namespace crvnt {

TCheckStages DefaultCheckStages() {
    TCheckStages stages;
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
