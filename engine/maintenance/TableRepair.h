#pragma once
// Verify and repair of a whole table: TEngineCursor::RepairTable (engine/maintenance/TableRepair.cpp), and
// the throttled progress reports that it and optimize share.
//
// A run opens the table exclusively in repairing mode (no header consistency checks; a missing or
// unreadable index file replaced by an empty one), checks and in repair mode fixes the three
// headers, reads the full-text parameters, scans every record once in physical order, checks the
// index trees, rebuilds the index file from the records when any index is wrong (or always when a
// rebuild is forced), checks the record-ID, auto-increment and record-count counters, and closes the
// table, which writes everything repair changed. Records are the single source of truth: a record
// with a damaged checksum is kept and re-checksummed, and the only record repair ever removes is one
// that collides with another on a unique key during the rebuild.
//
// The steps of a run are numbered in the comment of TTableRepairRun::Execute (TableRepair.cpp). Every
// text a run logs, and the name of every progress step it reports, is listed once, in its verify and
// its repair form, in the tables of RepairMessages.h.

#include <functional>
#include <string>

namespace crvnt {

// Progress reports throttled to the session's progress step: within a step a new percent is reported
// only when it has grown by at least 100 / ProgressSteps (100 when ProgressSteps is 0) since the last
// report, and a step that did not end on 100 is closed with one more report of 100.
class TStepProgress {
public:
    using TSink = std::function<void(const std::string& step, int percent)>;

    // sink may be empty (nothing is reported). progressSteps is clamped to 0..100.
    TStepProgress(int progressSteps, TSink sink);

    // Starts a step; with reportZero its 0 % is reported at once.
    void Begin(const std::string& step, bool reportZero);
    // Reports percent when it has grown by at least the progress step since the last report.
    void Report(int percent);
    // Reports percent whatever the last report was.
    void Force(int percent);
    // Reports 100 unless the last report of the step was 100.
    void Close();
    // The last percent reported in the current step (0 before the first).
    int LastReported() const { return Last; }

private:
    TSink Sink;
    int StepSize = 5;
    std::string Step;
    int Last = 0;
    bool Reported = false;
};

} // namespace crvnt
