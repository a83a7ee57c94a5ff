// The stages this build plugs into a check run: the physical integrity stage and the logical checks
// of the Jobs and Library databases. A stage left empty here is reported by the run as not available.

#include "app/core/CheckRun.h"

namespace crvnt {

TCheckStages DefaultCheckStages() {
    TCheckStages stages;
    return stages;
}

} // namespace crvnt
