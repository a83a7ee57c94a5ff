// The refusals shared by the cursor's maintenance operations. Verify/repair (RepairTable,
// engine/maintenance/TableRepair.cpp) and optimize (OptimizeTable, engine/maintenance/TableOptimize.cpp)
// open the table themselves, for exclusive use; a verify changes nothing and so needs no write access.
#include "engine/table/EngineCursor.h"

namespace crvnt {

void TEngineCursor::RequireMaintenanceAccess(bool writes) const {
    if (FOpen) {
        throw EEngineError::Table(ERR_TABLE_IN_USE, FTableName);
    }
    if (!FExclusive) {
        throw EEngineError::Table(ERR_MUST_BE_EXCLUSIVE, FTableName);
    }
    if (writes && FReadOnly) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, FTableName);
    }
}

} // namespace crvnt
