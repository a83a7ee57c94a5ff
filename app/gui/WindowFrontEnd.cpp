#include "app/gui/WindowFrontEnd.h"

#include "app/gui/AdminCheckNRepair.h"
#include "app/gui/ShapeButton.h"

#include <QThread>

namespace crvnt {

bool TWindowFrontEnd::OnWindowThread() const {
    return QThread::currentThread() == Window.thread();
}

// On the window's thread the change is made in a noted state of its own and applied at once;
// elsewhere it is noted for the next ApplyNoted.
template <typename Change> void TWindowFrontEnd::Note(Change change) {
    if (OnWindowThread()) {
        TNoted now;
        change(now);
        Apply(now);
        return;
    }
    std::lock_guard lock(Mutex);
    change(Noted);
}

void TWindowFrontEnd::SetStartStopButton(const std::string& caption, uint32_t color, int imageIndex) {
    Note([&](TNoted& noted) { noted.Button = TButtonLook{caption, color, imageIndex}; });
}

void TWindowFrontEnd::EnableOptions(bool enabled) {
    Note([&](TNoted& noted) { noted.OptionsEnabled = enabled; });
}

void TWindowFrontEnd::SetStatusText(const std::string& text) {
    Note([&](TNoted& noted) { noted.StatusText = text; });
}

void TWindowFrontEnd::SetBusyCursor(bool busy) {
    Note([&](TNoted& noted) { noted.BusyCursor = busy; });
}

void TWindowFrontEnd::ShowProgress(const TProgressBarState& bar) {
    Note([&](TNoted& noted) { noted.Progress = bar; });
}

void TWindowFrontEnd::ShowStepProgress(const TStepProgressState& step) {
    Note([&](TNoted& noted) { noted.Step = step; });
}

void TWindowFrontEnd::EnableExportLogs() {
    Note([](TNoted& noted) { noted.ExportLogs = true; });
}

void TWindowFrontEnd::FocusLog() {
    Note([](TNoted& noted) { noted.FocusLog = true; });
}

void TWindowFrontEnd::ApplyNoted() {
    TNoted noted;
    {
        std::lock_guard lock(Mutex);
        std::swap(noted, Noted);
    }
    Apply(noted);
}

// The options' state comes before the step display, which enabling the options hides.
void TWindowFrontEnd::Apply(TNoted& noted) {
    if (noted.Button)
        Window.SetStartStopButton(noted.Button->Caption, noted.Button->Color, noted.Button->ImageIndex);
    if (noted.OptionsEnabled)
        Window.ApplyEnableOptions(*noted.OptionsEnabled);
    if (noted.StatusText)
        Window.SetStatusText(*noted.StatusText);
    if (noted.BusyCursor)
        Window.SetBusyCursor(*noted.BusyCursor);
    if (noted.Progress)
        Window.ApplyProgress(*noted.Progress);
    if (noted.Step)
        Window.ApplyStepProgress(*noted.Step);
    if (noted.ExportLogs)
        Window.btnExportLogs->setEnabled(true);
    if (noted.FocusLog)
        Window.FocusLog();
}

// ---------------------------------------------------------------------------------------------------

TModalResult TWindowMessages::MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) {
    if (QThread::currentThread() == Window.thread())
        return Show(text, type, buttons);
    // Asked by the run: the box appears on the window's thread and the run waits for the answer.
    const std::string message(text);
    TModalResult result = buttons == mbOK ? mrOk : mrNo;
    QMetaObject::invokeMethod(
        &Window, [&] { result = Show(message, type, buttons); }, Qt::BlockingQueuedConnection);
    return result;
}

TModalResult TWindowMessages::Show(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) {
    TRunPause pause(Window.Run().PauseGate);
    Window.CatchUp();
    return Boxes.MessageDlg(text, type, buttons);
}

} // namespace crvnt
