// The main window on the offscreen platform, driving the real widgets: controls and their first
// state, the reconstruct box rules, the Start/Stop button's three looks, disabled controls during a
// run (which runs on its worker thread against fake stages), lock refusal, closing during a run, the
// log grid's drawing, Save Log and Export Logs.

#ifdef CRVNT_WITH_GUI // the window exists only in builds with the Qt front end

#include "app/gui/AdminCheckNRepair.h"
#include "app/gui/AdminExportLogsDlg.h"
#include "app/gui/LogGrid.h"
#include "app/gui/RoundedPanel.h"
#include "app/gui/ShapeButton.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>

#include <future>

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

} // namespace
} // namespace crvnt

#endif // CRVNT_WITH_GUI
