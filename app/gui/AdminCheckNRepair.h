#pragma once
// The main window, "Database Check and Repair": the administrator chooses what to check and what to
// do, starts and stops a check run, follows its progress in the status bar and the bottom panel, and
// reads the check log in the grid. The run itself is TCheckRun (app/core); it executes on a worker
// thread. What it shows — log lines, progress, the button's look — is noted and shown in batches on
// the window's thread (see WindowFrontEnd.h), so the run goes at the speed of the command line. Every
// message box is shown on the window's thread; while one is open (the stop question, a question of
// the run) or while Export Logs' dialogs are, the run waits at its next safe point. Stop only sets
// the run's stop flag. Closing the window during a run asks first, then waits for the run to reach
// its next stop point.
//
// Layout (client area 886 × 542, fixed): the top panel (97 high) holds the three rounded option boxes
// and the Start/Stop button, the log grid fills the middle, the bottom panel (53 high) holds Export
// Logs, the step label (cut with an ellipsis when too long) and step bar, Save Log and Close, and the
// status bar (20 high) shows the status text and the overall progress bar.

#include "app/core/CheckLog.h"
#include "app/core/CheckRun.h"
#include "app/core/RepairLogs.h"

#include <QList>
#include <QMainWindow>
#include <QPixmap>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QThread;
class QTimer;

namespace crvnt {

class TLogGrid;
class TRoundedPanel;
class TShapeButton;
class TQtMessageService;
class TWindowFrontEnd;
class TWindowMessages;

// What the window works with. The defaults are the process's: message boxes, the engine's tables,
// the stages of this build, the installation's folders and the standard dialogs; tests replace them.
struct TWindowEnvironment {
    IMessageService* Messages = nullptr; // null: message boxes owned by the window
    std::function<std::unique_ptr<IRunTables>()> MakeTables;
    TCheckStages Stages;
    TRunServices Services;
    std::function<std::string()> SettingsFolder;
    // The Save Log dialog: the chosen file name, or nothing.
    std::function<std::optional<std::string>(QWidget* parent)> ChooseSaveLogFile;
    // The Export Logs dialogs: the checked log names (nothing when cancelled), then the target folder.
    std::function<std::optional<std::vector<std::string>>(QWidget* parent,
                                                          const std::vector<std::string>& names)>
        ChooseLogsToExport;
    std::function<std::optional<std::string>(QWidget* parent)> ChooseExportFolder;
    // A run to start as soon as the window is shown, without asking, whose boxes are written to the
    // standard error instead of shown; the window closes when it has ended. Timing runs use it
    // (CRVNT_TIMING_RUN=check|optimize|repair, read by DefaultWindowEnvironment).
    std::optional<TRunOptions> TimingRun;
};

TWindowEnvironment DefaultWindowEnvironment();

// The confirmation after Export Logs: "1 log file was exported to <folder>." or "N log files were
// exported to <folder>." (engine text).
std::string ExportedLogsMessage(size_t count, const std::string& folder);

class TfmAdminCheckNRepair : public QMainWindow, private ICheckLogListener {
    Q_OBJECT
public:
    explicit TfmAdminCheckNRepair(TWindowEnvironment environment, QWidget* parent = nullptr);
    ~TfmAdminCheckNRepair() override;

    // --- Controls (object names as the fields') -------------------------------------------------
    QWidget* pnTop;
    TRoundedPanel* pnWhatToCheck;
    QLabel* lbWhatToCheck;
    QRadioButton* rbJobsAndLibrary;
    QRadioButton* rbJobsOnly;
    QRadioButton* rbLibraryOnly;
    TRoundedPanel* pnWhatToDo;
    QLabel* lbWhatToDo;
    QRadioButton* rbCheckOnly;
    QRadioButton* rbCheckNOptimize;
    QRadioButton* rbRepairNOptimize;
    TRoundedPanel* pnOptions;
    QLabel* lbOptions;
    QCheckBox* cbReconstructIndexes;
    TShapeButton* btnStartStop;
    TLogGrid* Grid;
    QWidget* pnBottom;
    TShapeButton* btnExportLogs;
    QLabel* lbProgressStep;
    QProgressBar* StepProgressBar;
    TShapeButton* btnSaveLog;
    QPushButton* buClose;
    QStatusBar* StatusBar;
    QLabel* StatusPanel0;  // status text (width 400)
    QWidget* StatusPanel1; // container of ProgressBar (width 200)
    QProgressBar* ProgressBar;
    QLabel* StatusPanel2;
    QList<QPixmap> StartStopButtonImages; // 0 start glyph, 1 stop glyph
    int HelpContext = 0;

    // --- Operations -----------------------------------------------------------------------------
    void Startup();
    void Activate();
    void Shutdown();
    void btnStartStopClick();
    void StartCheck();
    void StopCheck();
    void EnableOptions(bool enabled);
    void SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex);
    void SetStatusText(const std::string& text);
    void ProgressStart(const std::string& progressText, int range);
    void ProgressStartAgain(const std::string& progressText, int range);
    void ProgressStep();
    void ProgressFinish();
    void StepProgressStart(const std::string& text, int count);
    void StepProgressStep();
    void StepProgressFinish();
    void WhatToDoRBClick();
    void btnSaveLogClick();
    void btnExportLogsClick();
    void buCloseClick();

    bool Checking() const;
    TCheckRun& Run() { return *FRun; }
    TCheckLog& Log() { return FLog; }
    TRepairLogs& RepairLogs() { return FRepairLogs; }
    // The options as the controls show them.
    TRunOptions CurrentOptions() const;
    // Processes events until the running check has ended (no-op when idle).
    void WaitForRun();
    // Brings the grid, the progress displays and the controls up to what the run has done so far.
    void CatchUp();
    // The full text of the step label (the label itself may show it cut with an ellipsis).
    const QString& StepLabelText() const { return StepText; }

signals:
    // A run has ended and the window is idle again.
    void RunFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TWindowFrontEnd;

    void CreateControls();
    void OnRunFinished();
    void ShowException(const std::exception& e);
    void ApplyEnableOptions(bool enabled);
    void ApplyProgress(const TProgressBarState& bar);
    void ApplyStepProgress(const TStepProgressState& step);
    void SetBusyCursor(bool busy);
    void FocusLog();
    // The step label's text while a step runs and the run gave none: the run's latest progress line.
    QString StepFallbackText() const;
    void StartTimingRun();
    bool OnWindowThread() const;

    // ICheckLogListener
    void LogLineAdded(size_t index, const TLogLine& line) override;
    void LogCleared() override;

    TWindowEnvironment Environment;
    std::unique_ptr<TQtMessageService> OwnMessages;
    std::unique_ptr<TWindowMessages> WindowMessages;
    IMessageService* Messages;
    TCheckLog FLog;
    TRepairLogs FRepairLogs;
    std::unique_ptr<IRunTables> Tables;
    std::unique_ptr<TWindowFrontEnd> FrontEnd;
    std::unique_ptr<TCheckRun> FRun;
    QThread* Worker = nullptr;
    // Applies the run's noted changes while it runs.
    QTimer* CatchUpTimer = nullptr;
    QString StepText;
    int GlyphIndex = -1;
    bool ScreenWatched = false;
    bool TimingRunStarted = false;
    std::exception_ptr RunError;
    bool CloseRequested = false;
    bool Busy = false;
    bool LogShutDown = false;
};

} // namespace crvnt
