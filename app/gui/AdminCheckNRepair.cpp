#include "app/gui/AdminCheckNRepair.h"

#include "app/core/EngineRunTables.h"
#include "app/core/Startup.h"
#include "app/gui/AdminExportLogsDlg.h"
#include "app/gui/AppIcon.h"
#include "app/gui/Glyphs.h"
#include "app/gui/LogGrid.h"
#include "app/gui/QtMessageService.h"
#include "app/gui/RoundedPanel.h"
#include "app/gui/ShapeButton.h"
#include "app/gui/WindowFrontEnd.h"
#include "data/InstallPaths.h"
#include "platform/CodePage.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <fmt/format.h>

namespace crvnt {

namespace {

constexpr int ClientWidth = 886;
constexpr int ClientHeight = 542;
constexpr int TopPanelHeight = 97;
constexpr int BottomPanelHeight = 53;
constexpr int StatusBarHeight = 20;
// How often the run's progress reaches the window (milliseconds).
constexpr int CatchUpInterval = 50;
// How far back the step label looks for the run's latest progress line when the run gave no text.
constexpr size_t StepFallbackLines = 50;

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

namespace {

// The run CRVNT_TIMING_RUN asks for ("check", "optimize" or "repair"): both databases.
std::optional<TRunOptions> TimingRunFromEnvironment() {
    const QByteArray mode = qgetenv("CRVNT_TIMING_RUN");
    if (mode.isEmpty())
        return std::nullopt;
    TRunOptions options;
    options.WhatToDo = mode == "repair"     ? wdRepairNOptimize
                       : mode == "optimize" ? wdCheckNOptimize
                                            : wdCheckOnly;
    return options;
}

// The boxes of a timing run: written to the standard error; questions are answered Yes.
class TStandardErrorMessages final : public IMessageService {
public:
    TModalResult MessageDlg(std::string_view text, TMsgDlgType, TMsgDlgButtons buttons) override {
        std::fprintf(stderr, "%s\n", Win1252ToUtf8(text).c_str());
        return buttons == mbOK ? mrOk : mrYes;
    }
};

} // namespace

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
    auto folderChooser = std::make_shared<TExportFolderChooser>();
    environment.ChooseExportFolder = [folderChooser](QWidget* parent) {
        return folderChooser->Choose(parent);
    };
    environment.TimingRun = TimingRunFromEnvironment();
    return environment;
}

// ---------------------------------------------------------------------------------------------------
// Creation

TfmAdminCheckNRepair::TfmAdminCheckNRepair(TWindowEnvironment environment, QWidget* parent)
    : QMainWindow(parent), Environment(std::move(environment)) {
    static TStandardErrorMessages standardError;
    IMessageService* boxes = Environment.TimingRun ? &standardError : Environment.Messages;
    if (!boxes) {
        OwnMessages = std::make_unique<TQtMessageService>(this);
        boxes = OwnMessages.get();
    }
    WindowMessages = std::make_unique<TWindowMessages>(*this, *boxes);
    Messages = WindowMessages.get();
    Tables = Environment.MakeTables ? Environment.MakeTables() : std::make_unique<TEngineRunTables>();
    FrontEnd = std::make_unique<TWindowFrontEnd>(*this);
    FRun = std::make_unique<TCheckRun>(FLog, FRepairLogs, *FrontEnd, *Messages, *Tables, Environment.Stages,
                                       Environment.Services);

    setObjectName(QStringLiteral("fmAdminCheckNRepair"));
    setWindowTitle(QStringLiteral("Database Check and Repair"));
    setWindowIcon(ApplicationIcon());
    if (QGuiApplication::windowIcon().isNull())
        QGuiApplication::setWindowIcon(windowIcon());
    CreateControls();
    CatchUpTimer = new QTimer(this);
    CatchUpTimer->setInterval(CatchUpInterval);
    connect(CatchUpTimer, &QTimer::timeout, this, [this] { CatchUp(); });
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
    StartStopButtonImages = MakeStartStopButtonImages(devicePixelRatioF());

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
    lbProgressStep->setTextFormat(Qt::PlainText);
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
    StatusPanel0->setTextFormat(Qt::PlainText);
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

void TfmAdminCheckNRepair::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (QWindow* handle = windowHandle(); handle && !ScreenWatched) {
        // Moved to a screen of another scale: the glyphs are drawn again for its pixel ratio.
        ScreenWatched = true;
        connect(handle, &QWindow::screenChanged, this, [this] {
            StartStopButtonImages = MakeStartStopButtonImages(devicePixelRatioF());
            if (GlyphIndex >= 0 && GlyphIndex < StartStopButtonImages.size())
                btnStartStop->SetGlyph(StartStopButtonImages[GlyphIndex]);
        });
    }
    if (Environment.TimingRun && !TimingRunStarted) {
        TimingRunStarted = true;
        QTimer::singleShot(0, this, [this] { StartTimingRun(); });
    }
}

// The run of CRVNT_TIMING_RUN: started without the question, timed, and the window closes after it.
void TfmAdminCheckNRepair::StartTimingRun() {
    const TRunOptions options = *Environment.TimingRun;
    (options.WhatToDo == wdRepairNOptimize  ? rbRepairNOptimize
     : options.WhatToDo == wdCheckNOptimize ? rbCheckNOptimize
                                            : rbCheckOnly)
        ->setChecked(true);
    rbJobsAndLibrary->setChecked(true);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    connect(this, &TfmAdminCheckNRepair::RunFinished, this, [this, clock] {
        std::fprintf(stderr, "window run: %.3f s\n", static_cast<double>(clock->elapsed()) / 1000.0);
        close();
    });
    StartCheck();
    if (!Checking())
        close();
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
        // The run may end while the question is open (its last steps write no line to wait at):
        // then there is nothing left to stop.
        if (Messages->Confirm(AbortCheckQuestion) && Checking())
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
    CatchUpTimer->start();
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
    // Everything the run did is shown before the window goes idle.
    CatchUpTimer->stop();
    CatchUp();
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
            if (Checking()) {
                CloseRequested = true;
                StopCheck();
            } else {
                // The run ended while the question was open: the window closes now.
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            }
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
    GlyphIndex = imageIndex;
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

bool TfmAdminCheckNRepair::OnWindowThread() const {
    return QThread::currentThread() == thread();
}

void TfmAdminCheckNRepair::CatchUp() {
    FrontEnd->ApplyNoted();
    if (!LogShutDown)
        Grid->CatchUp();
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
    // Never blank while a step runs: a step the run gave no text for (a table's start, an optimize)
    // shows the run's latest progress line, such as "Optimizing table <Jobs>".
    StepText = Text(step.Label);
    if (step.Visible && StepText.trimmed().isEmpty())
        StepText = StepFallbackText();
    const QString shown = lbProgressStep->fontMetrics().elidedText(StepText, Qt::ElideRight,
                                                                   lbProgressStep->contentsRect().width());
    lbProgressStep->setText(shown);
    lbProgressStep->setToolTip(shown == StepText ? QString() : StepText);
    lbProgressStep->setVisible(step.Visible);
    StepProgressBar->setMaximum(std::max(1, step.Maximum));
    StepProgressBar->setValue(std::clamp(step.Position, 0, std::max(1, step.Maximum)));
    StepProgressBar->setVisible(step.Visible);
}

QString TfmAdminCheckNRepair::StepFallbackText() const {
    const size_t count = FLog.Count();
    for (size_t i = count; i > 0 && count - i < StepFallbackLines; --i) {
        TLogLine line = FLog.Line(i - 1);
        if ((line.Kind() == lkPlain || line.Kind() == lkHeading) && !line.Text.empty())
            return Text(line.Text);
    }
    if (!StepText.isEmpty())
        return StepText;
    return StatusPanel0->text();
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

// Lines added on the window's thread are shown at once; those of the run, at the next CatchUp.
void TfmAdminCheckNRepair::LogLineAdded(size_t, const TLogLine&) {
    if (OnWindowThread() && !LogShutDown)
        Grid->CatchUp();
}

void TfmAdminCheckNRepair::LogCleared() {
    if (OnWindowThread()) {
        if (!LogShutDown)
            Grid->Cleared();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!LogShutDown)
                Grid->Cleared();
        },
        Qt::QueuedConnection);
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
    // A run going on waits while the dialogs are open.
    TRunPause pause(FRun->PauseGate);
    CatchUp();
    std::optional<std::vector<std::string>> chosen =
        Environment.ChooseLogsToExport(this, FRepairLogs.ListRepairLogs());
    if (!chosen || chosen->empty())
        return;
    std::optional<std::string> folder = Environment.ChooseExportFolder(this);
    if (!folder)
        return;
    try {
        FRepairLogs.ExportLogs(*chosen, *folder);
    } catch (const std::exception& e) {
        ShowException(e);
        return;
    }
    Messages->Information(ExportedLogsMessage(chosen->size(), *folder));
}

std::string ExportedLogsMessage(size_t count, const std::string& folder) {
    const std::string target = Utf8ToWin1252(folder);
    if (count == 1)
        return fmt::format("1 log file was exported to <{}>.", target);
    return fmt::format("{} log files were exported to <{}>.", count, target);
}

} // namespace crvnt
