#pragma once
// How a run on the worker thread reaches the main window.
//
// TWindowFrontEnd: the run's front end. Called on the window's thread (the start and end of a run,
// Stop), a change is shown at once. Called from the run's thread, it is only noted: the newest state
// of each display (button, options, status text, cursor, the two progress displays) replaces the one
// noted before, and the window applies what is noted in one go on its own thread (CatchUp, from a
// timer every 50 ms and before anything the user must see). The log lines themselves are read from
// the check log then, all that arrived since the last time at once. So a run that logs and reports
// progress thousands of times a second costs the window a few updates a second, and the run never
// waits for the window.
//
// TWindowMessages: the window's message service. Every box is shown on the window's thread; one the
// run asks for holds the run until it is answered (the run waits in the call). A box shown while a
// run goes on (the stop question) holds the run at its next safe point until the box is answered;
// the grid and displays are brought up to date first, so the box stands over the run as it is and no
// line arrives while it is open.

#include "app/core/CheckRun.h"
#include "platform/MessageService.h"

#include <mutex>
#include <optional>
#include <string>

namespace crvnt {

class TfmAdminCheckNRepair;

class TWindowFrontEnd final : public IRunFrontEnd {
public:
    explicit TWindowFrontEnd(TfmAdminCheckNRepair& window) : Window(window) {}

    void SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex) override;
    void EnableOptions(bool enabled) override;
    void SetStatusText(const std::string& text) override;
    void SetBusyCursor(bool busy) override;
    void ShowProgress(const TProgressBarState& bar) override;
    void ShowStepProgress(const TStepProgressState& step) override;
    void EnableExportLogs() override;
    void FocusLog() override;

    // Applies everything noted from the run's thread (the window's thread only).
    void ApplyNoted();

private:
    struct TButtonLook {
        std::string Caption;
        uint32_t Color = 0;
        int ImageIndex = -1;
    };
    // What the run's thread changed since the last ApplyNoted: the newest state of each display.
    struct TNoted {
        std::optional<TButtonLook> Button;
        std::optional<bool> OptionsEnabled;
        std::optional<std::string> StatusText;
        std::optional<bool> BusyCursor;
        std::optional<TProgressBarState> Progress;
        std::optional<TStepProgressState> Step;
        bool ExportLogs = false;
        bool FocusLog = false;
    };

    bool OnWindowThread() const;
    void Apply(TNoted& noted);
    template <typename Change> void Note(Change change);

    TfmAdminCheckNRepair& Window;
    std::mutex Mutex;
    TNoted Noted;
};

class TWindowMessages final : public IMessageService {
public:
    TWindowMessages(TfmAdminCheckNRepair& window, IMessageService& boxes) : Window(window), Boxes(boxes) {}

    TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) override;

private:
    TModalResult Show(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons);

    TfmAdminCheckNRepair& Window;
    IMessageService& Boxes;
};

} // namespace crvnt
