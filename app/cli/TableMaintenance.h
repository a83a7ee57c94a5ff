#pragma once
// The table utility's maintenance verbs (the "table" subcommand registers them next to its others):
//
//   table verify <dir> <table>                                          exit 0 clean, 4 errors found
//   table repair <dir> <table> [--force-index-rebuild] [--recover-deleted]
//                                      exit 0 clean, 1 errors found and all repaired, 4 errors remain
//   table optimize <dir> <table> [--index NAME] [--no-backup]           exit 0
//
// The engine's log messages go to standard output one per line (UTF-8); progress goes to standard
// error when it is a terminal or --progress is given. Engine errors (exit 8) and usage errors (16) are
// reported by the caller. After a repair that found errors a quiet verify tells whether any remain.

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace crvnt {

class TEngineSession;

enum class TMaintenanceVerb { Verify, Repair, Optimize };

struct TMaintenanceOptions {
    bool ForceIndexRebuild = false;
    bool RecoverDeleted = false;
    std::string IndexName; // UTF-8 as given
    bool NoBackup = false;
    bool Progress = false;
};

// Adds the options of the three verbs to their subcommands.
void AddMaintenanceOptions(CLI::App& verify, CLI::App& repair, CLI::App& optimize,
                           TMaintenanceOptions& options);

// Runs a verb on a table (engine text) of a database the session knows; returns the exit code.
// Engine errors propagate.
int RunTableMaintenance(TMaintenanceVerb verb, TEngineSession& session, const std::string& databaseName,
                        const std::string& tableName, const TMaintenanceOptions& options, std::ostream& out,
                        std::ostream& err);

} // namespace crvnt
