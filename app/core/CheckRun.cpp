#include "app/core/CheckRun.h"

#include "app/core/PhysicalCheck.h"
#include "app/core/RewriteLeftovers.h"
#include "data/CrvntExceptions.h"
#include "data/DatabasesDM.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "engine/io/EngineError.h"
#include "platform/CodePage.h"
#include "platform/MessageService.h"

#include <fmt/format.h>

namespace crvnt {

const char* SummaryText(bool clean, bool repairing) {
    if (clean)
        return repairing ? "Any errors were repaired, none remain." : "No errors were detected.";
    return repairing ? "Errors remain unrepaired." : "Errors were detected.";
}

TCheckRun::TCheckRun(TCheckLog& log, TRepairLogs& repairLogs, IRunFrontEnd& frontEnd,
                     IMessageService& messages, IRunTables& tables, TCheckStages stages,
                     TRunServices services)
    : FLog(log), RepairLogs(repairLogs), FrontEnd(frontEnd), Messages(messages), Tables(tables),
      Stages(std::move(stages)), Services(std::move(services)) {}

// ---------------------------------------------------------------------------------------------------
// Start, stop, clean-up

void TCheckRun::StartCheck() {
    BeginCheck();
    try {
        RunCheck();
    } catch (...) {
        EndCheck();
        throw;
    }
    EndCheck();
}

void TCheckRun::BeginCheck() {
    LockDatabases(); // a failure leaves the front end idle and the last log on screen
    FrontEnd.SetStartStopButton(StopCaption, clStopButton, StopGlyphIndex);
    EnableOptions(false);
    FLog.ClearLog();
    LastOutcome = TRunOutcome{};
    LastOutcome.Start = Clock();
    LastOutcome.End = LastOutcome.Start;
    FChecking = true;
    FStopChecking = false;
}

void TCheckRun::RunCheck() {
    try {
        CheckDatabases();
    } catch (const std::exception& e) {
        LastOutcome.ExceptionText = e.what();
        throw;
    }
    AutoSaveLog();
}

void TCheckRun::EndCheck() {
    LastOutcome.End = Clock();
    FChecking = false;
    FStopChecking = false;
    EnableOptions(true);
    FrontEnd.SetStartStopButton(StartCaption, clStartButton, StartGlyphIndex);
    UnlockDatabases();
    FrontEnd.FocusLog();
}

void TCheckRun::StopCheck() {
    FStopChecking = true;
    FrontEnd.SetStartStopButton(StoppingCaption, clStoppingButton, -1);
}

void TCheckRun::SetIdleLook() {
    FrontEnd.SetStartStopButton(StartCaption, clStartButton, StartGlyphIndex);
}

void TCheckRun::EnableOptions(bool enabled) {
    FrontEnd.EnableOptions(enabled);
    StepProgress.Visible = false;
    StepProgress.Label.clear();
    StepProgress.Position = 0;
    FrontEnd.ShowStepProgress(StepProgress);
}

// ---------------------------------------------------------------------------------------------------
// Locks: one table of each chosen database held open exclusively for the whole run. Error 11013 means
// another program has the database open; any other failure to open is left for the physical stage to
// find, and the run goes on without that lock.

void TCheckRun::LockDatabases() {
    UnlockDatabases();
    if (Options.WhatToCheck != wcLibraryOnly) {
        try {
            Tables.OpenLockTable(cdJobs);
        } catch (const EEngineError& e) {
            if (e.ErrorCode == ERR_ACCESS_DENIED)
                throw EDBRepairLockException(JobsLockFailedMessage);
        } catch (const std::exception&) {
        }
    }
    if (Options.WhatToCheck != wcJobsOnly) {
        try {
            Tables.OpenLockTable(cdLibrary);
        } catch (const EEngineError& e) {
            if (e.ErrorCode == ERR_ACCESS_DENIED) {
                try {
                    Tables.CloseLockTable(cdJobs);
                } catch (const std::exception&) {
                }
                throw ECrvntException(LibraryLockFailedMessage);
            }
        } catch (const std::exception&) {
        }
    }
}

void TCheckRun::UnlockDatabases() {
    for (TCheckDatabase database : {cdJobs, cdLibrary}) {
        try {
            if (Tables.LockTableOpen(database))
                Tables.CloseLockTable(database);
        } catch (const std::exception&) {
        }
    }
}

void TCheckRun::ReleaseLockTable(const std::string& tableName) {
    if (tableName == Tables.LockTableName(cdJobs))
        Tables.CloseLockTable(cdJobs);
    else if (tableName == Tables.LockTableName(cdLibrary))
        Tables.CloseLockTable(cdLibrary);
}

void TCheckRun::ReacquireLockTable(const std::string& tableName) {
    try {
        if (tableName == Tables.LockTableName(cdJobs))
            Tables.OpenLockTable(cdJobs);
        else if (tableName == Tables.LockTableName(cdLibrary))
            Tables.OpenLockTable(cdLibrary);
    } catch (const std::exception&) {
        // The run goes on without that lock.
    }
}

// ---------------------------------------------------------------------------------------------------
// The run proper

void TCheckRun::CheckDatabases() {
    FRepairing = Options.WhatToDo == wdRepairNOptimize;
    WhatToDo = Options.WhatToDo;
    ReconstructIndexes = Options.ReconstructIndexes;
    tbl2 = Tables.ScratchTable();
    tblJobs = Tables.LockTable(cdJobs);
    tblLibSections = Tables.LockTable(cdLibrary);

    // The line counts run from the start of the run (BeginCheck); the rest is this call's.
    LastOutcome.Completed = false;
    LastOutcome.Summary.clear();
    LastOutcome.ExceptionText.clear();
    LastOutcome.AutoSavedLog.clear();
    LastOutcome.Databases = {};
    LastOutcome.Repairing = FRepairing;
    // Records a repair removes are kept beside the backups, named by the run's start.
    RemovedRecordsFolder = RepairLogs.RepairBackupsPath();
    RunTimeStamp = Services.TimeStamp ? Services.TimeStamp() : std::string();
    if (FRepairing && Options.Backup)
        BackUpDatabases();

    bool clean = true;
    if (Options.WhatToCheck != wcLibraryOnly)
        clean = CheckDatabase(cdJobs) && clean;
    // The Library part runs after a stop request too; its stages stop at their first poll.
    if (Options.WhatToCheck != wcJobsOnly)
        clean = CheckDatabase(cdLibrary) && clean;

    LastOutcome.Clean = clean;
    LastOutcome.Stopped = StopRequested();
    for (const TDatabaseOutcome& database : LastOutcome.Databases)
        LastOutcome.Stopped = LastOutcome.Stopped || database.Aborted;
    LastOutcome.Summary = SummaryText(clean, FRepairing);
    Messages.Information(LastOutcome.Summary);
    LastOutcome.Completed = true;
}

bool TCheckRun::CheckDatabase(TCheckDatabase database) {
    const char* caption = CheckDatabaseCaption(database);
    TDatabaseOutcome& outcome = LastOutcome.Databases[database];
    bool clean = true;

    Tables.SetScratchDatabase(CheckDatabaseName(database));
    CurrentDatabase = database;
    CurrentDatabaseName = CheckDatabaseName(database);
    CurrentDatabaseFolder = DatabaseFolder(database);
    outcome.Checked = true;
    outcome.Folder = CurrentDatabaseFolder;
    outcome.Start = Clock();
    OpenFinding = false;

    // Exactly one empty line parts the two databases when both are checked.
    if (database == cdLibrary && Options.WhatToCheck == wcJobsAndLibrary)
        AddRunLine(0, lkPlain, "");
    FCurrentLevel = 0;
    // The folder is a native (UTF-8) path; the log holds engine text, so it is converted for the banner.
    AddRunLine(0, lkDatabase,
               fmt::format("Check of {} Database ({}) Started {}", caption,
                           Utf8ToWin1252(CurrentDatabaseFolder), Now()));
    ProgressStart(fmt::format("Processing {} Database...", caption), database == cdJobs ? 16 : 4);
    FCurrentLevel = 1;
    if (!outcome.BackupArchive.empty())
        AddLogLine(FCurrentLevel, lkPlain,
                   fmt::format("Backup of {} database saved to <{}>", caption,
                               Utf8ToWin1252(outcome.BackupArchive)));
    for (const std::string& line : TakeRewriteLeftoverLines(CurrentDatabaseFolder))
        AddLogLine(FCurrentLevel, lkPlain, line);
    if (TDatabasesDM* dm = DatabasesDM())
        for (const TDamagedTable& t :
             dm->TakeDamagedTablesToLog(database == cdJobs ? JobsDatabaseName : LibraryDatabaseName))
            AddLogLine(FCurrentLevel, lkWarning, DamagedTableLogLine(t));

    auto finish = [&] {
        FCurrentLevel = FCurrentLevel - 1;
        ProgressFinish();
        if (database == cdJobs)
            FreeJobFolderLists();
    };
    try {
        bool passed = false;
        if (Stages.PerformPhysicalDBCheck) {
            passed = Stages.PerformPhysicalDBCheck(*this, database, CurrentDatabaseFolder);
        } else {
            AddLogLine(FCurrentLevel, lkHeading, "Physical Data Integrity Check");
            AddLogLine(FCurrentLevel + 1, lkException, "The physical integrity check is not available");
        }
        // A stop before the stage's end leaves tables untouched: nothing can claim they passed.
        outcome.PhysicalStage = !passed ? "failed" : (StopRequested() ? "stopped" : "passed");
        outcome.PhysicalPassed = outcome.PhysicalStage == "passed";
        if (!passed) {
            outcome.ErrorsRemain = true;
            AddRunLine(0, lkError, PhysicalCheckFailedLine);
            clean = false;
        } else {
            bool errorsRemain = false;
            ProgressStep();
            if (database == cdJobs) {
                RunLogicalCheck("CheckJobFolders", Stages.CheckJobFolders, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckUserAccounts", Stages.CheckUserAccounts, errorsRemain);
                ProgressStep();
                bool jobsCheckErrors = false;
                RunLogicalCheck("CheckJobs", Stages.CheckJobs, jobsCheckErrors);
                errorsRemain = errorsRemain || jobsCheckErrors;
                ProgressStep();
                RunLogicalCheck("CheckOrphanResources", Stages.CheckOrphanResources, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckOrphanItems", Stages.CheckOrphanItems, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckOrphanSubJobs", Stages.CheckOrphanSubJobs, errorsRemain);
                ProgressStep();
                // Repairing folder contents on top of a broken Jobs table would spread the damage.
                if (FRepairing && jobsCheckErrors)
                    AddLogLine(FCurrentLevel, lkHeading, SkippingFolderContentsLine);
                else
                    RunLogicalCheck("CheckFolderContents", Stages.CheckFolderContents, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckLabourRates", Stages.CheckLabourRates, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckItemSequences", Stages.CheckItemSequences, errorsRemain);
                ProgressStep();
                // Steps the overall bar itself, once per resource table.
                RunLogicalCheck("CheckResourceSequences", Stages.CheckResourceSequences, errorsRemain);
                RunLogicalCheck("CheckSubJobSequences", Stages.CheckSubJobSequences, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckJobLocks", Stages.CheckJobLocks, errorsRemain);
                ProgressStep();
            } else {
                RunLogicalCheck("CheckSectionRecords", Stages.CheckSectionRecords, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckSuppliers", Stages.CheckSuppliers, errorsRemain);
                ProgressStep();
                RunLogicalCheck("CheckOrphanItemResources", Stages.CheckOrphanItemResources, errorsRemain);
                ProgressStep();
            }
            outcome.ErrorsRemain = errorsRemain;
            if (errorsRemain) {
                AddRunLine(0, lkError, fmt::format("The {} database contains errors", caption));
                clean = false;
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();

    outcome.Aborted = StopRequested();
    if (outcome.Aborted)
        AddRunLine(0, lkDatabase, fmt::format("Check of {} Database Aborted {}", caption, Now()));
    else
        AddRunLine(0, lkDatabase, fmt::format("Check of {} Database Finished {}", caption, Now()));
    outcome.End = Clock();
    return clean;
}

// Every chosen database is backed up before the first of them is changed; a backup that cannot be
// made ends the run before any change.
void TCheckRun::BackUpDatabases() {
    if (!Services.RepairBackups)
        return;
    const TRepairBackups backups = Services.RepairBackups();
    if (!backups.Enabled())
        return;
    std::vector<TCheckDatabase> databases;
    if (Options.WhatToCheck != wcLibraryOnly)
        databases.push_back(cdJobs);
    if (Options.WhatToCheck != wcJobsOnly)
        databases.push_back(cdLibrary);
    std::vector<TBackupSource> sources;
    for (TCheckDatabase database : databases)
        sources.push_back({CheckDatabaseCaption(database), DatabaseFolder(database)});
    SetStatusText("Backing up the databases...");
    const std::vector<std::string> archives =
        backups.BackUp(sources, Services.TimeStamp ? Services.TimeStamp() : std::string());
    SetStatusText("");
    for (size_t i = 0; i < databases.size(); ++i)
        LastOutcome.Databases[databases[i]].BackupArchive = archives[i];
}

void TCheckRun::RunLogicalCheck(const char* name, const TLogicalCheck& check, bool& errorsRemain) {
    if (check) {
        check(*this, errorsRemain);
        return;
    }
    // Never let a check that did not run pass for a clean one.
    AddLogLine(FCurrentLevel, lkException, fmt::format("The check {} is not available", name));
    errorsRemain = true;
}

void TCheckRun::AutoSaveLog() {
    std::string stamp = Services.TimeStamp ? Services.TimeStamp() : std::string();
    if (RepairLogs.AutoSaveLog(FLog, stamp, Messages)) {
        LastOutcome.AutoSavedLog = RepairLogs.LastAutoSavedFile();
        FrontEnd.EnableExportLogs();
    }
}

std::string TCheckRun::DatabaseFolder(TCheckDatabase database) const {
    return Services.DatabaseFolder ? Services.DatabaseFolder(database) : std::string();
}

std::string TCheckRun::Now() const {
    return Services.NowText ? Services.NowText() : std::string();
}

// ---------------------------------------------------------------------------------------------------
// Log and progress

void TCheckRun::AddLogLine(int level, int kind, const std::string& text) {
    CountFinding(kind, text);
    AddRunLine(level, kind, text);
}

void TCheckRun::AddRunLine(int level, int kind, const std::string& text) {
    auto passing = PauseGate.Pass();
    CountLineKind(kind);
    FLog.AddLogLine(level, kind, text);
}

void TCheckRun::CountLineKind(int kind) {
    switch (kind) {
    case lkError:
        ++LastOutcome.ErrorLines;
        break;
    case lkException:
        ++LastOutcome.ExceptionLines;
        break;
    case lkWarning:
        ++LastOutcome.WarningLines;
        break;
    case lkRepaired:
        ++LastOutcome.RepairedLines;
        break;
    default:
        break;
    }
}

void TCheckRun::CountFinding(int kind, const std::string& text) {
    TDatabaseOutcome& database = LastOutcome.Databases[CurrentDatabase];
    switch (kind) {
    case lkHeading: // a new stage or check: a finding left open stays unrepaired
        OpenFinding = false;
        break;
    case lkError:
        ++database.Findings;
        // The engine's repair forms say the fault was fixed in the same line.
        OpenFinding = !(FRepairing && IsFixedRepairMessage(text));
        if (!OpenFinding)
            ++database.Repaired;
        break;
    case lkException:
        ++database.Findings;
        OpenFinding = false;
        break;
    case lkRepaired:
        if (!OpenFinding)
            ++database.Findings;
        ++database.Repaired;
        OpenFinding = false;
        break;
    default:
        break;
    }
}

void TCheckRun::ReportTable(const TTableReport& report) {
    LastOutcome.Databases[CurrentDatabase].Tables.push_back(report);
}

std::chrono::system_clock::time_point TCheckRun::Clock() const {
    return Services.Clock ? Services.Clock() : std::chrono::system_clock::now();
}

void TCheckRun::SetStatusText(const std::string& text) {
    FrontEnd.SetStatusText(text);
}

void TCheckRun::ProgressStart(const std::string& progressText, int range) {
    FrontEnd.SetBusyCursor(true);
    Progress.Position = 1;
    ProgressStartAgain(progressText, range);
}

void TCheckRun::ProgressStartAgain(const std::string& progressText, int range) {
    SetStatusText(progressText);
    if (range > 0) {
        Progress.Maximum = range;
        Progress.Visible = true;
    }
    FrontEnd.ShowProgress(Progress);
}

void TCheckRun::ProgressStep() {
    auto passing = PauseGate.Pass();
    if (!Progress.Visible)
        return;
    ++Progress.Position;
    FrontEnd.ShowProgress(Progress);
}

void TCheckRun::ProgressFinish() {
    Progress.Visible = false;
    FrontEnd.ShowProgress(Progress);
    SetStatusText("");
    FrontEnd.SetBusyCursor(false);
}

void TCheckRun::StepProgressStart(const std::string& text, int count) {
    auto passing = PauseGate.Pass();
    if (count == 0)
        return;
    StepProgress.Visible = true;
    StepProgress.Label = text;
    StepProgress.Position = 0;
    StepProgress.Maximum = count;
    FrontEnd.ShowStepProgress(StepProgress);
}

void TCheckRun::StepProgressStep() {
    auto passing = PauseGate.Pass();
    ++StepProgress.Position;
    FrontEnd.ShowStepProgress(StepProgress);
}

void TCheckRun::StepProgressFinish() {
    auto passing = PauseGate.Pass();
    StepProgress.Label.clear();
    StepProgress.Position = 0;
    StepProgress.Visible = false;
    FrontEnd.ShowStepProgress(StepProgress);
}

void TCheckRun::StepProgressSet(const std::string& text, int position) {
    auto passing = PauseGate.Pass();
    StepProgress.Label = text;
    StepProgress.Position = position;
    FrontEnd.ShowStepProgress(StepProgress);
}

} // namespace crvnt
