#pragma once
// Fakes for the run core's front-end interfaces, the log line the tests compare, the list of the
// logical checks and a zip reader, shared by the app tests.

#include "app/core/CheckRun.h"
#include "engine/io/EngineError.h"
#include "platform/MessageService.h"
#include "tests/platform/TestFolder.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>
#include <zip.h>

namespace crvnt::apptest {

// The app tests' temporary folder and file reader are the shared ones.
using TTempFolder = test::TTestFolder;
using test::ReadFile;

// A log line as the tests compare it: level, kind and text.
struct TLine {
    int Level;
    int Kind;
    std::string Text;
    bool operator==(const TLine&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const TLine& line) {
    return out << "{" << line.Level << ", " << line.Kind << ", \"" << line.Text << "\"}";
}

// Every logical check of the run's stages, in run order: for a test that plugs one fake into all.
inline std::vector<TLogicalCheck*> LogicalChecks(TCheckStages& stages) {
    return {&stages.CheckJobFolders,        &stages.CheckUserAccounts,    &stages.CheckJobs,
            &stages.CheckOrphanResources,   &stages.CheckOrphanItems,     &stages.CheckOrphanSubJobs,
            &stages.CheckFolderContents,    &stages.CheckLabourRates,     &stages.CheckItemSequences,
            &stages.CheckResourceSequences, &stages.CheckSubJobSequences, &stages.CheckJobLocks,
            &stages.CheckSectionRecords,    &stages.CheckSuppliers,       &stages.CheckOrphanItemResources};
}

inline std::vector<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return {names.begin(), names.end()};
}

// Files and their bytes, by name.
using TFiles = std::map<std::string, std::string>;

// The members of a zip archive and their bytes (a failure to open it fails the test).
inline TFiles ArchiveContents(const std::string& path) {
    TFiles files;
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive == nullptr)
        throw std::runtime_error("cannot open the archive " + path);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string data(stat.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (file != nullptr) {
            zip_fread(file, data.data(), data.size());
            zip_fclose(file);
        }
        files[stat.name] = data;
    }
    zip_discard(archive);
    return files;
}

struct TShownMessage {
    std::string Text;
    TMsgDlgType Type;
};

// Records every message; questions get Answer. Safe to call from the run's thread.
class TFakeMessages : public IMessageService {
public:
    std::atomic<TModalResult> Answer{mrYes};
    std::vector<TShownMessage> Shown;

    TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) override {
        std::lock_guard guard(Lock);
        Shown.push_back({std::string(text), type});
        return buttons == mbOK ? mrOk : Answer.load();
    }
    std::vector<TShownMessage> Messages() {
        std::lock_guard guard(Lock);
        return Shown;
    }

private:
    std::mutex Lock;
};

// Records every front-end call as a short text.
class TFakeFrontEnd : public IRunFrontEnd {
public:
    std::vector<std::string> Calls;
    std::string ButtonCaption;
    uint32_t ButtonColor = 0;
    int ButtonImage = -2;
    bool OptionsEnabled = true;
    std::string StatusText;
    bool Busy = false;
    int ProgressSteps = 0;
    TProgressBarState Bar;
    TStepProgressState Step;
    int ExportEnabled = 0;

    void SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex) override {
        ButtonCaption = caption;
        ButtonColor = color;
        ButtonImage = imageIndex;
        Calls.push_back("button " + caption);
    }
    void EnableOptions(bool enabled) override {
        OptionsEnabled = enabled;
        Calls.push_back(enabled ? "options on" : "options off");
    }
    void SetStatusText(const std::string& text) override { StatusText = text; }
    void SetBusyCursor(bool busy) override { Busy = busy; }
    void ShowProgress(const TProgressBarState& bar) override {
        if (bar.Visible && Bar.Visible && bar.Position == Bar.Position + 1)
            ++ProgressSteps;
        Bar = bar;
    }
    void ShowStepProgress(const TStepProgressState& step) override { Step = step; }
    void EnableExportLogs() override { ++ExportEnabled; }
    void FocusLog() override { Calls.push_back("focus"); }
};

// Lock tables that can be made to fail on open.
class TFakeTables : public IRunTables {
public:
    bool Open[2] = {false, false};
    uint16_t FailCode[2] = {0, 0}; // engine error raised by OpenLockTable; 0 = opens
    std::vector<std::string> Events;
    std::string ScratchDatabase;

    void OpenLockTable(TCheckDatabase database) override {
        Events.push_back(std::string("open ") + LockTableName(database));
        if (FailCode[database] != 0)
            throw EEngineError(FailCode[database], LockTableName(database));
        Open[database] = true;
    }
    void CloseLockTable(TCheckDatabase database) override {
        if (Open[database])
            Events.push_back(std::string("close ") + LockTableName(database));
        Open[database] = false;
    }
    bool LockTableOpen(TCheckDatabase database) const override { return Open[database]; }
    void SetScratchDatabase(const std::string& databaseName) override { ScratchDatabase = databaseName; }
};

} // namespace crvnt::apptest
