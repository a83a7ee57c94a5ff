#include "app/core/EngineRunTables.h"

namespace crvnt {

TEngineRunTables::TEngineRunTables() {
    tbl2.Exclusive = true;
    tblJobs.DatabaseName = CheckDatabaseName(cdJobs);
    tblJobs.TableName = "Jobs";
    tblJobs.Exclusive = true;
    tblLibSections.DatabaseName = CheckDatabaseName(cdLibrary);
    tblLibSections.TableName = "Sections";
    tblLibSections.Exclusive = true;
}

void TEngineRunTables::OpenLockTable(TCheckDatabase database) {
    Table(database).Open();
}

void TEngineRunTables::CloseLockTable(TCheckDatabase database) {
    if (Table(database).Active())
        Table(database).Close();
}

bool TEngineRunTables::LockTableOpen(TCheckDatabase database) const {
    return Table(database).Active();
}

void TEngineRunTables::SetScratchDatabase(const std::string& databaseName) {
    tbl2.DatabaseName = databaseName;
}

} // namespace crvnt
