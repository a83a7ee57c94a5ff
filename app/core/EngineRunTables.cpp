#include "app/core/EngineRunTables.h"

#include "engine/maintenance/Restructure.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"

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
    TEngineTable& table = Table(database);
    // The structure is read first, writing nothing: opening a table whose index file cannot be read
    // would put an empty one in its place, before the physical stage has seen the damage. A damaged
    // table raises its engine error here, and the run goes on without that lock.
    TEngineDatabase* db = TTableEngine::Instance().DefaultSession().FindDatabase(table.DatabaseName);
    if (db != nullptr)
        ReadTableDefinition(*db, table.TableName);
    table.Open();
    // Held open exclusively, the table keeps every other program out of the database: the run's own
    // cursors need not look for changes of others before each call.
    if (db != nullptr)
        db->SetLockedExclusively(true);
}

void TEngineRunTables::CloseLockTable(TCheckDatabase database) {
    TEngineTable& table = Table(database);
    if (TEngineDatabase* db = TTableEngine::Instance().DefaultSession().FindDatabase(table.DatabaseName))
        db->SetLockedExclusively(false);
    if (table.Active())
        table.Close();
}

bool TEngineRunTables::LockTableOpen(TCheckDatabase database) const {
    return Table(database).Active();
}

void TEngineRunTables::SetScratchDatabase(const std::string& databaseName) {
    tbl2.DatabaseName = databaseName;
}

} // namespace crvnt
