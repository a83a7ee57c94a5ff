#pragma once
// The run's tables on the engine: the scratch table tbl2 (exclusive; the stages set its table name and
// the run its database name) and the two lock tables, tblJobs (table "Jobs" of JobsDatabase) and
// tblLibSections (table "Sections" of LibraryDatabase), which a run holds open exclusively so that no
// other program can use the databases while they are checked.

#include "app/core/CheckRun.h"
#include "engine/table/EngineTable.h"

namespace crvnt {

class TEngineRunTables final : public IRunTables {
public:
    TEngineRunTables();

    void OpenLockTable(TCheckDatabase database) override;
    void CloseLockTable(TCheckDatabase database) override;
    bool LockTableOpen(TCheckDatabase database) const override;
    void SetScratchDatabase(const std::string& databaseName) override;
    TEngineTable* ScratchTable() override { return &tbl2; }
    TEngineTable* LockTable(TCheckDatabase database) override { return &Table(database); }

    TEngineTable tbl2;
    TEngineTable tblJobs;
    TEngineTable tblLibSections;

private:
    TEngineTable& Table(TCheckDatabase database) { return database == cdJobs ? tblJobs : tblLibSections; }
    const TEngineTable& Table(TCheckDatabase database) const {
        return database == cdJobs ? tblJobs : tblLibSections;
    }
};

} // namespace crvnt
