#pragma once
// The command line's front end of a check run. Log lines go to standard output as the saved log writes
// them (number, two blanks per level, text), in UTF-8, one per line, as they are added. Progress (the
// status text, the overall bar and the step label and bar) goes to standard error: on a terminal as one
// line redrawn in place, otherwise — when asked for — as plain lines whenever the status or the step
// changes or the step advances by a tenth.

#include "app/core/CheckLog.h"
#include "app/core/CheckRun.h"

#include <atomic>
#include <chrono>
#include <iosfwd>
#include <mutex>
#include <string>

namespace crvnt {

enum class TProgressOutput { None, Terminal, Lines };

class TConsoleFrontEnd final : public IRunFrontEnd, public ICheckLogListener {
public:
    // printLog: write log lines to out. stopFlag: the run's stop request, announced once when seen.
    TConsoleFrontEnd(std::ostream& out, std::ostream& err, bool printLog, TProgressOutput progress,
                     const std::atomic<bool>* stopFlag);

    // IRunFrontEnd
    void SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex) override;
    void EnableOptions(bool) override {}
    void SetStatusText(const std::string& text) override;
    void SetBusyCursor(bool) override {}
    void ShowProgress(const TProgressBarState& bar) override;
    void ShowStepProgress(const TStepProgressState& step) override;
    void EnableExportLogs() override {}
    void FocusLog() override;

    // ICheckLogListener
    void LogLineAdded(size_t index, const TLogLine& line) override;
    void LogCleared() override {}

    // The progress text as it is shown (for tests).
    std::string ProgressText() const;

private:
    void Render(bool force);
    void ClearProgressLine();
    void AnnounceStop();

    std::ostream& Out;
    std::ostream& Err;
    bool PrintLog;
    TProgressOutput Progress;
    const std::atomic<bool>* StopFlag;
    bool StopAnnounced = false;

    mutable std::mutex Lock;
    std::string Status;
    TProgressBarState Bar;
    TStepProgressState Step;
    std::string Shown;        // the progress text last written
    bool LineVisible = false; // a terminal progress line is on screen
    int ShownTenth = -1;
    std::chrono::steady_clock::time_point LastDraw{};
};

} // namespace crvnt
