// The table utility's maintenance verbs (see TableMaintenance.h).
#include "app/cli/TableMaintenance.h"

#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "platform/CodePage.h"

#include <CLI/CLI.hpp>
#include <ostream>
#include <unistd.h>

namespace crvnt {

namespace {
constexpr int ExitOk = 0;
constexpr int ExitRepaired = 1;
constexpr int ExitErrorsRemain = 4;

void Connect(TEngineTable& t, bool progress, std::ostream& out, std::ostream& err) {
    auto log = [&out](TEngineTable&, const std::string& text) {
        out << Win1252ToUtf8(text) << '\n' << std::flush;
    };
    t.OnVerifyLog = log;
    t.OnRepairLog = log;
    if (progress) {
        auto stepped = [&err](TEngineTable&, const std::string& step, int percent) {
            err << Win1252ToUtf8(step) << ": " << percent << "%\n";
        };
        t.OnVerifyProgress = stepped;
        t.OnRepairProgress = stepped;
        t.OnOptimizeProgress = [&err](TEngineTable&, int percent) {
            err << "Optimizing: " << percent << "%\n";
        };
    }
}

// A repair that also turns deleted records back into active ones: the table component offers no
// such call, so the cursor is used in the component's pattern (database opened for the call, a fresh
// exclusive cursor, events connected for the call).
bool RepairRecovering(TEngineSession& session, const std::string& databaseName, const std::string& tableName,
                      bool force, bool progress, std::ostream& out, std::ostream& err) {
    TEngineDatabase* db = session.FindDatabase(databaseName);
    if (db == nullptr) {
        throw EDatasetError("Unknown database '" + databaseName + "'");
    }
    db->Open();
    struct TRelease {
        TEngineDatabase& Db;
        ~TRelease() { Db.Close(); }
    } release{*db};
    TEngineCursor cursor(*db, tableName, true, false);
    cursor.Events.Log = [&out](const std::string& text) { out << Win1252ToUtf8(text) << '\n' << std::flush; };
    if (progress) {
        cursor.Events.Progress = [&err](const std::string& step, int percent) {
            err << Win1252ToUtf8(step) << ": " << percent << "%\n";
        };
    }
    return cursor.RepairTable(
        {.SendProgress = progress, .ForceIndexRebuild = force, .RecoverDeletedRecords = true});
}

} // namespace

void AddMaintenanceOptions(CLI::App& verify, CLI::App& repair, CLI::App& optimize, TMaintenanceOptions& o) {
    repair.add_flag("--force-index-rebuild", o.ForceIndexRebuild, "Always empty and rebuild the index file");
    repair.add_flag("--recover-deleted", o.RecoverDeleted,
                    "Turn every deleted record back into an active one (rebuilds the index file)");
    optimize.add_option("--index", o.IndexName, "Index whose order the table takes (default: primary)");
    optimize.add_flag("--no-backup,--no-backups", o.NoBackup,
                      "Delete the old files instead of keeping backups");
    for (CLI::App* c : {&verify, &repair, &optimize}) {
        c->add_flag("--progress", o.Progress,
                    "Report progress on standard error even when it is not a terminal");
    }
}

int RunTableMaintenance(TMaintenanceVerb verb, TEngineSession& session, const std::string& databaseName,
                        const std::string& tableName, const TMaintenanceOptions& o, std::ostream& out,
                        std::ostream& err) {
    const bool progress = o.Progress || ::isatty(STDERR_FILENO) != 0;
    TEngineTable t(session);
    t.DatabaseName = databaseName;
    t.TableName = tableName;
    switch (verb) {
    case TMaintenanceVerb::Verify:
        Connect(t, progress, out, err);
        return t.VerifyTable() ? ExitOk : ExitErrorsRemain;
    case TMaintenanceVerb::Repair: {
        Connect(t, progress, out, err);
        const bool clean = o.RecoverDeleted ? RepairRecovering(session, databaseName, tableName,
                                                               o.ForceIndexRebuild, progress, out, err)
                                            : t.RepairTable(o.ForceIndexRebuild);
        if (clean) {
            return ExitOk;
        }
        // Whether anything remains that repair could not fix: a quiet verify.
        TEngineTable check(session);
        check.DatabaseName = databaseName;
        check.TableName = tableName;
        return check.VerifyTable() ? ExitRepaired : ExitErrorsRemain;
    }
    case TMaintenanceVerb::Optimize:
        Connect(t, progress, out, err);
        t.OptimizeTable(Utf8ToWin1252(o.IndexName), o.NoBackup);
        out << "Optimized table " << Win1252ToUtf8(tableName) << '\n';
        return ExitOk;
    }
    return ExitOk;
}

} // namespace crvnt
