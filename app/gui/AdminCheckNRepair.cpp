#include "app/gui/AdminCheckNRepair.h"

#include "app/core/EngineRunTables.h"
#include "app/core/Startup.h"
#include "app/gui/AdminExportLogsDlg.h"
#include "app/gui/Glyphs.h"
#include "app/gui/LogGrid.h"
#include "app/gui/QtMessageService.h"
#include "app/gui/RoundedPanel.h"
#include "app/gui/ShapeButton.h"
#include "app/gui/vrlShellBrowse.h"
#include "data/InstallPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>

namespace crvnt {

namespace {

constexpr int ClientWidth = 886;
constexpr int ClientHeight = 542;
constexpr int TopPanelHeight = 97;
constexpr int BottomPanelHeight = 53;
constexpr int StatusBarHeight = 20;

QColor ToQColor(uint32_t rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QString Text(const std::string& engineText) {
    return EngineTextToQString(engineText);
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const char* caption, int y) {
    auto* radio = new QRadioButton(QString::fromUtf8(caption), parent);
    radio->setObjectName(QString::fromUtf8(name));
    radio->setGeometry(14, y, parent->width() - 20, 19);
    return radio;
}

QLabel* MakeGroupLabel(QWidget* parent, const char* name, const char* caption) {
    auto* label = new QLabel(QString::fromUtf8(caption), parent);
    label->setObjectName(QString::fromUtf8(name));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setGeometry(10, 3, parent->width() - 16, 18);
    return label;
}

} // namespace

// The run's front end: every call is carried out on the window's thread.
class TfmAdminCheckNRepair::TFrontEnd final : public IRunFrontEnd {
public:
    explicit TFrontEnd(TfmAdminCheckNRepair& window) : Window(window) {}

    void SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex) override {
        Window.OnGuiThread(
            [w = &Window, caption, color, imageIndex] { w->SetStartStopButton(caption, color, imageIndex); });
    }
    void EnableOptions(bool enabled) override {
        Window.OnGuiThread([w = &Window, enabled] { w->ApplyEnableOptions(enabled); });
    }
    void SetStatusText(const std::string& text) override {
        Window.OnGuiThread([w = &Window, text] { w->SetStatusText(text); });
    }
    void SetBusyCursor(bool busy) override {
        Window.OnGuiThread([w = &Window, busy] { w->SetBusyCursor(busy); });
    }
    void ShowProgress(const TProgressBarState& bar) override {
        Window.OnGuiThread([w = &Window, bar] { w->ApplyProgress(bar); });
    }
    void ShowStepProgress(const TStepProgressState& step) override {
        Window.OnGuiThread([w = &Window, step] { w->ApplyStepProgress(step); });
    }
    void EnableExportLogs() override {
        Window.OnGuiThread([w = &Window] { w->btnExportLogs->setEnabled(true); });
    }
    void FocusLog() override {
        Window.OnGuiThread([w = &Window] { w->FocusLog(); });
    }

private:
    TfmAdminCheckNRepair& Window;
};

TWindowEnvironment DefaultWindowEnvironment() {
    TWindowEnvironment environment;
    environment.MakeTables = []() -> std::unique_ptr<IRunTables> {
        return std::make_unique<TEngineRunTables>();
    };
    environment.Stages = DefaultCheckStages();
    environment.Services = DefaultRunServices();
    environment.SettingsFolder = [] { return GetSettingsFolder(); };
    environment.ChooseSaveLogFile = [](QWidget* parent) -> std::optional<std::string> {
        QFileDialog dialog(parent, QStringLiteral("Save Log To..."));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Log Files (*.log)"));
        dialog.setDefaultSuffix(QStringLiteral("log"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        dialog.setOption(QFileDialog::ReadOnly, false);
        dialog.setSizeGripEnabled(true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    };
    environment.ChooseLogsToExport =
        [](QWidget* parent,
           const std::vector<std::string>& names) -> std::optional<std::vector<std::string>> {
        TAdminExportLogsDlg dialog(parent);
        dialog.SetLogNames(names);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.CheckedNames();
    };
    environment.ChooseExportFolder = [](QWidget* parent) -> std::optional<std::string> {
        TvrlShellBrowser browser;
        browser.WindowTitle = "Choose Folder";
        browser.Title = "Choose where you want the log files exported to:";
        browser.Options = {FileSystemDirsOnly, NewDialogStyle};
        browser.Centred = true;
        if (!browser.Execute(parent))
            return std::nullopt;
        return browser.FolderPath;
    };
    return environment;
}

// ---------------------------------------------------------------------------------------------------
// Creation

TfmAdminCheckNRepair::TfmAdminCheckNRepair(TWindowEnvironment environment, QWidget* parent)
    : QMainWindow(parent), Environment(std::move(environment)) {
    if (Environment.Messages) {
        Messages = Environment.Messages;
    } else {
        OwnMessages = std::make_unique<TQtMessageService>(this);
        Messages = OwnMessages.get();
    }
    Tables = Environment.MakeTables ? Environment.MakeTables() : std::make_unique<TEngineRunTables>();
    FrontEnd = std::make_unique<TFrontEnd>(*this);
    FRun = std::make_unique<TCheckRun>(FLog, FRepairLogs, *FrontEnd, *Messages, *Tables, Environment.Stages,
                                       Environment.Services);

    setObjectName(QStringLiteral("fmAdminCheckNRepair"));
    setWindowTitle(QStringLiteral("Database Check and Repair"));
    CreateControls();
    setFixedSize(ClientWidth, ClientHeight);
    FLog.AddListener(this);
    Startup();
}

TfmAdminCheckNRepair::~TfmAdminCheckNRepair() {
    if (Worker) {
        // Never leave a table operation halfway: ask the run to stop and let it end.
        FRun->FStopChecking = true;
        CloseRequested = false;
        WaitForRun();
    }
    FLog.RemoveListener(this);
    if (Busy)
        QApplication::restoreOverrideCursor();
}

void TfmAdminCheckNRepair::CreateControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(client);

    // Top panel: three option boxes side by side, the Start/Stop button to their right.
    pnTop = new QWidget(client);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnTop->setGeometry(0, 0, ClientWidth, TopPanelHeight);

    pnWhatToCheck = new TRoundedPanel(pnTop);
    pnWhatToCheck->setObjectName(QStringLiteral("pnWhatToCheck"));
    pnWhatToCheck->setGeometry(8, 8, 250, 81);
    lbWhatToCheck = MakeGroupLabel(pnWhatToCheck, "lbWhatToCheck", "What To Check:");
    rbJobsAndLibrary = MakeRadio(pnWhatToCheck, "rbJobsAndLibrary", "&1 Both Jobs and Library Databases", 22);
    rbJobsOnly = MakeRadio(pnWhatToCheck, "rbJobsOnly", "&2 Jobs Database Only", 41);
    rbLibraryOnly = MakeRadio(pnWhatToCheck, "rbLibraryOnly", "&3 Library Database Only", 60);
    rbJobsAndLibrary->setChecked(true);

    pnWhatToDo = new TRoundedPanel(pnTop);
    pnWhatToDo->setObjectName(QStringLiteral("pnWhatToDo"));
    pnWhatToDo->setGeometry(266, 8, 228, 81);
    lbWhatToDo = MakeGroupLabel(pnWhatToDo, "lbWhatToDo", "What To Do:");
    rbCheckOnly = MakeRadio(pnWhatToDo, "rbCheckOnly", "&4 Check Only", 22);
    rbCheckNOptimize = MakeRadio(pnWhatToDo, "rbCheckNOptimize", "&5 Check and Optimize", 41);
    rbRepairNOptimize = MakeRadio(pnWhatToDo, "rbRepairNOptimize", "&6 Check, Repair and Optimize", 60);
    rbCheckOnly->setChecked(true);

    pnOptions = new TRoundedPanel(pnTop);
    pnOptions->setObjectName(QStringLiteral("pnOptions"));
    pnOptions->setGeometry(502, 8, 192, 81);
    lbOptions = MakeGroupLabel(pnOptions, "lbOptions", "Repair Options:");
    lbOptions->setEnabled(false);
    cbReconstructIndexes = new QCheckBox(QStringLiteral("Reconstruct &Index Files"), pnOptions);
    cbReconstructIndexes->setObjectName(QStringLiteral("cbReconstructIndexes"));
    cbReconstructIndexes->setGeometry(14, 32, pnOptions->width() - 18, 19);
    cbReconstructIndexes->setEnabled(false);

    btnStartStop = new TShapeButton(pnTop);
    btnStartStop->setObjectName(QStringLiteral("btnStartStop"));
    btnStartStop->setGeometry(704, 10, 174, 77);
    QFont big = btnStartStop->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    btnStartStop->setFont(big);
    StartStopButtonImages = MakeStartStopButtonImages();

    // The log grid fills the middle.
    Grid = new TLogGrid(&FLog, client);
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setGeometry(0, TopPanelHeight, ClientWidth,
                      ClientHeight - TopPanelHeight - BottomPanelHeight - StatusBarHeight);

    // Bottom panel.
    pnBottom = new QWidget(client);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    pnBottom->setGeometry(0, ClientHeight - BottomPanelHeight - StatusBarHeight, ClientWidth,
                          BottomPanelHeight);
    btnExportLogs = new TShapeButton(pnBottom);
    btnExportLogs->setObjectName(QStringLiteral("btnExportLogs"));
    btnExportLogs->setText(QStringLiteral("&8 Export Logs..."));
    btnExportLogs->SetFaceColor(QColor(240, 240, 240));
    btnExportLogs->setGeometry(8, 10, 140, 33);
    lbProgressStep = new QLabel(pnBottom);
    lbProgressStep->setObjectName(QStringLiteral("lbProgressStep"));
    lbProgressStep->setGeometry(162, 4, 440, 18);
    StepProgressBar = new QProgressBar(pnBottom);
    StepProgressBar->setObjectName(QStringLiteral("StepProgressBar"));
    StepProgressBar->setGeometry(162, 24, 440, 18);
    StepProgressBar->setTextVisible(false);
    StepProgressBar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 1px solid #a0a0a0; background: white; }"
                       "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 "
                       "#0000ff, stop:1 #00ffff); }"));
    btnSaveLog = new TShapeButton(pnBottom);
    btnSaveLog->setObjectName(QStringLiteral("btnSaveLog"));
    btnSaveLog->setText(QStringLiteral("&9 Save Log..."));
    btnSaveLog->SetFaceColor(QColor(240, 240, 240));
    btnSaveLog->setGeometry(622, 10, 130, 33);
    buClose = new QPushButton(QStringLiteral("Close"), pnBottom);
    buClose->setObjectName(QStringLiteral("buClose"));
    buClose->setGeometry(762, 10, 116, 33);

    // Status bar: text panel (400), container panel with the overall bar (200), a third panel.
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setFixedHeight(StatusBarHeight);
    StatusBar->setSizeGripEnabled(false);
    setStatusBar(StatusBar);
    StatusPanel0 = new QLabel(StatusBar);
    StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanel0->setFixedWidth(400);
    StatusPanel1 = new QWidget(StatusBar);
    StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanel1->setFixedWidth(200);
    auto* container = new QHBoxLayout(StatusPanel1);
    container->setContentsMargins(1, 2, 1, 2);
    ProgressBar = new QProgressBar(StatusPanel1);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setStyleSheet(QStringLiteral("QProgressBar { border: 1px solid #a0a0a0; background: white; }"
                                              "QProgressBar::chunk { background: #00ff00; }"));
    ProgressBar->hide();
    container->addWidget(ProgressBar);
    StatusPanel2 = new QLabel(StatusBar);
    StatusPanel2->setObjectName(QStringLiteral("StatusPanel2"));
    StatusBar->addWidget(StatusPanel0);
    StatusBar->addWidget(StatusPanel1);
    StatusBar->addWidget(StatusPanel2, 1);

    connect(btnStartStop, &QAbstractButton::clicked, this, [this] { btnStartStopClick(); });
    connect(btnSaveLog, &QAbstractButton::clicked, this, [this] { btnSaveLogClick(); });
    connect(btnExportLogs, &QAbstractButton::clicked, this, [this] { btnExportLogsClick(); });
    connect(buClose, &QPushButton::clicked, this, [this] { buCloseClick(); });
    for (QRadioButton* radio : {rbCheckOnly, rbCheckNOptimize, rbRepairNOptimize})
        connect(radio, &QRadioButton::toggled, this, [this] { WhatToDoRBClick(); });
}

void TfmAdminCheckNRepair::Startup() {
    HelpContext = 40200;
    FRun->SetIdleLook();
    Grid->SizeColumns();
    btnSaveLog->setEnabled(false);
    lbProgressStep->hide();
    StepProgressBar->hide();
    Activate();
}

void TfmAdminCheckNRepair::Activate() {
    if (!FRepairLogs.FRepairLogsPath.empty() || !Environment.SettingsFolder)
        return;
    std::string settings = Environment.SettingsFolder();
    if (settings.empty())
        return;
    std::optional<bool> exportEnabled = FRepairLogs.Activate(settings, *Messages);
    if (exportEnabled && !*exportEnabled)
        btnExportLogs->setEnabled(false);
}

void TfmAdminCheckNRepair::Shutdown() {
    FLog.Shutdown();
    Grid->GridModel()->Detach();
    LogShutDown = true;
}

void TfmAdminCheckNRepair::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        Activate();
}

// ---------------------------------------------------------------------------------------------------
// Start, stop, close

bool TfmAdminCheckNRepair::Checking() const {
    return Worker != nullptr || FRun->FChecking;
}

TRunOptions TfmAdminCheckNRepair::CurrentOptions() const {
    TRunOptions options;
    options.WhatToCheck = rbJobsOnly->isChecked()      ? wcJobsOnly
                          : rbLibraryOnly->isChecked() ? wcLibraryOnly
                                                       : wcJobsAndLibrary;
    options.WhatToDo = rbRepairNOptimize->isChecked()  ? wdRepairNOptimize
                       : rbCheckNOptimize->isChecked() ? wdCheckNOptimize
                                                       : wdCheckOnly;
    options.ReconstructIndexes = cbReconstructIndexes->isChecked();
    return options;
}

void TfmAdminCheckNRepair::btnStartStopClick() {
    if (Checking()) {
        if (Messages->Confirm(AbortCheckQuestion))
            StopCheck();
    } else if (Messages->Confirm(StartCheckQuestion)) {
        StartCheck();
    }
}

void TfmAdminCheckNRepair::StartCheck() {
    if (Worker)
        return;
    FRun->Options = CurrentOptions();
    try {
        FRun->BeginCheck();
    } catch (const std::exception& e) {
        // The lock was refused: the window stays idle and the last log stays on screen.
        ShowException(e);
        return;
    }
    RunError = nullptr;
    Worker = QThread::create([this] {
        try {
            FRun->RunCheck();
        } catch (...) {
            RunError = std::current_exception();
        }
    });
    Worker->setObjectName(QStringLiteral("CheckRun"));
    connect(Worker, &QThread::finished, this, [this] { OnRunFinished(); });
    Worker->start();
}

void TfmAdminCheckNRepair::OnRunFinished() {
    if (!Worker)
        return;
    Worker->wait();
    Worker->deleteLater();
    Worker = nullptr;
    FRun->EndCheck();
    if (RunError) {
        std::exception_ptr error = std::exchange(RunError, nullptr);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            ShowException(e);
        } catch (...) {
        }
    }
    emit RunFinished();
    if (CloseRequested) {
        CloseRequested = false;
        close();
    }
}

void TfmAdminCheckNRepair::StopCheck() {
    FRun->StopCheck();
}

void TfmAdminCheckNRepair::WaitForRun() {
    while (Worker) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (Worker && Worker->isFinished())
            QCoreApplication::sendPostedEvents();
        QThread::msleep(2);
    }
}

void TfmAdminCheckNRepair::closeEvent(QCloseEvent* event) {
    if (Checking()) {
        // A run is never cut off halfway: once confirmed, the window closes when the run has stopped.
        event->ignore();
        if (Messages->Confirm(AbortCheckQuestion)) {
            CloseRequested = true;
            StopCheck();
        }
        return;
    }
    event->accept();
}

void TfmAdminCheckNRepair::buCloseClick() {
    Shutdown();
    close();
}

void TfmAdminCheckNRepair::ShowException(const std::exception& e) {
    Messages->Error(e.what());
}

// ---------------------------------------------------------------------------------------------------
// Controls

void TfmAdminCheckNRepair::EnableOptions(bool enabled) {
    FRun->EnableOptions(enabled);
}

void TfmAdminCheckNRepair::ApplyEnableOptions(bool enabled) {
    for (QRadioButton* radio :
         {rbJobsAndLibrary, rbJobsOnly, rbLibraryOnly, rbCheckOnly, rbCheckNOptimize, rbRepairNOptimize})
        radio->setEnabled(enabled);
    btnSaveLog->setEnabled(enabled);
    buClose->setEnabled(enabled);
    lbProgressStep->hide();
    lbProgressStep->clear();
    StepProgressBar->hide();
    StepProgressBar->setValue(0);
}

void TfmAdminCheckNRepair::SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex) {
    btnStartStop->setText(Text(caption));
    btnStartStop->SetFaceColor(ToQColor(color));
    btnStartStop->SetGlyph(QPixmap());
    if (imageIndex != -1 && imageIndex >= 0 && imageIndex < StartStopButtonImages.size())
        btnStartStop->SetGlyph(StartStopButtonImages[imageIndex]);
}

void TfmAdminCheckNRepair::WhatToDoRBClick() {
    bool repairing = rbRepairNOptimize->isChecked();
    if (!repairing)
        cbReconstructIndexes->setChecked(false);
    lbOptions->setEnabled(repairing);
    cbReconstructIndexes->setEnabled(lbOptions->isEnabled());
}

void TfmAdminCheckNRepair::FocusLog() {
    if (Grid->isEnabled() && Grid->isVisible())
        Grid->setFocus();
}

void TfmAdminCheckNRepair::OnGuiThread(std::function<void()> fn) {
    if (QThread::currentThread() == thread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------------
// Progress

void TfmAdminCheckNRepair::SetStatusText(const std::string& text) {
    StatusPanel0->setText(Text(text));
}

void TfmAdminCheckNRepair::ProgressStart(const std::string& progressText, int range) {
    FRun->ProgressStart(progressText, range);
}

void TfmAdminCheckNRepair::ProgressStartAgain(const std::string& progressText, int range) {
    FRun->ProgressStartAgain(progressText, range);
}

void TfmAdminCheckNRepair::ProgressStep() {
    FRun->ProgressStep();
}

void TfmAdminCheckNRepair::ProgressFinish() {
    FRun->ProgressFinish();
}

void TfmAdminCheckNRepair::StepProgressStart(const std::string& text, int count) {
    FRun->StepProgressStart(text, count);
}

void TfmAdminCheckNRepair::StepProgressStep() {
    FRun->StepProgressStep();
}

void TfmAdminCheckNRepair::StepProgressFinish() {
    FRun->StepProgressFinish();
}

void TfmAdminCheckNRepair::ApplyProgress(const TProgressBarState& bar) {
    ProgressBar->setMaximum(std::max(1, bar.Maximum));
    ProgressBar->setValue(std::clamp(bar.Position, 0, std::max(1, bar.Maximum)));
    ProgressBar->setVisible(bar.Visible);
    if (bar.Visible)
        ProgressBar->repaint();
}

void TfmAdminCheckNRepair::ApplyStepProgress(const TStepProgressState& step) {
    lbProgressStep->setText(Text(step.Label));
    lbProgressStep->setVisible(step.Visible);
    StepProgressBar->setMaximum(std::max(1, step.Maximum));
    StepProgressBar->setValue(std::clamp(step.Position, 0, std::max(1, step.Maximum)));
    StepProgressBar->setVisible(step.Visible);
}

void TfmAdminCheckNRepair::SetBusyCursor(bool busy) {
    if (busy == Busy)
        return;
    Busy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------------------------------
// Log

void TfmAdminCheckNRepair::LogLineAdded(size_t, const TLogLine&) {
    OnGuiThread([this] {
        if (!LogShutDown)
            Grid->LineAdded();
    });
}

void TfmAdminCheckNRepair::LogCleared() {
    OnGuiThread([this] {
        if (!LogShutDown)
            Grid->Cleared();
    });
}

void TfmAdminCheckNRepair::btnSaveLogClick() {
    if (!Environment.ChooseSaveLogFile)
        return;
    std::optional<std::string> fileName = Environment.ChooseSaveLogFile(this);
    if (fileName)
        FLog.SaveLog(*fileName, false, *Messages);
}

void TfmAdminCheckNRepair::btnExportLogsClick() {
    if (!Environment.ChooseLogsToExport || !Environment.ChooseExportFolder)
        return;
    std::optional<std::vector<std::string>> chosen =
        Environment.ChooseLogsToExport(this, FRepairLogs.ListRepairLogs());
    if (!chosen)
        return;
    std::optional<std::string> folder = Environment.ChooseExportFolder(this);
    if (!folder)
        return;
    try {
        FRepairLogs.ExportLogs(*chosen, *folder);
    } catch (const std::exception& e) {
        ShowException(e);
    }
}

} // namespace crvnt
