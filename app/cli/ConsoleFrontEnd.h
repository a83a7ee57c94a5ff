#pragma once
// The command line's front end of a check run. Log lines go to standard output as the saved log writes
// them (number, two blanks per level, text), in UTF-8, one per line, as they are added. Progress (the
// status text, the overall bar and the step label and bar) goes to standard error: on a terminal as one
// line redrawn in place, otherwise — when asked for — as plain lines whenever the status or the step
// changes or the step advances by a tenth. Given the run's tables (TrackTables), the progress names
// the table and its step, shows the share of the run's work done by table size and the time left,
// and keeps the per-table outcomes for the summary; a terminal line is cut to the terminal's width.

#include "app/cli/RunProgress.h"
#include "app/core/CheckLog.h"
#include "app/core/CheckRun.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>

namespace crvnt {

enum class TProgressOutput { None, Terminal, Lines };

// text cut to fit a terminal line of width columns (one kept free, so that the cursor does not wrap),
// ending in "..." when cut; width 0 (unknown) keeps it whole.
std::string FitToWidth(const std::string& text, int width);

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

    // Follows the run's tables (see TRunProgress).
    void TrackTables(std::vector<TTableWork> work, bool optimizes);
    // The terminal's width in columns (0: unknown); asked at every redraw, as the window may change.
    void SetWidth(std::function<int()> width);
    // What the run did to each table (empty unless tracked).
    std::vector<TTableOutcome> TableOutcomes() const;

    // The progress text as it is shown (for tests), before it is cut to the terminal's width.
    std::string ProgressText() const;
    std::string ProgressText(TRunProgress::TClock::time_point now) const;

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
    std::unique_ptr<TRunProgress> Tracker;
    std::function<int()> Width;
};

} // namespace crvnt
