#pragma once
// `crvnt_dbrepair5 check`: one check run without the window.
//
//   check [--databases both|jobs|library] [--mode check|optimize|repair] [--reconstruct-indexes]
//         [--no-backup] [--yes] [--json] [--progress] [--jobs-dir DIR] [--library-dir DIR]
//
// --jobs-dir / --library-dir name a database folder directly; its configuration is then not read.
// The run is the window's: the same confirmation (answered by --yes; without it, asked as
// "Start check? [y/N]" when standard input and standard error are a terminal, refused otherwise), the same
// locks, stages, log lines and summary, and the log is saved automatically into the repair-logs
// folder; a repair run first backs the databases up into the repair-backups folder, unless
// --no-backup is given. Log lines go to standard output as the saved log writes them; with --json
// standard output carries one JSON document instead (app/cli/CheckReport.h; a start-up failure writes
// an error object there). The summary and other messages go to standard error, and progress too when
// it is a terminal or --progress is given: the table and its step, the share of the work done by
// table size and the time left. On a terminal a per-table summary follows the run. SIGINT asks the run
// to stop at its next poll, like the Stop button.
//
// Exit code: 0 no errors; 1 errors found and all repaired; 4 errors remain; plus 32 when the run was
// stopped; 8 when start-up failed, a database could not be locked or the run ended with an exception;
// 16 on a usage error or when the start was not confirmed.

#include "app/core/CheckRun.h"
#include "data/InstallPaths.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace crvnt {

struct TCheckCommandOptions {
    TRunOptions Run;
    TDatabaseFolderChoice Folders; // --jobs-dir, --library-dir
    bool Yes = false;
    bool Json = false;
    bool Progress = false;
};

// What the command runs against; tests put fakes in place of the engine and the installation.
struct TCheckEnvironment {
    std::function<void()> Startup;               // start-up: paths and databases
    std::function<std::string()> SettingsFolder; // holds the "Repair Logs" folder
    std::function<std::unique_ptr<IRunTables>()> MakeTables;
    TCheckStages Stages;
    TRunServices Services;
    bool ErrIsTerminal = false;
    // Where the answer to the start question is read from when it can be asked: standard input
    // when it and standard error are a terminal; null otherwise (the start is then refused).
    std::istream* TerminalIn = nullptr;
    // The width of the terminal standard error is (columns; 0 unknown), when it is one.
    std::function<int()> TerminalWidth;
};

// The process's environment: InitializeProgram, the installation's settings folder, the engine's
// tables, the stages of this build.
TCheckEnvironment DefaultCheckEnvironment(const TDatabaseFolderChoice& folders = {});

// The exit code of a run's outcome.
int CheckExitCode(const TRunOutcome& outcome);

// Runs the command; returns the exit code.
int RunCheckCommand(const TCheckCommandOptions& options, TCheckEnvironment environment, std::ostream& out,
                    std::ostream& err);

class TCheckCommand {
public:
    explicit TCheckCommand(CLI::App& parent);
    bool Chosen() const;
    int Run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* Command = nullptr;
    std::shared_ptr<TCheckCommandOptions> Options;
    std::shared_ptr<std::string> Databases;
    std::shared_ptr<std::string> Mode;
};

} // namespace crvnt
