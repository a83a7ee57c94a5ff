#pragma once
// What the command line makes of a run's progress: which table is being worked on and how, how much
// of the whole run's work is done, measured by the size of the tables' files rather than by counting
// tables, an estimate of the time left, and per table what was done and how it ended (the summary at
// the end of a run on a terminal).
//
// It follows the run's log: the banner "Check of <Database> Database ..." names the database, the
// physical stage's "Verifying table <T>", "Repairing table <T>", "Repairing and Reconstructing Index
// of table <T>" and "Optimizing table <T>" start a table or its next operation, error and exception
// lines below the current table's line count against it, and any other line at its level or above
// ends it. The
// step percentage of the current table moves the fraction within that table's share.

#include "checks/CheckContext.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crvnt {

// One table a run will work on, weighed by the size of its files.
struct TTableWork {
    TCheckDatabase Database = cdJobs;
    std::string Table; // engine text
    int64_t Bytes = 0;
};

// What a run did to one table.
struct TTableOutcome {
    TCheckDatabase Database = cdJobs;
    std::string Table;     // engine text
    std::string Operation; // "verify", "repair", "reconstruct", each with "+optimize" when it followed
    int Errors = 0;        // error lines logged for it
    bool Failed = false;   // an exception ended its work
    double Seconds = 0;
    // "passed", "errors" or "failed"; in repair mode "repaired" for a table with errors that did not fail.
    std::string Result() const;
};

class TRunProgress {
public:
    using TClock = std::chrono::steady_clock;

    // work: every table of the run in run order; optimizes: each table is optimized after its check.
    TRunProgress(std::vector<TTableWork> work, bool optimizes);

    // A line added to the log (level, kind, engine text) at now.
    void LogLine(int level, int kind, const std::string& text, TClock::time_point now);
    // The current table's step progress: the engine's step label and its percentage (0..100). Each
    // step runs from 0 to 100, and a table has several, so a new label starts a new part of what is
    // left of the table, and the table's share never goes back.
    void StepPercent(const std::string& label, int percent);

    // Done share of the run's work, 0..1.
    double Fraction() const;
    // The time left at now, once enough of the run is done to judge.
    std::optional<std::chrono::seconds> Remaining(TClock::time_point now) const;
    // "Jobs/Items: Verifying" while a table is current, else empty (UTF-8).
    std::string CurrentText() const;
    const std::vector<TTableOutcome>& Outcomes() const { return Tables; }

private:
    void EndTable(TClock::time_point now);
    int64_t Weight(TCheckDatabase database, const std::string& table) const;

    std::vector<TTableWork> Work;
    bool Optimizes;
    int64_t TotalWeight = 0;
    int64_t DoneWeight = 0;
    TCheckDatabase Database = cdJobs;
    std::vector<TTableOutcome> Tables;
    bool Current = false;
    bool Optimizing = false;
    int TableLevel = 0;  // the level of the current table's line; its findings are deeper
    std::string Step;    // "Verifying", "Repairing", "Optimizing"
    double Within = 0;   // share of the current operation done, 0..1
    double StepBase = 0; // Within when the current step label began
    std::string StepLabel;
    TClock::time_point TableStart{};
    std::optional<TClock::time_point> RunStart;
};

} // namespace crvnt
