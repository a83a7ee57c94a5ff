// The check log: line packing and numbering, the saved format, automatic saves with pruning to the ten
// newest, save failures, and the export copy.

#include "app/core/CheckLog.h"
#include "app/core/RepairLogs.h"

#include "AppTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace crvnt {
namespace {

using apptest::FileNames;
using apptest::ReadFile;
using apptest::TFakeMessages;
using apptest::TTempFolder;

TEST(CheckLog, PacksKindAndLevelIntoOneValue) {
    EXPECT_EQ(PackLogLineValue(2, lkWarning), 5u * 65536u + 2u);
    EXPECT_EQ(PackLogLineValue(0, lkPlain), 0u);
    // Only the lower 16 bits of the level are kept.
    EXPECT_EQ(PackLogLineValue(65536 + 3, lkError), 4u * 65536u + 3u);
    EXPECT_EQ(PackLogLineValue(-1, lkRepaired), 6u * 65536u + 65535u);

    TLogLine line{"x", PackLogLineValue(7, lkException)};
    EXPECT_EQ(line.Kind(), lkException);
    EXPECT_EQ(line.Level(), 7);
}

TEST(CheckLog, NumbersHaveAtLeastFourDigitsAndAreNeverCut) {
    EXPECT_EQ(FormatLogLineNumber(1), "0001");
    EXPECT_EQ(FormatLogLineNumber(9999), "9999");
    EXPECT_EQ(FormatLogLineNumber(10000), "10000");
    EXPECT_EQ(FormatLogLineNumber(123456), "123456");
}

TEST(CheckLog, SavedLineHasNumberBlankTwoBlanksPerLevelAndText) {
    // The seventh line, at level 2, with the text abc.
    EXPECT_EQ(FormatLogLine(6, TLogLine{"abc", PackLogLineValue(2, lkPlain)}), "0007     abc");
    EXPECT_EQ(FormatLogLine(0, TLogLine{"", PackLogLineValue(0, lkPlain)}), "0001 ");
    EXPECT_EQ(FormatLogLine(9999, TLogLine{"t", PackLogLineValue(1, lkError)}), "10000   t");
}

class TRecordingListener : public ICheckLogListener {
public:
    std::vector<std::pair<size_t, std::string>> Added;
    int Cleared = 0;
    void LogLineAdded(size_t index, const TLogLine& line) override { Added.emplace_back(index, line.Text); }
    void LogCleared() override { ++Cleared; }
};

TEST(CheckLog, ListenersHearEveryLineAndClearUntilShutdownOrRemoval) {
    TCheckLog log;
    TRecordingListener listener;
    log.AddListener(&listener);
    log.AddLogLine(0, lkDatabase, "first");
    log.AddLogLine(1, lkHeading, "second");
    ASSERT_EQ(listener.Added.size(), 2u);
    EXPECT_EQ(listener.Added[1], (std::pair<size_t, std::string>{1, "second"}));
    EXPECT_EQ(log.Line(1).Kind(), lkHeading);
    EXPECT_EQ(log.Line(1).Level(), 1);
    EXPECT_EQ(log.Line(5).Text, ""); // beyond the end: an empty line

    log.ClearLog();
    EXPECT_EQ(listener.Cleared, 1);
    EXPECT_TRUE(log.Empty());

    log.AddLogLine(0, lkPlain, "after clear");
    EXPECT_EQ(listener.Added.back(), (std::pair<size_t, std::string>{0, "after clear"}));

    log.RemoveListener(&listener);
    log.AddLogLine(0, lkPlain, "unheard");
    EXPECT_EQ(listener.Added.size(), 3u);

    // After shut-down the log takes no more lines.
    log.Shutdown();
    log.AddLogLine(0, lkPlain, "ignored");
    EXPECT_TRUE(log.IsShutDown());
    EXPECT_EQ(log.Count(), 0u);
}

TEST(CheckLog, SaveWritesWindows1252BytesUnchangedWithCrLf) {
    TTempFolder dir;
    TCheckLog log;
    log.AddLogLine(0, lkDatabase, "Check of Jobs Database");
    log.AddLogLine(1, lkHeading, "Caf\xE9 & <Items>"); // 1252 text stays as it is
    log.AddLogLine(2, lkError, "abc");
    TFakeMessages messages;
    std::string file = dir / "saved.log";
    ASSERT_TRUE(log.SaveLog(file, false, messages));
    EXPECT_TRUE(messages.Shown.empty());
    EXPECT_EQ(ReadFile(file), "0001 Check of Jobs Database\r\n"
                              "0002   Caf\xE9 & <Items>\r\n"
                              "0003     abc\r\n");

    // Saving again overwrites.
    log.ClearLog();
    log.AddLogLine(0, lkPlain, "");
    ASSERT_TRUE(log.SaveLog(file, false, messages));
    EXPECT_EQ(ReadFile(file), "0001 \r\n");
}

TEST(CheckLog, FailingSaveShowsTheRightMessageAndKeepsTheLog) {
    TTempFolder dir;
    TCheckLog log;
    log.AddLogLine(0, lkPlain, "line");
    std::string file = dir / "missing-folder/x.log";

    TFakeMessages messages;
    EXPECT_FALSE(log.SaveLog(file, false, messages));
    ASSERT_EQ(messages.Shown.size(), 1u);
    EXPECT_EQ(messages.Shown[0].Type, mtError);
    EXPECT_EQ(messages.Shown[0].Text.rfind(
                  "An error occurred while saving log file <" + file + ">.\r\nThe error message was: ", 0),
              0u);
    EXPECT_GT(messages.Shown[0].Text.size(), file.size() + 70); // the system's reason follows

    EXPECT_FALSE(log.SaveLog(file, true, messages));
    ASSERT_EQ(messages.Shown.size(), 2u);
    EXPECT_EQ(messages.Shown[1].Type, mtWarning);
    EXPECT_EQ(messages.Shown[1].Text.rfind("An error occurred while auto-saving log file <" + file + ">.", 0),
              0u);
    EXPECT_EQ(log.Count(), 1u);
}

TEST(CheckLog, PathsInMessagesAreEngineText) {
    // Paths are native UTF-8; the message service takes Windows-1252 engine text, so a folder named
    // "données" must reach it as the byte E9, not as the two UTF-8 bytes C3 A9.
    const std::string native = std::string("donn\xC3\xA9") + "es";
    const std::string engine = std::string("donn\xE9") + "es";
    TTempFolder dir;
    dir.Write(native, "a file where the folder should be");
    TFakeMessages messages;

    TCheckLog log;
    log.AddLogLine(0, lkPlain, "line");
    EXPECT_FALSE(log.SaveLog(dir / (native + "/x.log"), false, messages));
    TRepairLogs logs;
    EXPECT_EQ(logs.Activate(dir / native, messages), std::optional<bool>(false));

    ASSERT_EQ(messages.Shown.size(), 2u);
    const std::string saving = "An error occurred while saving log file <" + dir.Path() + "/" + engine +
                               "/x.log>.\r\nThe error message was: ";
    EXPECT_EQ(messages.Shown[0].Text.rfind(saving, 0), 0u) << messages.Shown[0].Text;
    const std::string creating = "Unable to create folder <" + dir.Path() + "/" + engine + "/Repair Logs>";
    EXPECT_EQ(messages.Shown[1].Text.rfind(creating, 0), 0u) << messages.Shown[1].Text;
}

TEST(RepairLogs, ActivateCreatesMissingParentsOnceAndReportsWhetherLogsExist) {
    TTempFolder dir;
    TFakeMessages messages;
    TRepairLogs logs;
    std::string settings = dir / "a/b/settings/";
    auto exportEnabled = logs.Activate(settings, messages);
    ASSERT_TRUE(exportEnabled.has_value());
    EXPECT_FALSE(*exportEnabled); // empty folder: Export Logs starts disabled
    EXPECT_EQ(logs.FRepairLogsPath, dir / "a/b/settings/Repair Logs");
    EXPECT_TRUE(std::filesystem::is_directory(logs.FRepairLogsPath));
    EXPECT_TRUE(messages.Shown.empty());
    // Later activations do nothing.
    EXPECT_FALSE(logs.Activate(settings, messages).has_value());

    TTempFolder dir2;
    dir2.Write("s/Repair Logs/Repair Log 20240101 000000.log", "x");
    TRepairLogs logs2;
    auto enabled2 = logs2.Activate(dir2 / "s", messages);
    ASSERT_TRUE(enabled2.has_value());
    EXPECT_TRUE(*enabled2);
}

TEST(RepairLogs, FolderThatCannotBeCreatedWarnsOnceAndDisablesExport) {
    TTempFolder dir;
    dir.Write("settings", "a file where the folder should be");
    TFakeMessages messages;
    TRepairLogs logs;
    auto exportEnabled = logs.Activate(dir / "settings", messages);
    ASSERT_TRUE(exportEnabled.has_value());
    EXPECT_FALSE(*exportEnabled);
    ASSERT_EQ(messages.Shown.size(), 1u);
    EXPECT_EQ(messages.Shown[0].Type, mtWarning);
    EXPECT_EQ(
        messages.Shown[0].Text,
        "Unable to create folder <" + (dir / "settings/Repair Logs") +
            "> for auto-saving repair log files. Log files will not be automatically saved. If you need "
            "them you must use the Save Log button to save them to a specified location.");
    // The path is kept; an automatic save then quietly does nothing.
    EXPECT_EQ(logs.FRepairLogsPath, dir / "settings/Repair Logs");
    TCheckLog log;
    log.AddLogLine(0, lkPlain, "x");
    EXPECT_FALSE(logs.AutoSaveLog(log, "20240101 000000", messages));
    EXPECT_EQ(messages.Shown.size(), 1u);
}

TEST(RepairLogs, AutoSaveKeepsTheTenNewestAndNeverTouchesOtherFiles) {
    TTempFolder dir;
    std::string folder = dir / "Repair Logs";
    for (int i = 1; i <= 10; ++i)
        dir.Write(fmt::format("Repair Logs/Repair Log 2024010{} 0000{:02}.log", i < 10 ? 1 : 2, i), "old");
    dir.Write("Repair Logs/notes.txt", "keep");
    dir.Write("Repair Logs/Repair Log manual.txt", "keep");
    dir.Write("Repair Logs/My Repair Log 20000101 000000.log", "keep");
    std::filesystem::create_directory(folder + "/Repair Log 19990101 000000.log"); // a folder, not a log

    TRepairLogs logs;
    logs.FRepairLogsPath = folder;
    TCheckLog log;
    log.AddLogLine(0, lkDatabase, "banner");
    TFakeMessages messages;
    ASSERT_TRUE(logs.AutoSaveLog(log, "20240301 120000", messages));
    EXPECT_EQ(logs.LastAutoSavedFile(), folder + "/Repair Log 20240301 120000.log");
    EXPECT_EQ(ReadFile(logs.LastAutoSavedFile()), "0001 banner\r\n");

    std::vector<std::string> remaining = logs.ListRepairLogs();
    ASSERT_EQ(remaining.size(), 10u);
    EXPECT_EQ(remaining.front(), "Repair Log 20240101 000002.log"); // the oldest (000001) went
    EXPECT_EQ(remaining.back(), "Repair Log 20240301 120000.log");
    auto all = FileNames(folder);
    for (const char* kept : {"notes.txt", "Repair Log manual.txt", "My Repair Log 20000101 000000.log",
                             "Repair Log 19990101 000000.log"})
        EXPECT_NE(std::find(all.begin(), all.end(), kept), all.end()) << kept;
    EXPECT_TRUE(messages.Shown.empty());
}

// A run that ends in the second of an earlier run's log keeps that log: its own takes the next free
// second (across a day's end too).
TEST(RepairLogs, AutoSaveInATakenSecondTakesTheNextFreeOne) {
    TTempFolder dir;
    TRepairLogs logs;
    logs.FRepairLogsPath = dir / "Repair Logs";
    dir.Write("Repair Logs/Repair Log 20241231 235959.log", "repair run");
    dir.Write("Repair Logs/Repair Log 20250101 000000.log", "another");
    TCheckLog log;
    log.AddLogLine(0, lkDatabase, "check");
    TFakeMessages messages;
    ASSERT_TRUE(logs.AutoSaveLog(log, "20241231 235959", messages));
    EXPECT_EQ(logs.LastAutoSavedFile(), logs.FRepairLogsPath + "/Repair Log 20250101 000001.log");
    EXPECT_EQ(ReadFile(dir / "Repair Logs/Repair Log 20241231 235959.log"), "repair run");
    EXPECT_EQ(ReadFile(dir / "Repair Logs/Repair Log 20250101 000000.log"), "another");
    EXPECT_EQ(ReadFile(logs.LastAutoSavedFile()), "0001 check\r\n");
}

TEST(RepairLogs, ExportCopiesTheChosenLogsAndStopsAtTheFirstFailure) {
    TTempFolder dir;
    TRepairLogs logs;
    logs.FRepairLogsPath = dir / "Repair Logs";
    dir.Write("Repair Logs/Repair Log 20240101 000001.log", "one");
    dir.Write("Repair Logs/Repair Log 20240101 000002.log", "two");
    dir.Write("Repair Logs/Repair Log 20240101 000003.log", "three");
    dir.Write("out/Repair Log 20240101 000003.log", "stale");

    logs.ExportLogs({"Repair Log 20240101 000001.log", "Repair Log 20240101 000003.log"}, dir / "out");
    EXPECT_EQ(ReadFile(dir / "out/Repair Log 20240101 000001.log"), "one");
    EXPECT_EQ(ReadFile(dir / "out/Repair Log 20240101 000003.log"), "three"); // replaced
    EXPECT_FALSE(std::filesystem::exists(dir / "out/Repair Log 20240101 000002.log"));

    // A log that vanished: the copy fails with the system's message and the rest is not copied.
    std::filesystem::create_directory(dir / "out2");
    try {
        logs.ExportLogs({"Repair Log 20240101 000009.log", "Repair Log 20240101 000002.log"}, dir / "out2");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_TRUE(FileNames(dir / "out2").empty());
}

} // namespace
} // namespace crvnt
