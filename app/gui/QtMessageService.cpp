#include "app/gui/QtMessageService.h"

#include "platform/CodePage.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace crvnt {

QString EngineTextToQString(std::string_view text) {
    QString result = QString::fromStdString(Win1252ToUtf8(text));
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

TModalResult TQtMessageService::MessageDlg(std::string_view text, TMsgDlgType type, TMsgDlgButtons buttons) {
    QString message = EngineTextToQString(text);
    QObject* guiObject = Owner ? static_cast<QObject*>(Owner.data()) : static_cast<QObject*>(qApp);
    if (!guiObject || QThread::currentThread() == guiObject->thread())
        return Show(message, type, buttons);
    // From the run's thread: the box appears on the window's thread; this thread waits for the answer.
    TModalResult result = buttons == mbOK ? mrOk : mrNo;
    QMetaObject::invokeMethod(
        guiObject, [&] { result = Show(message, type, buttons); }, Qt::BlockingQueuedConnection);
    return result;
}

TModalResult TQtMessageService::Show(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    QMessageBox box(Owner);
    switch (type) {
    case mtInformation:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(QStringLiteral("Information"));
        break;
    case mtWarning:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("Warning"));
        break;
    case mtError:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(QStringLiteral("Error"));
        break;
    case mtConfirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(QStringLiteral("Confirm"));
        break;
    }
    box.setText(text);
    if (buttons == mbYesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? mrYes : mrNo;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return mrOk;
}

} // namespace crvnt
