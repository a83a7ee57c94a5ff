#pragma once
// What a check run shares with its stages. The run core (app/core/CheckRun.h) owns the run and
// implements this context; the physical integrity stage and every logical check receive it and use
// nothing else of the front end: they write the check log through AddLogLine, drive the step label and
// step bar, poll FStopChecking before each table, key or record, and read the run's options.
//
// The logical check frame, which every check of the second stage follows:
//   - log the heading with AddLogLine(FCurrentLevel, lkHeading, ...), then raise FCurrentLevel by one
//     for the check's own lines (TLevelGuard restores it on every way out);
//   - a finding is logged lkError; when FRepairing the repair follows, logged lkRepaired, and the
//     finding does not set ErrorsRemain; otherwise the finding sets ErrorsRemain. Findings that cannot
//     be repaired set it in both modes; lkWarning lines never do;
//   - an exception ends the check: it is logged at FCurrentLevel as lkException with its message and
//     sets ErrorsRemain; the run goes on with the next check;
//   - when FStopChecking is set the check ends at once without a further line.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class TEngineTable;

// Kinds of check-log lines; the value is part of each line's packed attributes and picks its colour.
enum TLogLineKind : int {
    lkPlain = 0,     // ordinary progress text; the empty separator line
    lkDatabase = 1,  // the per-database "Started" / "Finished" / "Aborted" banners
    lkHeading = 2,   // the heading of a stage
    lkException = 3, // the message of an exception caught by a stage
    lkError = 4,     // an error found
    lkWarning = 5,   // a warning or non-critical finding
    lkRepaired = 6,  // a repair performed
};

// "What To Check": which databases a run processes.
enum TWhatToCheck : int { wcJobsAndLibrary = 0, wcJobsOnly = 1, wcLibraryOnly = 2 };

// "What To Do": check only; check and optimize; check, repair and optimize.
enum TWhatToDo : int { wdCheckOnly = 0, wdCheckNOptimize = 1, wdRepairNOptimize = 2 };

// The two databases of a run, in the order a run processes them.
enum TCheckDatabase : int { cdJobs = 0, cdLibrary = 1 };

// Display name of a database in log lines and messages: "Jobs" or "Library".
inline const char* CheckDatabaseCaption(TCheckDatabase database) {
    return database == cdJobs ? "Jobs" : "Library";
}

// Engine database name a table component uses for the database: "JobsDatabase" or "LibraryDatabase".
inline const char* CheckDatabaseName(TCheckDatabase database) {
    return database == cdJobs ? "JobsDatabase" : "LibraryDatabase";
}

// One table of the physical stage as the stage reports it to the run (the run's report shows it).
struct TTableReport {
    std::string Name;
    std::string Operation;  // "verify", "repair" or "reconstruct" (repair on a blank index file)
    bool Optimized = false; // optimized after the operation
    std::string Result;     // "passed", "failed" or "stopped" (a stop came before the operation)
    int64_t Records = -1;   // active records after the operation; -1 when they could not be counted
    std::chrono::system_clock::time_point Start, End;
    std::vector<std::string> Messages; // what the stage logged for the table (engine text)
    int64_t Findings = 0;              // faults found (engine findings and exceptions)
    int64_t Repaired = 0;              // of those, repaired
    std::string RemovedRecordsFile;    // the file removed records were saved to (native path; "" none)
    int64_t RemovedRecords = 0;
};

class TCheckContext {
public:
    virtual ~TCheckContext() = default;

    // --- Run state -------------------------------------------------------------------------------
    // The run repairs ("Check, Repair and Optimize" was chosen when it began).
    bool FRepairing = false;
    // The user asked to stop. Set from the front end's thread; stages poll it.
    std::atomic<bool> FStopChecking{false};
    // Indent level for new log lines.
    int FCurrentLevel = 0;
    // The run's options, fixed when the run begins.
    TWhatToDo WhatToDo = wdCheckOnly;
    bool ReconstructIndexes = false; // "Reconstruct Index Files" (only with wdRepairNOptimize)

    // The database being processed, its engine database name and its folder (one trailing "/").
    TCheckDatabase CurrentDatabase = cdJobs;
    std::string CurrentDatabaseName;
    std::string CurrentDatabaseFolder;

    // Folder number of the SuperUser's folder (0 = none), set and used by the Jobs checks.
    int FSUfid = 0;
    // The lists the Jobs checks build and share (job folder IDs and data, job IDs). The checks own
    // their shape; the run frees them after the Jobs part through FreeJobFolderLists.
    std::shared_ptr<void> JobsRunData;

    // The run's tables, when the engine provides them: the scratch table (exclusive; its database
    // name is set per database) and the two lock tables. Null where a front end runs without them.
    TEngineTable* tbl2 = nullptr;
    TEngineTable* tblJobs = nullptr;
    TEngineTable* tblLibSections = nullptr;

    bool StopRequested() const { return FStopChecking.load(std::memory_order_relaxed); }

    // --- Check log -------------------------------------------------------------------------------
    // The only way a stage writes to the check log. Text is engine text (Windows-1252 bytes).
    virtual void AddLogLine(int level, int kind, const std::string& text) = 0;

    // --- Progress --------------------------------------------------------------------------------
    // Step label and step bar. StepProgressStart with count 0 shows nothing.
    virtual void StepProgressStart(const std::string& text, int count) = 0;
    virtual void StepProgressStep() = 0;
    virtual void StepProgressFinish() = 0;
    // The engine's progress notifications: label text and bar position (0..100) at once.
    virtual void StepProgressSet(const std::string& text, int position) = 0;
    // One step of the overall bar (the resource sequence check advances it itself).
    virtual void ProgressStep() = 0;

    // --- Database locks --------------------------------------------------------------------------
    // The physical stage releases the lock table while the engine works on that very table and takes
    // it again afterwards. Both compare tableName exactly with the lock tables' names ("Jobs",
    // "Sections") and do nothing for any other table; ReacquireLockTable ignores failures.
    virtual void ReleaseLockTable(const std::string& tableName) = 0;
    virtual void ReacquireLockTable(const std::string& tableName) = 0;

    // --- Report ----------------------------------------------------------------------------------
    // Where a repair saves the records it removes (native path; "" keeps no copies) and the run's
    // time stamp ("yyyymmdd hhmmss") their file names carry.
    std::string RemovedRecordsFolder;
    std::string RunTimeStamp;
    // The physical stage reports each table it took up.
    virtual void ReportTable(const TTableReport&) {}
    // The run's clock (tests replace it).
    virtual std::chrono::system_clock::time_point Clock() const { return std::chrono::system_clock::now(); }

    // Frees what the Jobs checks built (FreeJobFolderLists); called after the Jobs part.
    virtual void FreeJobFolderLists() { JobsRunData.reset(); }
};

// Raises FCurrentLevel for the lifetime of the guard and restores the previous level on every way out.
class TLevelGuard {
public:
    explicit TLevelGuard(TCheckContext& context, int by = 1)
        : Context(context), Saved(context.FCurrentLevel) {
        Context.FCurrentLevel += by;
    }
    ~TLevelGuard() { Context.FCurrentLevel = Saved; }
    TLevelGuard(const TLevelGuard&) = delete;
    TLevelGuard& operator=(const TLevelGuard&) = delete;

private:
    TCheckContext& Context;
    int Saved;
};

} // namespace crvnt
