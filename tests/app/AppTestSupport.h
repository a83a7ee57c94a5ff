#pragma once
// Fakes for the run core's front-end interfaces and a temporary folder, shared by the app tests.

#include "app/core/CheckRun.h"
#include "engine/io/EngineError.h"
#include "platform/MessageService.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace crvnt::apptest {

class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "crvnt-app-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary folder");
        Root = pattern;
    }
    ~TTempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(Root, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return Root; }
    std::string operator/(const std::string& relative) const { return Root + "/" + relative; }
    std::string Write(const std::string& relative, const std::string& contents = {}) const {
        std::filesystem::path path = std::filesystem::path(Root) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

private:
    std::string Root;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> FileNames(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return {names.begin(), names.end()};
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
