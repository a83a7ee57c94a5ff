#include "app/gui/QtMessageService.h"

#include "app/gui/MessageText.h"
#include "platform/CodePage.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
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
    // Plain text: paths in angle brackets are not markup. Broken into lines at blanks and after path
    // separators, so that the toolkit never has to cut a name.
    box.setTextFormat(Qt::PlainText);
    const QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QScreen* screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
    int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    box.setText(WrapMessageText(text, label ? label->fontMetrics() : box.fontMetrics(),
                                MessageTextWidth(screenWidth)));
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
