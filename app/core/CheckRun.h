#pragma once
// The check run, shared by the window and the command line. TCheckRun holds the run state and carries
// out one run: it locks the chosen databases (by holding one table of each open exclusively), clears the
// log, and for the Jobs database and then the Library database logs a banner, runs the physical
// integrity stage and — only if that passed — the logical checks in their fixed order, then logs
// "Finished" or "Aborted". After both databases it shows a one-line summary, saves the log
// automatically and releases the locks, on every way out.
//
// The front end is reached only through small interfaces: IRunFrontEnd (Start/Stop button, options,
// status text, the two progress displays), IMessageService (message boxes), IRunTables (the lock tables
// and the scratch table) and the check log. The stages plug in through TCheckStages; each receives the
// run as its TCheckContext.
//
// Threads: BeginCheck and EndCheck run on the front end's thread; RunCheck may run on a worker thread,
// and then every front-end call it makes arrives on that thread (the window forwards them). StopCheck
// may be called from any thread; it only sets FStopChecking and changes the button. A front end on
// another thread pauses the run through PauseGate.

#include "app/core/CheckLog.h"
#include "app/core/RepairBackup.h"
#include "app/core/RepairLogs.h"
#include "app/core/RunPauseGate.h"
#include "checks/CheckContext.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace crvnt {

class IMessageService;

// Colours as 0xRRGGBB.
constexpr uint32_t RgbColor(uint8_t r, uint8_t g, uint8_t b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
}
inline constexpr uint32_t clStartButton = RgbColor(160, 255, 160);    // idle: light green
inline constexpr uint32_t clStopButton = RgbColor(255, 192, 192);     // checking: light red
inline constexpr uint32_t clStoppingButton = RgbColor(255, 208, 160); // stopping: light orange

// Glyphs of the Start/Stop button (StartStopButtonImages); -1 = none.
inline constexpr int StartGlyphIndex = 0;
inline constexpr int StopGlyphIndex = 1;

inline constexpr const char* StartCaption = "&Start";
inline constexpr const char* StopCaption = "&Stop";
inline constexpr const char* StoppingCaption = "Stopping...";

// Texts of the run.
inline constexpr const char* StartCheckQuestion =
    "Start check?\r\n\r\nIMPORTANT: The check requires that the program has exclusive access to the database "
    "files.\r\nAll other copies of the Corvanta program must be closed.\r\n\r\nClick Yes when ready.";
inline constexpr const char* AbortCheckQuestion = "Abort the check currently in progress?";
inline constexpr const char* JobsLockFailedMessage =
    "Unable to lock the Jobs database for exclusive access.\r\nPlease ensure that no other copies of any "
    "Corvanta program are running, then try again.";
inline constexpr const char* LibraryLockFailedMessage =
    "Unable to lock the Library database for exclusive access.\r\nPlease ensure that no other copies of "
    "any Corvanta program are running, then try again.";
inline constexpr const char* PhysicalCheckFailedLine =
    "Errors were detected during Physical Integrity Check - Cannot proceed further";
inline constexpr const char* SkippingFolderContentsLine =
    "SKIPPING repair of Folder Contents due to errors in Jobs check";

// The state of the overall progress bar in the status bar.
struct TProgressBarState {
    bool Visible = false;
    int Position = 0;
    int Maximum = 100;
};

// The state of the step label and step progress bar in the bottom panel.
struct TStepProgressState {
    bool Visible = false;
    std::string Label; // engine text
    int Position = 0;
    int Maximum = 100;
};

// What a run shows in its front end. Every call carries the complete new state of what it changes.
class IRunFrontEnd {
public:
    virtual ~IRunFrontEnd() = default;
    // Caption, face colour (0xRRGGBB) and glyph (StartGlyphIndex, StopGlyphIndex or -1).
    virtual void SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex) = 0;
    // Enabled state of the six option radio buttons, Save Log and Close.
    virtual void EnableOptions(bool enabled) = 0;
    // Status bar panel 0.
    virtual void SetStatusText(const std::string& text) = 0;
    // Hourglass (busy) or default mouse cursor.
    virtual void SetBusyCursor(bool busy) = 0;
    // The overall bar changed; it is repainted at once.
    virtual void ShowProgress(const TProgressBarState& bar) = 0;
    // The step label or step bar changed.
    virtual void ShowStepProgress(const TStepProgressState& step) = 0;
    // An automatic log was saved: Export Logs becomes available.
    virtual void EnableExportLogs() = 0;
    // The run ended: the log takes the focus if it can.
    virtual void FocusLog() = 0;
};

// The run's tables: the lock table of each database ("Jobs" / "Sections", opened exclusively) and the
// scratch table the stages use.
class IRunTables {
public:
    virtual ~IRunTables() = default;
    // Opens the database's lock table exclusively; raises the engine's error (11013: held elsewhere).
    virtual void OpenLockTable(TCheckDatabase database) = 0;
    // Closes it when open; may raise.
    virtual void CloseLockTable(TCheckDatabase database) = 0;
    virtual bool LockTableOpen(TCheckDatabase database) const = 0;
    // The lock table's table name.
    virtual std::string LockTableName(TCheckDatabase database) const {
        return database == cdJobs ? "Jobs" : "Sections";
    }
    // Points the scratch table at a database (its engine database name).
    virtual void SetScratchDatabase(const std::string& databaseName) = 0;
    // The engine tables, when there are any (null otherwise).
    virtual TEngineTable* ScratchTable() { return nullptr; }
    virtual TEngineTable* LockTable(TCheckDatabase) { return nullptr; }
};

// The stages of a run. The physical stage gets the database and its folder (with trailing delimiter)
// and returns true when every table passed; each logical check gets the run and the error flag it sets
// when it leaves an error unrepaired. A stage that is not plugged in is reported in the log as not
// available and counts as a failure.
using TPhysicalStage = std::function<bool(TCheckContext&, TCheckDatabase, const std::string& dbPath)>;
using TLogicalCheck = std::function<void(TCheckContext&, bool& errorsRemain)>;

struct TCheckStages {
    TPhysicalStage PerformPhysicalDBCheck;
    // Jobs database, in run order.
    TLogicalCheck CheckJobFolders;
    TLogicalCheck CheckUserAccounts;
    TLogicalCheck CheckJobs; // gets the run's JobsCheckErrors flag
    TLogicalCheck CheckOrphanResources;
    TLogicalCheck CheckOrphanItems;
    TLogicalCheck CheckOrphanSubJobs;
    TLogicalCheck CheckFolderContents;
    TLogicalCheck CheckLabourRates;
    TLogicalCheck CheckItemSequences;
    TLogicalCheck CheckResourceSequences; // advances the overall bar itself, once per resource table
    TLogicalCheck CheckSubJobSequences;
    TLogicalCheck CheckJobLocks;
    // Library database, in run order.
    TLogicalCheck CheckSectionRecords;
    TLogicalCheck CheckSuppliers;
    TLogicalCheck CheckOrphanItemResources;
};

// The stages this build provides (the physical stage and the logical checks).
TCheckStages DefaultCheckStages();

// Where the run gets the database folders and the time from.
struct TRunServices {
    // The database folder with exactly one trailing delimiter.
    std::function<std::string(TCheckDatabase)> DatabaseFolder;
    // The current date and time in the short date and long time format (banners).
    std::function<std::string()> NowText;
    // The current time formatted "yyyymmdd hhmmss" (automatic log and backup names).
    std::function<std::string()> TimeStamp;
    // Where and how many repair backups are kept (none when not set or not enabled).
    std::function<TRepairBackups()> RepairBackups;
    // The clock of the run's report (start and end times); the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> Clock;
};

// The options a run is started with ("What To Check", "What To Do", "Reconstruct Index Files").
struct TRunOptions {
    TWhatToCheck WhatToCheck = wcJobsAndLibrary;
    TWhatToDo WhatToDo = wdCheckOnly;
    bool ReconstructIndexes = false;
    // A repair run first backs the chosen databases up, as the settings say (false: not this run).
    bool Backup = true;
};

// What one database's part of a run came to.
struct TDatabaseOutcome {
    bool Checked = false;        // the part ran
    std::string Folder;          // with trailing delimiter
    bool PhysicalPassed = false; // the physical stage returned true having taken up every table
    // "passed"; "failed" (returned false); "stopped" (a stop came before every table was done).
    std::string PhysicalStage;
    bool ErrorsRemain = false; // the physical stage failed or the logical checks left errors
    bool Aborted = false;      // its banner read "Aborted"
    std::chrono::system_clock::time_point Start, End;
    int64_t Findings = 0;             // faults found: errors and exceptions the stages logged
    int64_t Repaired = 0;             // of those, repaired
    std::string BackupArchive;        // the archive made of the folder before a repair ("" none)
    std::vector<TTableReport> Tables; // the physical stage's tables, in order
};

// What the last run came to, for the command line's exit code and summary.
struct TRunOutcome {
    bool Completed = false; // CheckDatabases ended without an exception (a stopped run too)
    bool Clean = true;
    bool Repairing = false;
    bool Stopped = false;
    std::string Summary;                       // the summary box's text (empty when none was shown)
    std::string ExceptionText;                 // the message of an exception that ended the run
    std::string AutoSavedLog;                  // the automatic log written (empty when none)
    size_t ErrorLines = 0;                     // lkError
    size_t ExceptionLines = 0;                 // lkException
    size_t WarningLines = 0;                   // lkWarning
    size_t RepairedLines = 0;                  // lkRepaired
    std::array<TDatabaseOutcome, 2> Databases; // indexed by TCheckDatabase
    std::chrono::system_clock::time_point Start, End;
};

// The summary box's text for a run's Clean and FRepairing.
const char* SummaryText(bool clean, bool repairing);

class TCheckRun : public TCheckContext {
public:
    TCheckRun(TCheckLog& log, TRepairLogs& repairLogs, IRunFrontEnd& frontEnd, IMessageService& messages,
              IRunTables& tables, TCheckStages stages, TRunServices services);

    // The options the next run starts with (front ends set them from their controls).
    TRunOptions Options;
    // A run is in progress (read by the front end's thread).
    std::atomic<bool> FChecking{false};
    // Passed before every log line and progress report: a front end holds it while it asks the user
    // something, and the run waits there until the answer is in.
    TRunPauseGate PauseGate;

    // One whole run, on the calling thread: BeginCheck, then RunCheck with EndCheck on every way out.
    // A lock failure raises before anything changed; an exception from the run raises after the
    // clean-up (without an automatic log save).
    void StartCheck();
    // Steps before the run: lock the databases (an exception leaves everything as it was), the Stop
    // look, options disabled, log cleared, FChecking set and FStopChecking cleared.
    void BeginCheck();
    // The run proper: CheckDatabases, then AutoSaveLog.
    void RunCheck();
    // Clean-up after every run: flags cleared, options enabled, the Start look, databases unlocked,
    // the log focused.
    void EndCheck();
    // Asks the running check to stop at its next poll.
    void StopCheck();

    void CheckDatabases();
    void LockDatabases();
    void UnlockDatabases();
    void AutoSaveLog();
    void EnableOptions(bool enabled);
    // The Start/Stop button's idle look (start-up).
    void SetIdleLook();

    // Overall progress.
    void ProgressStart(const std::string& progressText, int range);
    void ProgressStartAgain(const std::string& progressText, int range);
    void ProgressFinish();
    void ProgressStep() override;
    void SetStatusText(const std::string& text);

    // TCheckContext.
    void AddLogLine(int level, int kind, const std::string& text) override;
    void StepProgressStart(const std::string& text, int count) override;
    void StepProgressStep() override;
    void StepProgressFinish() override;
    void StepProgressSet(const std::string& text, int position) override;
    void ReleaseLockTable(const std::string& tableName) override;
    void ReacquireLockTable(const std::string& tableName) override;
    void ReportTable(const TTableReport& report) override;
    std::chrono::system_clock::time_point Clock() const override;

    const TRunOutcome& Outcome() const { return LastOutcome; }
    const TProgressBarState& ProgressState() const { return Progress; }
    const TStepProgressState& StepProgressState() const { return StepProgress; }
    TCheckLog& Log() { return FLog; }

private:
    bool CheckDatabase(TCheckDatabase database);
    void BackUpDatabases();
    void RunLogicalCheck(const char* name, const TLogicalCheck& check, bool& errorsRemain);
    std::string DatabaseFolder(TCheckDatabase database) const;
    std::string Now() const;
    // A line the run itself adds (banners, the database's verdict): counted by kind, never a finding.
    void AddRunLine(int level, int kind, const std::string& text);
    void CountLineKind(int kind);
    // Findings and repairs of the database being processed: an error or exception is a finding; a
    // repair line settles the finding before it, or is a finding repaired at once when none is open.
    void CountFinding(int kind, const std::string& text);

    TCheckLog& FLog;
    TRepairLogs& RepairLogs;
    IRunFrontEnd& FrontEnd;
    IMessageService& Messages;
    IRunTables& Tables;
    TCheckStages Stages;
    TRunServices Services;

    TProgressBarState Progress;
    TStepProgressState StepProgress;
    TRunOutcome LastOutcome;
    bool OpenFinding = false; // a finding not yet followed by its repair line
};

} // namespace crvnt
