#pragma once
// The window's message service: a standard message box with the icon of the message's kind and OK or
// Yes/No buttons, owned by the main window. Called from the run's worker thread, the box is shown on
// the window's thread and the worker waits until it is answered.

#include "platform/MessageService.h"

#include <QPointer>
#include <QWidget>

namespace crvnt {

class TQtMessageService final : public IMessageService {
public:
    explicit TQtMessageService(QWidget* owner = nullptr) : Owner(owner) {}
    void SetOwner(QWidget* owner) { Owner = owner; }

    TModalResult MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) override;

private:
    TModalResult Show(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons);
    QPointer<QWidget> Owner;
};

// Engine text (Windows-1252, CR LF line breaks) as a QString.
QString EngineTextToQString(std::string_view text);

} // namespace crvnt
