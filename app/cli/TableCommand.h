#pragma once
// The command line's table utility:
// `crvnt_dbrepair5 table list|info|dump|create|load|verify|repair|optimize`.
//
//   table list <dir>                      every table with its record count and file sizes
//   table info <dir> <table>              header, fields and indexes as one JSON object
//   table dump <dir> <table> [--index N]  records as JSON lines (BLOBs included)
//   table create <dir> <json-file>        a table from a JSON definition ("-" reads standard input)
//   table load <dir> <table> <jsonl-file> appends JSON-lines records
//   table verify <dir> <table>            verification log; exit 0 clean, 4 errors found
//   table repair <dir> <table>            repair log; exit 0 clean, 1 errors found and all repaired,
//                                         4 errors remain (--force-index-rebuild, --recover-deleted)
//   table optimize <dir> <table>          rewrite in index order (--index NAME), backups kept unless
//                                         --no-backup
// (The maintenance verbs are in TableMaintenance.h.)
//
// Encrypted tables: --password-env VAR names an environment variable holding the password (the
// password itself is never given on the command line); the conventional CRVNT_JOBS_DB_PASSWORD and
// CRVNT_LIBRARY_DB_PASSWORD are offered too when set. Exit codes: 0 ok, 1 repaired, 4 errors remain,
// 8 engine or input error, 16 usage error.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace crvnt {

struct TTableCommandOptions;

class TTableCommand {
public:
    // Adds the "table" subcommand with its actions to a parser.
    explicit TTableCommand(CLI::App& parent);
    ~TTableCommand();
    TTableCommand(const TTableCommand&) = delete;
    TTableCommand& operator=(const TTableCommand&) = delete;

    // Whether the last parse chose the "table" subcommand.
    bool Chosen() const;
    // Runs the chosen action; returns the exit code. Results go to out, messages and progress to err.
    int Run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* Command = nullptr;
    std::unique_ptr<TTableCommandOptions> Options;
};

// Parses args (without the program name, starting with "table") with a parser holding only the
// table utility, and runs it. For tests and for front ends that dispatch by hand.
int RunTableCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace crvnt
