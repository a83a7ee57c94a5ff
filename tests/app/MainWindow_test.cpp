// The main window on the offscreen platform, driving the real widgets: controls and their first
// state, the reconstruct box rules, the Start/Stop button's three looks and their colours, disabled
// controls during a run (which runs on its worker thread against fake stages), the run waiting while
// a question is open, lock refusal, closing during a run, the log grid's drawing and whole-row
// scrolling, the step label, message box texts, Save Log and Export Logs with their dialogs, the
// glyphs' pixel ratio and the icon.

#ifdef CRVNT_WITH_GUI // the window exists only in builds with the Qt front end

#include "app/gui/AdminCheckNRepair.h"
#include "app/gui/AdminExportLogsDlg.h"
#include "app/gui/Glyphs.h"
#include "app/gui/LogGrid.h"
#include "app/gui/MessageText.h"
#include "app/gui/QtMessageService.h"
#include "app/gui/RoundedPanel.h"
#include "app/gui/ShapeButton.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QtMath>

#include <chrono>
#include <future>
#include <map>
#include <thread>

namespace crvnt {
namespace {

using apptest::TFakeMessages;
using apptest::TFakeTables;
using apptest::TTempFolder;

QApplication& App() {
    static int argc = 1;
    static char name[] = "app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

void ProcessFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Message boxes answered by a function of the text, on the window's thread, while the box "is open".
class TAnsweringMessages : public IMessageService {
public:
    std::function<TModalResult(const std::string& text)> Answer;
    TModalResult MessageDlg(std::string_view text, TMsgDlgType, TMsgDlgButtons buttons) override {
        TModalResult answer = Answer ? Answer(std::string(text)) : mrYes;
        return buttons == mbOK ? mrOk : answer;
    }
};

// The colour most pixels of the image's middle row have.
QColor MiddleRowColour(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int x = 0; x < image.width(); ++x)
        ++counts[image.pixel(x, image.height() / 2)];
    return QColor(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                  })->first);
}

template <typename Pred> bool ProcessUntil(Pred pred, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }

    TTempFolder Dir;
    TFakeMessages Messages;
    TFakeTables* Tables = nullptr;
    uint16_t JobsLockFailure = 0;
    // The Jobs physical stage waits for this gate when it is armed.
    std::shared_ptr<std::promise<void>> Gate;
    std::atomic<bool> InJobsPhysical{false};
    // The Jobs physical stage logs and reports progress without pause until a stop is requested.
    bool Chatty = false;
    // The window under test, for environment functions that look at it.
    TfmAdminCheckNRepair* Window = nullptr;

    TWindowEnvironment Environment() {
        TWindowEnvironment env;
        env.Messages = &Messages;
        env.MakeTables = [this]() -> std::unique_ptr<IRunTables> {
            auto tables = std::make_unique<TFakeTables>();
            tables->FailCode[cdJobs] = JobsLockFailure;
            Tables = tables.get();
            return tables;
        };
        auto gate = Gate ? Gate->get_future().share() : std::shared_future<void>();
        env.Stages.PerformPhysicalDBCheck = [this, gate](TCheckContext& run, TCheckDatabase db,
                                                         const std::string&) {
            run.AddLogLine(run.FCurrentLevel, lkHeading, "Physical Data Integrity Check");
            if (db == cdJobs && gate.valid()) {
                InJobsPhysical = true;
                gate.wait();
            }
            for (int i = 0; db == cdJobs && Chatty && !run.StopRequested() && i < 1000000; ++i) {
                run.AddLogLine(run.FCurrentLevel + 1, lkPlain, "Line " + std::to_string(i));
                run.StepProgressSet("Checking records", i % 100);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            return true;
        };
        TLogicalCheck check = [](TCheckContext& run, bool&) {
            run.AddLogLine(run.FCurrentLevel, lkHeading, "Checking");
        };
        for (TLogicalCheck* c : apptest::LogicalChecks(env.Stages))
            *c = check;
        env.Services.DatabaseFolder = [](TCheckDatabase db) { return db == cdJobs ? "/j/" : "/l/"; };
        env.Services.NowText = [] { return "NOW"; };
        env.Services.TimeStamp = [] { return "20240606 060606"; };
        env.SettingsFolder = [this] { return Dir / "settings"; };
        return env;
    }

    int CountMessages(const std::string& text) {
        int n = 0;
        for (const auto& m : Messages.Messages())
            n += m.Text == text;
        return n;
    }
};

TEST_F(MainWindowTest, ControlsHaveTheirNamesCaptionsSizesAndFirstState) {
    TfmAdminCheckNRepair window(Environment());
    EXPECT_EQ(window.windowTitle(), "Database Check and Repair");
    EXPECT_EQ(window.size(), QSize(886, 542));
    EXPECT_EQ(window.minimumSize(), window.maximumSize()); // fixed size
    EXPECT_EQ(window.pnTop->height(), 97);
    EXPECT_EQ(window.pnBottom->height(), 53);
    EXPECT_EQ(window.StatusBar->height(), 20);
    EXPECT_EQ(window.Grid->geometry(), QRect(0, 97, 886, 542 - 97 - 53 - 20));
    EXPECT_EQ(window.HelpContext, 40200);

    struct TCaption {
        const char* Name;
        const char* Text;
    };
    for (TCaption c :
         {TCaption{"rbJobsAndLibrary", "&1 Both Jobs and Library Databases"},
          TCaption{"rbJobsOnly", "&2 Jobs Database Only"},
          TCaption{"rbLibraryOnly", "&3 Library Database Only"}, TCaption{"rbCheckOnly", "&4 Check Only"},
          TCaption{"rbCheckNOptimize", "&5 Check and Optimize"},
          TCaption{"rbRepairNOptimize", "&6 Check, Repair and Optimize"}}) {
        auto* radio = window.findChild<QRadioButton*>(c.Name);
        ASSERT_NE(radio, nullptr) << c.Name;
        EXPECT_EQ(radio->text(), c.Text);
        EXPECT_TRUE(radio->isEnabled());
    }
    EXPECT_TRUE(window.rbJobsAndLibrary->isChecked());
    EXPECT_TRUE(window.rbCheckOnly->isChecked());
    for (TCaption c : {TCaption{"lbWhatToCheck", "What To Check:"}, TCaption{"lbWhatToDo", "What To Do:"},
                       TCaption{"lbOptions", "Repair Options:"}}) {
        auto* label = window.findChild<QLabel*>(c.Name);
        ASSERT_NE(label, nullptr) << c.Name;
        EXPECT_EQ(label->text(), c.Text);
    }
    EXPECT_FALSE(window.lbOptions->isEnabled());
    EXPECT_EQ(window.cbReconstructIndexes->text(), "Reconstruct &Index Files");
    EXPECT_FALSE(window.cbReconstructIndexes->isChecked());
    EXPECT_FALSE(window.cbReconstructIndexes->isEnabled());
    for (const char* name : {"pnWhatToCheck", "pnWhatToDo", "pnOptions"}) {
        auto* panel = window.findChild<TRoundedPanel*>(name);
        ASSERT_NE(panel, nullptr) << name;
        EXPECT_EQ(panel->FillColor(), QColor(240, 240, 240));
    }
    EXPECT_EQ(window.findChild<TShapeButton*>("btnExportLogs")->text(), "&8 Export Logs...");
    EXPECT_EQ(window.findChild<TShapeButton*>("btnSaveLog")->text(), "&9 Save Log...");
    EXPECT_EQ(window.findChild<QPushButton*>("buClose")->text(), "Close");
    EXPECT_FALSE(window.btnSaveLog->isEnabled());
    EXPECT_TRUE(window.buClose->isEnabled());
    EXPECT_TRUE(window.lbProgressStep->isHidden());
    EXPECT_TRUE(window.StepProgressBar->isHidden());
    EXPECT_TRUE(window.ProgressBar->isHidden());
    EXPECT_FALSE(window.ProgressBar->isTextVisible());
    EXPECT_EQ(window.StatusPanel0->width(), 400);
    EXPECT_EQ(window.StatusPanel1->width(), 200);
    EXPECT_EQ(window.StatusPanel0->text(), "");

    // Idle look: "&Start", light green, the start glyph.
    EXPECT_EQ(window.btnStartStop->text(), "&Start");
    EXPECT_EQ(window.btnStartStop->FaceColor(), QColor(160, 255, 160));
    EXPECT_EQ(window.btnStartStop->Glyph().toImage(), window.StartStopButtonImages[0].toImage());
    EXPECT_EQ(window.StartStopButtonImages[0].size(), QSize(32, 32));
    EXPECT_EQ(window.StartStopButtonImages[1].size(), QSize(32, 32));

    // The grid: one empty row, no grid lines; column widths from the font.
    EXPECT_EQ(window.Grid->model()->rowCount(), 1);
    EXPECT_FALSE(window.Grid->showGrid());
    int number = QFontMetrics(window.Grid->font()).horizontalAdvance("00000");
    EXPECT_EQ(window.Grid->columnWidth(0), number);
    EXPECT_EQ(window.Grid->columnWidth(1), window.Grid->width() - 2 * window.Grid->frameWidth() - number - 1);

    // The repair-logs folder was created, empty: Export Logs starts disabled.
    EXPECT_EQ(window.RepairLogs().FRepairLogsPath, Dir / "settings/Repair Logs");
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "settings/Repair Logs"));
    EXPECT_FALSE(window.btnExportLogs->isEnabled());
    EXPECT_TRUE(Messages.Messages().empty());
}

TEST_F(MainWindowTest, ExistingRepairLogsEnableExportAtStart) {
    Dir.Write("settings/Repair Logs/Repair Log 20240101 000000.log", "x");
    TfmAdminCheckNRepair window(Environment());
    EXPECT_TRUE(window.btnExportLogs->isEnabled());
}

TEST_F(MainWindowTest, ReconstructBoxFollowsTheRepairChoice) {
    TfmAdminCheckNRepair window(Environment());
    window.rbRepairNOptimize->click();
    EXPECT_TRUE(window.lbOptions->isEnabled());
    EXPECT_TRUE(window.cbReconstructIndexes->isEnabled());
    window.cbReconstructIndexes->click();
    EXPECT_TRUE(window.cbReconstructIndexes->isChecked());
    EXPECT_TRUE(window.CurrentOptions().ReconstructIndexes);

    for (QRadioButton* other : {window.rbCheckNOptimize, window.rbCheckOnly}) {
        window.rbRepairNOptimize->click();
        window.cbReconstructIndexes->setChecked(true);
        other->click();
        EXPECT_FALSE(window.cbReconstructIndexes->isChecked());
        EXPECT_FALSE(window.cbReconstructIndexes->isEnabled());
        EXPECT_FALSE(window.lbOptions->isEnabled());
    }
    // The what-to-check choice does not touch it.
    window.rbRepairNOptimize->click();
    window.cbReconstructIndexes->setChecked(true);
    window.rbLibraryOnly->click();
    EXPECT_TRUE(window.cbReconstructIndexes->isChecked());
    EXPECT_EQ(window.CurrentOptions().WhatToCheck, wcLibraryOnly);
    EXPECT_EQ(window.CurrentOptions().WhatToDo, wdRepairNOptimize);
}

TEST_F(MainWindowTest, RunDisablesControlsShowsTheThreeLooksAndEndsIdle) {
    Gate = std::make_shared<std::promise<void>>();
    TfmAdminCheckNRepair window(Environment());
    window.rbRepairNOptimize->click();
    window.btnStartStop->click();
    EXPECT_EQ(CountMessages(StartCheckQuestion), 1);
    ASSERT_TRUE(ProcessUntil([&] { return InJobsPhysical.load(); }));

    // Checking: "&Stop", light red, stop glyph; options, Save Log and Close disabled.
    EXPECT_TRUE(window.Checking());
    EXPECT_EQ(window.btnStartStop->text(), "&Stop");
    EXPECT_EQ(window.btnStartStop->FaceColor(), QColor(255, 192, 192));
    EXPECT_EQ(window.btnStartStop->Glyph().toImage(), window.StartStopButtonImages[1].toImage());
    for (QRadioButton* radio : {window.rbJobsAndLibrary, window.rbJobsOnly, window.rbLibraryOnly,
                                window.rbCheckOnly, window.rbCheckNOptimize, window.rbRepairNOptimize})
        EXPECT_FALSE(radio->isEnabled()) << radio->objectName().toStdString();
    EXPECT_FALSE(window.btnSaveLog->isEnabled());
    EXPECT_FALSE(window.buClose->isEnabled());
    EXPECT_TRUE(window.cbReconstructIndexes->isEnabled()); // the repair options group is not touched
    EXPECT_TRUE(window.btnStartStop->isEnabled());
    ASSERT_TRUE(
        ProcessUntil([&] { return window.ProgressBar->isVisible() || !window.ProgressBar->isHidden(); }));
    EXPECT_EQ(window.StatusPanel0->text(), "Processing Jobs Database...");
    EXPECT_EQ(window.ProgressBar->maximum(), 16);
    EXPECT_TRUE(Tables->Open[cdJobs]);

    // Stop: asked, then "Stopping...", light orange, no glyph.
    window.btnStartStop->click();
    EXPECT_EQ(CountMessages(AbortCheckQuestion), 1);
    EXPECT_EQ(window.btnStartStop->text(), "Stopping...");
    EXPECT_EQ(window.btnStartStop->FaceColor(), QColor(255, 208, 160));
    EXPECT_TRUE(window.btnStartStop->Glyph().isNull());
    EXPECT_TRUE(window.Run().FStopChecking);

    Gate->set_value();
    window.WaitForRun();

    // Idle again.
    EXPECT_FALSE(window.Checking());
    EXPECT_EQ(window.btnStartStop->text(), "&Start");
    EXPECT_EQ(window.btnStartStop->FaceColor(), QColor(160, 255, 160));
    EXPECT_FALSE(window.btnStartStop->Glyph().isNull());
    EXPECT_TRUE(window.rbCheckOnly->isEnabled());
    EXPECT_TRUE(window.btnSaveLog->isEnabled());
    EXPECT_TRUE(window.buClose->isEnabled());
    EXPECT_TRUE(window.btnExportLogs->isEnabled()); // the log was saved automatically
    EXPECT_TRUE(window.ProgressBar->isHidden());
    EXPECT_TRUE(window.StepProgressBar->isHidden());
    EXPECT_EQ(window.StatusPanel0->text(), "");
    EXPECT_FALSE(Tables->Open[cdJobs]);
    EXPECT_EQ(CountMessages("Any errors were repaired, none remain."), 1);

    // Every log line reached the grid; the last row is current and grid lines are on.
    int lines = static_cast<int>(window.Log().Count());
    EXPECT_GT(lines, 4);
    EXPECT_EQ(window.Grid->model()->rowCount(), lines);
    EXPECT_EQ(window.Grid->currentIndex().row(), lines - 1);
    EXPECT_TRUE(window.Grid->showGrid());
    EXPECT_EQ(window.Log().Line(window.Log().Count() - 1).Text, "Check of Library Database Aborted NOW");
    EXPECT_TRUE(std::filesystem::exists(Dir / "settings/Repair Logs/Repair Log 20240606 060606.log"));
}

TEST_F(MainWindowTest, LockRefusedShowsTheMessageAndKeepsTheLastLog) {
    JobsLockFailure = ERR_ACCESS_DENIED;
    TfmAdminCheckNRepair window(Environment());
    window.Log().AddLogLine(0, lkPlain, "last run");
    QCoreApplication::processEvents();
    window.btnStartStop->click();
    EXPECT_FALSE(window.Checking());
    auto shown = Messages.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Type, mtError);
    EXPECT_EQ(shown[1].Text, JobsLockFailedMessage);
    EXPECT_EQ(window.Log().Count(), 1u);
    EXPECT_EQ(window.btnStartStop->text(), "&Start");
    EXPECT_TRUE(window.rbCheckOnly->isEnabled());
}

TEST_F(MainWindowTest, StartNotConfirmedDoesNothing) {
    Messages.Answer = mrNo;
    TfmAdminCheckNRepair window(Environment());
    window.btnStartStop->click();
    EXPECT_FALSE(window.Checking());
    EXPECT_EQ(Tables->Events.size(), 0u);
}

TEST_F(MainWindowTest, ClosingDuringARunAsksAndWaitsForTheRunToEnd) {
    Gate = std::make_shared<std::promise<void>>();
    TfmAdminCheckNRepair window(Environment());
    window.show();
    window.btnStartStop->click();
    ASSERT_TRUE(ProcessUntil([&] { return InJobsPhysical.load(); }));
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(CountMessages(AbortCheckQuestion), 1);
    EXPECT_TRUE(window.Run().FStopChecking);
    Gate->set_value();
    window.WaitForRun();
    EXPECT_TRUE(ProcessUntil([&] { return !window.isVisible(); }));
}

TEST_F(MainWindowTest, GridDrawsColoursSelectionAndClearedState) {
    TfmAdminCheckNRepair window(Environment());
    window.Log().AddLogLine(0, lkDatabase, "Banner");
    window.Log().AddLogLine(1, lkWarning, "WWWWWWWW warning");
    QCoreApplication::processEvents();
    ASSERT_EQ(window.Grid->model()->rowCount(), 2);
    EXPECT_TRUE(window.Grid->showGrid());

    QImage image = window.Grid->grab().toImage();
    auto countColour = [&](QRect area, QColor colour) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += QColor(image.pixel(x, y)) == colour;
        return n;
    };
    QRect row1Number = window.Grid->visualRect(window.Grid->model()->index(1, 0));
    QRect row1Text = window.Grid->visualRect(window.Grid->model()->index(1, 1));
    QRect row0Text = window.Grid->visualRect(window.Grid->model()->index(0, 1));
    QPoint offset(window.Grid->frameWidth(), window.Grid->frameWidth());
    row1Number.translate(offset);
    row1Text.translate(offset);
    row0Text.translate(offset);
    QColor orange(240, 120, 0), blue(0, 0, 255), aqua(0, 255, 255), white(255, 255, 255);
    EXPECT_GT(countColour(row1Number, orange), 0); // the number takes the line's colour
    EXPECT_GT(countColour(row1Text, orange), 0);
    EXPECT_GT(countColour(row0Text, blue), 0);
    // The selected (last) row is aqua, the other white.
    EXPECT_GT(countColour(row1Text, aqua), row1Text.width() * 4);
    EXPECT_GT(countColour(row0Text, white), row0Text.width() * 4);
    EXPECT_EQ(countColour(row0Text, aqua), 0);

    EXPECT_EQ(LogLineColor(lkWarning), orange);
    EXPECT_TRUE(LogLineBold(lkWarning, 1));
    EXPECT_FALSE(LogLineBold(lkWarning, 0));
    EXPECT_FALSE(LogLineBold(lkHeading, 1));
    EXPECT_FALSE(LogLineBold(lkRepaired, 1));
    EXPECT_EQ(LogLineColor(lkRepaired), QColor(255, 0, 255));
    EXPECT_EQ(LogLineColor(99), QColor(0, 0, 0));

    // Cleared: one empty white row without grid lines.
    window.Log().ClearLog();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.Grid->model()->rowCount(), 1);
    EXPECT_FALSE(window.Grid->showGrid());
    image = window.Grid->grab().toImage();
    QRect cell = window.Grid->visualRect(window.Grid->model()->index(0, 1)).translated(offset);
    EXPECT_EQ(countColour(cell, aqua), 0);
    EXPECT_EQ(countColour(cell, white), cell.width() * cell.height());
}

TEST_F(MainWindowTest, SaveLogWritesTheChosenFileAndReportsFailures) {
    TWindowEnvironment env = Environment();
    std::optional<std::string> chosen = Dir / "my.log";
    env.ChooseSaveLogFile = [&](QWidget*) { return chosen; };
    TfmAdminCheckNRepair window(env);
    window.Log().AddLogLine(2, lkPlain, "abc");
    window.btnSaveLogClick();
    EXPECT_EQ(apptest::ReadFile(Dir / "my.log"), "0001     abc\r\n");

    chosen = Dir / "no/such/folder/x.log";
    window.btnSaveLogClick();
    auto shown = Messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Type, mtError);
    EXPECT_EQ(shown[0].Text.rfind("An error occurred while saving log file <" + *chosen + ">.", 0), 0u);
}

TEST_F(MainWindowTest, ExportLogsCopiesTheCheckedLogsToTheChosenFolder) {
    Dir.Write("settings/Repair Logs/Repair Log 20240101 000002.log", "two");
    Dir.Write("settings/Repair Logs/Repair Log 20240101 000001.log", "one");
    Dir.Write("settings/Repair Logs/other.txt", "x");
    std::filesystem::create_directories(Dir / "out");
    TWindowEnvironment env = Environment();
    std::vector<std::string> offered;
    env.ChooseLogsToExport = [&](QWidget*, const std::vector<std::string>& names) {
        offered = names;
        return std::optional<std::vector<std::string>>({names[1]});
    };
    env.ChooseExportFolder = [&](QWidget*) { return std::optional<std::string>(Dir / "out"); };
    TfmAdminCheckNRepair window(env);
    window.btnExportLogs->click();
    EXPECT_EQ(offered,
              (std::vector<std::string>{"Repair Log 20240101 000001.log", "Repair Log 20240101 000002.log"}));
    EXPECT_EQ(apptest::FileNames(Dir / "out"), std::vector<std::string>{"Repair Log 20240101 000002.log"});
}

TEST_F(MainWindowTest, ExportDialogListsSortedAndEnablesOkOnlyWithACheckedEntry) {
    TAdminExportLogsDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Choose Logs to Export");
    dialog.SetLogNames({"Repair Log 20240103 000000.log", "Repair Log 20240101 000000.log"});
    dialog.show();
    EXPECT_EQ(dialog.HelpContext, 40500);
    ASSERT_EQ(dialog.ListBox->count(), 2);
    EXPECT_EQ(dialog.ListBox->item(0)->text(), "Repair Log 20240101 000000.log");
    EXPECT_FALSE(dialog.OKBtn()->isEnabled());
    EXPECT_TRUE(dialog.OKBtn()->isDefault());
    dialog.ListBox->item(1)->setCheckState(Qt::Checked);
    EXPECT_TRUE(dialog.OKBtn()->isEnabled());
    EXPECT_EQ(dialog.CheckedNames(), std::vector<std::string>{"Repair Log 20240103 000000.log"});
    dialog.ListBox->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(dialog.OKBtn()->isEnabled());
    dialog.reject();
}

TEST_F(MainWindowTest, RunWaitsWhileTheStopQuestionIsOpenAndGoesOnAfterTheAnswer) {
    Chatty = true;
    TAnsweringMessages boxes;
    TWindowEnvironment env = Environment();
    env.Messages = &boxes;
    TfmAdminCheckNRepair window(env);
    TModalResult stopAnswer = mrNo;
    int stopQuestions = 0;
    bool summaryAfterEveryLine = false;
    boxes.Answer = [&](const std::string& text) {
        if (text == AbortCheckQuestion) {
            ++stopQuestions;
            // The box is open: the grid shows the run as it was, and nothing arrives for a while.
            const size_t lines = window.Log().Count();
            EXPECT_EQ(window.Grid->model()->rowCount(), static_cast<int>(lines));
            ProcessFor(300);
            EXPECT_EQ(window.Log().Count(), lines);
            EXPECT_EQ(window.Grid->model()->rowCount(), static_cast<int>(lines));
            return stopAnswer;
        }
        if (text == "No errors were detected.")
            summaryAfterEveryLine =
                window.Grid->model()->rowCount() == static_cast<int>(window.Log().Count());
        return mrYes;
    };
    window.btnStartStop->click();
    ASSERT_TRUE(ProcessUntil([&] { return window.Log().Count() > 100; }));

    // Answered No: the run goes on where it waited.
    window.btnStartStop->click();
    EXPECT_EQ(stopQuestions, 1);
    EXPECT_FALSE(window.Run().FStopChecking);
    const size_t afterNo = window.Log().Count();
    EXPECT_TRUE(ProcessUntil([&] { return window.Log().Count() > afterNo + 100; }));

    // Answered Yes: the run stops at its next poll.
    stopAnswer = mrYes;
    window.btnStartStop->click();
    EXPECT_EQ(stopQuestions, 2);
    EXPECT_EQ(window.btnStartStop->text(), "Stopping...");
    window.WaitForRun();
    EXPECT_FALSE(window.Checking());
    EXPECT_EQ(window.Log().Line(window.Log().Count() - 1).Text, "Check of Library Database Aborted NOW");
    EXPECT_TRUE(summaryAfterEveryLine);
    EXPECT_EQ(window.Grid->model()->rowCount(), static_cast<int>(window.Log().Count()));
}

// A Stop or a Close answered Yes once the run has ended (it ended while the question was open: its
// last steps, the log saved and the old logs pruned, write no line at which it would wait) stops
// nothing: the window is idle with its Start look, and a Close closes it.
TEST_F(MainWindowTest, AStopOrCloseAnsweredAfterTheRunEndedLeavesNothingToStop) {
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "stop");
        TAnsweringMessages boxes;
        TWindowEnvironment env = Environment();
        env.Messages = &boxes;
        std::atomic<bool> asked{false};
        std::atomic<bool> summaryAnswered{false};
        // The time stamp of the log saved after the summary, the run's last steps: held until the
        // question is open.
        env.Services.TimeStamp = [&] {
            for (int ms = 0; summaryAnswered && !asked && ms < 10000; ++ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::string("20240606 060606");
        };
        TfmAdminCheckNRepair window(env);
        window.show();
        boxes.Answer = [&](const std::string& text) {
            if (text == AbortCheckQuestion) {
                asked = true;
                EXPECT_TRUE(ProcessUntil([&] { return !window.Checking(); }));
                return mrYes;
            }
            if (text == "No errors were detected.")
                summaryAnswered = true;
            return mrYes;
        };
        window.btnStartStop->click();
        ASSERT_TRUE(ProcessUntil([&] { return summaryAnswered.load(); }));
        ASSERT_TRUE(window.Checking());
        if (closing)
            window.close();
        else
            window.btnStartStop->click();
        ProcessFor(50);
        EXPECT_TRUE(asked);
        EXPECT_FALSE(window.Checking());
        EXPECT_FALSE(window.Run().FStopChecking);
        EXPECT_EQ(window.btnStartStop->text(), "&Start");
        EXPECT_EQ(window.isVisible(), !closing);
    }
}

TEST_F(MainWindowTest, RunWaitsWhileTheExportLogsDialogsAreOpen) {
    Chatty = true;
    TWindowEnvironment env = Environment();
    int dialogs = 0;
    env.ChooseLogsToExport = [&](QWidget*, const std::vector<std::string>&) {
        ++dialogs;
        const size_t lines = Window->Log().Count();
        ProcessFor(200);
        EXPECT_EQ(Window->Log().Count(), lines);
        return std::optional<std::vector<std::string>>();
    };
    env.ChooseExportFolder = [](QWidget*) { return std::optional<std::string>(); };
    TfmAdminCheckNRepair window(env);
    Window = &window;
    window.btnStartStop->click();
    ASSERT_TRUE(ProcessUntil([&] { return window.Log().Count() > 100; }));
    window.btnExportLogsClick();
    EXPECT_EQ(dialogs, 1);
    const size_t after = window.Log().Count();
    EXPECT_TRUE(ProcessUntil([&] { return window.Log().Count() > after + 100; })); // went on
    window.btnStartStop->click();                                                  // stop, answered Yes
    window.WaitForRun();
    Window = nullptr;
}

TEST_F(MainWindowTest, StartStopLooksShowTheirColoursAtTheButtonsMiddle) {
    TfmAdminCheckNRepair window(Environment());
    struct TLook {
        const char* Caption;
        QColor Colour;
        int Glyph;
    };
    for (TLook look : {TLook{"&Stop", QColor(0xFF, 0xC0, 0xC0), StopGlyphIndex},
                       TLook{"Stopping...", QColor(0xFF, 0xD0, 0xA0), -1},
                       TLook{"&Start", QColor(160, 255, 160), StartGlyphIndex}}) {
        window.SetStartStopButton(look.Caption, look.Colour.rgb() & 0xFFFFFF, look.Glyph);
        const QImage image = window.btnStartStop->grab().toImage();
        const QPoint middle(image.width() / 2, image.height() / 2);
        EXPECT_EQ(image.pixelColor(middle).name(), look.Colour.name()) << look.Caption;
        // Left of the caption, across the whole middle band, the face is the colour itself.
        for (int y = image.height() / 4; y <= image.height() * 3 / 4; ++y)
            EXPECT_EQ(image.pixelColor(12, y).name(), look.Colour.name()) << look.Caption << " y " << y;
        EXPECT_EQ(MiddleRowColour(image).name(), look.Colour.name()) << look.Caption;
    }
}

TEST_F(MainWindowTest, AutoScrollingShowsWholeRowsOnly) {
    TfmAdminCheckNRepair window(Environment());
    window.show();
    TLogGrid& grid = *window.Grid;
    auto topRowIsWhole = [&] {
        const int top = grid.rowAt(0);
        return top >= 0 && grid.rowViewportPosition(top) == 0;
    };
    auto lastRowIsWhole = [&] {
        const int last = grid.model()->rowCount() - 1;
        const int y = grid.rowViewportPosition(last);
        return y >= 0 && y + grid.rowHeight(last) <= grid.viewport()->height();
    };
    // The grid's height is no whole number of rows: the end of the log is where a row was cut.
    ASSERT_NE(grid.viewport()->height() % 18, 0);
    for (int lines : {5, 25, 26, 300}) {
        while (window.Log().Count() < static_cast<size_t>(lines))
            window.Log().AddLogLine(1, lkPlain, "line " + std::to_string(window.Log().Count()));
        QCoreApplication::processEvents();
        EXPECT_EQ(grid.currentIndex().row(), lines - 1);
        EXPECT_TRUE(topRowIsWhole()) << lines << " lines";
        EXPECT_TRUE(lastRowIsWhole()) << lines << " lines";
    }
    // Scrolled by hand to the end and back.
    grid.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(topRowIsWhole());
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    EXPECT_TRUE(topRowIsWhole());
    EXPECT_TRUE(lastRowIsWhole());
}

TEST_F(MainWindowTest, StepLabelIsElidedAndNeverBlankWhileAStepRuns) {
    TfmAdminCheckNRepair window(Environment());
    const std::string longText = "Rebuilding index " + std::string(200, 'x') + " of table <Jobs>";
    window.StepProgressStart(longText, 10);
    const QLabel& label = *window.lbProgressStep;
    EXPECT_FALSE(label.isHidden());
    const QString full = QString::fromStdString(longText);
    EXPECT_EQ(window.StepLabelText(), full);
    EXPECT_EQ(label.text(),
              label.fontMetrics().elidedText(full, Qt::ElideRight, label.contentsRect().width()));
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.contentsRect().width());
    EXPECT_EQ(label.toolTip(), full);

    // A short text is shown whole.
    window.Run().StepProgressSet("Checking records", 40);
    EXPECT_EQ(label.text(), "Checking records");
    EXPECT_TRUE(label.toolTip().isEmpty());

    // A step without text (an optimize, a table's start) shows the run's latest progress line.
    window.Log().AddLogLine(1, lkPlain, "Optimizing table <Jobs>");
    window.Log().AddLogLine(2, lkError, "Record 4 is damaged");
    window.Run().StepProgressSet("", 50);
    EXPECT_EQ(label.text(), "Optimizing table <Jobs>");
    window.StepProgressFinish();
    EXPECT_TRUE(label.isHidden());
    EXPECT_EQ(label.text(), "");
}

TEST(MessageText, LongPathsBreakAfterSeparatorsAndTextAtBlanks) {
    App();
    QFont font;
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    const QString text =
        "Jobs database folder </home/administrator/Corvanta Estimating/Shared Databases/Jobs Database "
        "Folder/2024/> does not exist.\nSecond paragraph.";
    for (int width : {120, 200, 320}) {
        const QStringList lines = WrapMessageLines(text, metrics, width);
        ASSERT_GT(lines.size(), 2) << width;
        QString joined;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            EXPECT_FALSE(line.isEmpty()) << width;
            EXPECT_FALSE(line.startsWith(' ') || line.endsWith(' ')) << line.toStdString();
            // At 120 pixels some names are wider on their own; from 200 on every line fits.
            if (width >= 200) {
                EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
            }
            if (i > 0) {
                // A break is after a separator, at a blank outside "<...>" (the blank dropped), or the
                // text's own line break.
                const QChar before = lines[i - 1].back();
                const bool ownBreak = line == "Second paragraph.";
                if (!ownBreak && before != '/') {
                    EXPECT_LE(joined.count('<'), joined.count('>')) << "blank inside a path: " << width;
                }
                joined += ownBreak ? "\n" : before == '/' ? "" : " ";
            }
            joined += line;
        }
        EXPECT_EQ(joined, text) << width;
        EXPECT_TRUE(lines.join('|').contains("Corvanta Estimating/")) << width; // a name is never split
    }
    // A name wider than the width keeps a line of its own, uncut.
    const QStringList lines = WrapMessageLines("a <" + QString(40, 'n') + "> b", metrics, 60);
    EXPECT_TRUE(lines.contains("<" + QString(40, 'n') + ">")) << lines.join('|').toStdString();
    EXPECT_GE(MessageTextWidth(800), 240);
    EXPECT_LE(MessageTextWidth(4000), 360);
}

TEST(MessageText, MessageBoxShowsThePathUncutAndAsPlainText) {
    App();
    TQtMessageService messages;
    const std::string text = "Jobs: Jobs database folder </home/administrator/Corvanta Estimating/Shared "
                             "Databases/Jobs Database Folder/2024/> does not exist.";
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown = box->text();
        format = box->textFormat();
        box->accept();
    });
    messages.Error(text);
    EXPECT_EQ(format, Qt::PlainText);
    const QStringList lines = shown.split('\n');
    EXPECT_GT(lines.size(), 1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(lines[i].endsWith('/') || !lines[i + 1].isEmpty()) << shown.toStdString();
    // Every break is at a blank or after a separator: the text comes back whole.
    QString joined = lines[0];
    for (qsizetype i = 1; i < lines.size(); ++i)
        joined += (lines[i - 1].endsWith('/') ? "" : " ") + lines[i];
    EXPECT_EQ(joined.toStdString(), text);
}

TEST_F(MainWindowTest, ExportNamesTheFileThatFailedAndConfirmsSuccess) {
    Dir.Write("settings/Repair Logs/Repair Log 20240101 000001.log", "one");
    Dir.Write("settings/Repair Logs/Repair Log 20240101 000002.log", "two");
    std::filesystem::create_directories(Dir / "out");
    // A folder of a log's name stands in the way of the second copy.
    std::filesystem::create_directories(Dir / "blocked/Repair Log 20240101 000002.log");
    TWindowEnvironment env = Environment();
    env.ChooseLogsToExport = [&](QWidget*, const std::vector<std::string>& names) {
        return std::optional<std::vector<std::string>>(names);
    };
    std::string folder = Dir / "out";
    env.ChooseExportFolder = [&](QWidget*) { return std::optional<std::string>(folder); };
    TfmAdminCheckNRepair window(env);

    window.btnExportLogs->click();
    auto shown = Messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Type, mtInformation);
    EXPECT_EQ(shown[0].Text, "2 log files were exported to <" + Dir / "out" + ">.");
    EXPECT_EQ(ExportedLogsMessage(1, "/x"), "1 log file was exported to </x>.");

    folder = Dir / "blocked";
    window.btnExportLogs->click();
    shown = Messages.Messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].Type, mtError);
    EXPECT_EQ(shown[1].Text,
              "An error occurred while exporting log file <Repair Log 20240101 000002.log> to <" +
                  Dir / "blocked/Repair Log 20240101 000002.log" +
                  ">.\r\nThe error message was: The target folder holds a folder of the same "
                  "name.");
    EXPECT_TRUE(std::filesystem::exists(Dir / "blocked/Repair Log 20240101 000001.log"));
}

TEST_F(MainWindowTest, ExportDialogKeepsItsControlsApartAndOffTheEdges) {
    TAdminExportLogsDlg dialog;
    dialog.SetLogNames({"Repair Log 20240101 000001.log", "Repair Log 20240101 000002.log",
                        "Repair Log 20240101 000003.log"});
    dialog.show();
    QCoreApplication::processEvents();
    QListWidget& list = *dialog.ListBox;
    for (int i = 0; i < list.count(); ++i) {
        const QRect item = list.visualItemRect(list.item(i));
        EXPECT_GT(item.left(), 0) << i; // off the list's edge
        EXPECT_GT(item.top(), 0) << i;
        if (i > 0) { // a gap between neighbours
            EXPECT_GT(item.top(), list.visualItemRect(list.item(i - 1)).bottom() + 1) << i;
        }
    }
    const int margin = dialog.style()->pixelMetric(QStyle::PM_LayoutBottomMargin);
    ASSERT_GT(margin, 0);
    for (QWidget* button :
         {static_cast<QWidget*>(dialog.OKBtn()), static_cast<QWidget*>(dialog.CancelBtn())}) {
        const QRect r(button->mapTo(&dialog, QPoint(0, 0)), button->size());
        EXPECT_LE(r.bottom(), dialog.height() - 1 - margin);
        EXPECT_LE(r.right(), dialog.width() - 1 - margin);
        EXPECT_GT(r.top(), list.mapTo(&dialog, QPoint(0, list.height())).y()); // below the list
    }
    EXPECT_GE(list.mapTo(&dialog, QPoint(0, 0)).x(),
              dialog.style()->pixelMetric(QStyle::PM_LayoutLeftMargin));
    dialog.reject();
}

TEST_F(MainWindowTest, ChooseFolderOpensInTheLastExportFolderWithTheWholePrompt) {
    std::filesystem::create_directories(Dir / "first");
    TExportFolderChooser chooser;
    EXPECT_EQ(chooser.StartFolder(), QDir::homePath().toStdString());
    chooser.LastFolder = Dir / "gone";
    EXPECT_EQ(chooser.StartFolder(), QDir::homePath().toStdString());
    chooser.LastFolder = Dir / "first";

    QString title, directory;
    bool promptWhole = false;
    QTimer::singleShot(0, [&] {
        QWidget* window = QApplication::activeModalWidget();
        ASSERT_NE(window, nullptr);
        title = window->windowTitle();
        auto* prompt = window->findChild<QLabel*>("Prompt");
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->text(), "Choose where you want the log files exported to:");
        promptWhole = prompt->width() >= prompt->fontMetrics().horizontalAdvance(prompt->text()) ||
                      prompt->height() >= prompt->heightForWidth(prompt->width());
        auto* files = window->findChild<QFileDialog*>("FolderDialog");
        ASSERT_NE(files, nullptr);
        directory = files->directory().absolutePath();
        QMetaObject::invokeMethod(files, "accept");
    });
    std::optional<std::string> chosen = chooser.Choose(nullptr);
    EXPECT_EQ(title, "Choose Folder");
    EXPECT_TRUE(promptWhole);
    EXPECT_EQ(directory.toStdString(), Dir / "first");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, Dir / "first");
    EXPECT_EQ(chooser.LastFolder, Dir / "first");
}

TEST_F(MainWindowTest, GlyphsFollowThePixelRatioAndTheWindowHasItsIcon) {
    EXPECT_EQ(QGuiApplication::highDpiScaleFactorRoundingPolicy(),
              Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    for (qreal ratio : {1.0, 1.25, 2.0}) {
        for (const QPixmap& glyph : MakeStartStopButtonImages(ratio)) {
            EXPECT_EQ(glyph.devicePixelRatio(), ratio);
            EXPECT_EQ(glyph.deviceIndependentSize(), QSizeF(32, 32));
            EXPECT_EQ(glyph.width(), qCeil(32 * ratio));
        }
    }
    // Drawn, not scaled: the 1.25 glyph has detail the 1.0 one cannot have.
    const QImage sharp = DrawStopGlyph(1.25).toImage();
    EXPECT_EQ(sharp.size(), QSize(40, 40));
    EXPECT_NE(sharp.pixel(20, 20), 0u);

    TfmAdminCheckNRepair window(Environment());
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    for (int size : {16, 32, 48, 256})
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
}

} // namespace
} // namespace crvnt

#endif // CRVNT_WITH_GUI
