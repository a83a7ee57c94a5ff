#include "app/cli/ConsoleFrontEnd.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <fmt/format.h>
#include <ostream>

namespace crvnt {

namespace {
// A terminal line is redrawn at most this often, except when the status or step text changes.
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
} // namespace

// UTF-8 characters count as one column each and are never split.
std::string FitToWidth(const std::string& text, int width) {
    if (width <= 4)
        return text;
    const size_t columns = static_cast<size_t>(width - 1);
    size_t count = 0;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue; // a continuation byte
        if (count == columns - 3)
            cut = i;
        if (++count > columns)
            return text.substr(0, cut) + "...";
    }
    return text;
}

TConsoleFrontEnd::TConsoleFrontEnd(std::ostream& out, std::ostream& err, bool printLog,
                                   TProgressOutput progress, const std::atomic<bool>* stopFlag)
    : Out(out), Err(err), PrintLog(printLog), Progress(progress), StopFlag(stopFlag) {}

void TConsoleFrontEnd::SetStartStopButton(const std::string& caption, uint32_t, int) {
    if (caption == StoppingCaption)
        AnnounceStop();
}

void TConsoleFrontEnd::SetStatusText(const std::string& text) {
    std::lock_guard guard(Lock);
    bool changed = text != Status;
    Status = text;
    Render(changed);
}

void TConsoleFrontEnd::ShowProgress(const TProgressBarState& bar) {
    std::lock_guard guard(Lock);
    Bar = bar;
    Render(false);
}

void TConsoleFrontEnd::ShowStepProgress(const TStepProgressState& step) {
    std::lock_guard guard(Lock);
    if (Tracker && step.Maximum > 0)
        Tracker->StepPercent(step.Label, step.Position * 100 / step.Maximum);
    bool changed = step.Label != Step.Label || step.Visible != Step.Visible;
    Step = step;
    Render(changed);
}

void TConsoleFrontEnd::FocusLog() {
    std::lock_guard guard(Lock);
    ClearProgressLine();
}

void TConsoleFrontEnd::LogLineAdded(size_t index, const TLogLine& line) {
    if (StopFlag && StopFlag->load())
        AnnounceStop();
    std::lock_guard guard(Lock);
    if (Tracker)
        Tracker->LogLine(line.Level(), line.Kind(), line.Text, std::chrono::steady_clock::now());
    if (!PrintLog)
        return;
    bool redraw = LineVisible;
    ClearProgressLine();
    Out << Win1252ToUtf8(FormatLogLine(index, line)) << '\n';
    Out.flush();
    if (redraw)
        Render(true);
}

void TConsoleFrontEnd::TrackTables(std::vector<TTableWork> work, bool optimizes) {
    std::lock_guard guard(Lock);
    Tracker = std::make_unique<TRunProgress>(std::move(work), optimizes);
}

void TConsoleFrontEnd::SetWidth(std::function<int()> width) {
    std::lock_guard guard(Lock);
    Width = std::move(width);
}

std::vector<TTableOutcome> TConsoleFrontEnd::TableOutcomes() const {
    std::lock_guard guard(Lock);
    return Tracker ? Tracker->Outcomes() : std::vector<TTableOutcome>{};
}

std::string TConsoleFrontEnd::ProgressText() const {
    return ProgressText(std::chrono::steady_clock::now());
}

// "[42%] Jobs/Items: Verifying, Scanning records 35%, about 1:05 left" while a table is worked on;
// otherwise the status text and the overall bar, then the step, as the window shows them.
std::string TConsoleFrontEnd::ProgressText(TRunProgress::TClock::time_point now) const {
    std::string table = Tracker ? Tracker->CurrentText() : std::string();
    if (!table.empty()) {
        std::string text = fmt::format("[{}%] {}", static_cast<int>(Tracker->Fraction() * 100), table);
        if (Step.Visible && !Step.Label.empty())
            text += ", " + Win1252ToUtf8(Step.Label);
        if (Step.Visible && Step.Maximum > 0)
            text += fmt::format(" {}%", std::clamp(Step.Position * 100 / Step.Maximum, 0, 100));
        if (std::optional<std::chrono::seconds> left = Tracker->Remaining(now))
            text += fmt::format(", about {}:{:02} left", left->count() / 60, left->count() % 60);
        return text;
    }
    std::string text = Win1252ToUtf8(Status);
    if (Bar.Visible && Bar.Maximum > 0)
        text += fmt::format(" [{}/{}]", std::min(Bar.Position, Bar.Maximum), Bar.Maximum);
    if (Step.Visible) {
        if (!Step.Label.empty())
            text += " " + Win1252ToUtf8(Step.Label);
        if (Step.Maximum > 0)
            text += fmt::format(" {}%", std::clamp(Step.Position * 100 / Step.Maximum, 0, 100));
    }
    return text;
}

void TConsoleFrontEnd::Render(bool force) {
    if (Progress == TProgressOutput::None)
        return;
    std::string text = ProgressText();
    if (text == Shown)
        return;
    int tenth = Step.Visible && Step.Maximum > 0 ? std::clamp(Step.Position * 10 / Step.Maximum, 0, 10) : -1;
    auto now = std::chrono::steady_clock::now();
    if (Progress == TProgressOutput::Terminal) {
        if (!force && now - LastDraw < RedrawInterval)
            return;
        Err << "\r\x1b[K" << FitToWidth(text, Width ? Width() : 0);
        LineVisible = !text.empty();
    } else {
        // Plain lines: only when something changes that a reader cares about.
        if (!force && tenth == ShownTenth)
            return;
        if (text.empty())
            return;
        Err << text << '\n';
    }
    Err.flush();
    Shown = text;
    ShownTenth = tenth;
    LastDraw = now;
}

void TConsoleFrontEnd::ClearProgressLine() {
    if (Progress == TProgressOutput::Terminal && LineVisible) {
        Err << "\r\x1b[K";
        Err.flush();
        LineVisible = false;
        Shown.clear();
    }
}

void TConsoleFrontEnd::AnnounceStop() {
    std::lock_guard guard(Lock);
    if (StopAnnounced)
        return;
    StopAnnounced = true;
    ClearProgressLine();
    Err << "Stop requested: the check ends at its next safe point (no table operation is interrupted).\n";
    Err << "Press Ctrl-C again to stop at once.\n";
    Err.flush();
}

} // namespace crvnt
