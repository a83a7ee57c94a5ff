#include "app/gui/GuiMain.h"

#include "app/core/Startup.h"
#include "app/gui/AdminCheckNRepair.h"
#include "app/gui/QtMessageService.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

namespace crvnt {

namespace {

// While the application object is being made, the toolkit connects to the display; when it cannot
// (a display that is gone, a platform that does not exist) it ends the process with an abort and
// advice that does not help. Its fatal message is replaced by ours, and the program ends with 8; its
// warnings before it (which display it tried) are shown as they are.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
        return;
    }
    std::fputs("No display could be used to open the window. Use 'crvnt_dbrepair5 check' to check and "
               "repair the databases from the command line; see 'crvnt_dbrepair5 --help'.\n",
               stderr);
    std::fflush(stderr);
    std::_Exit(8);
}

} // namespace

int RunWindow(int& argc, char** argv) {
    const QtMessageHandler previousHandler = qInstallMessageHandler(StartupMessageHandler);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousHandler);
    QApplication::setApplicationName(QStringLiteral("Database Check and Repair"));
    // The installed desktop entry (crvnt_dbrepair5.desktop), whose name and icon the desktop shows.
    QGuiApplication::setDesktopFileName(QStringLiteral("crvnt_dbrepair5"));

    // Start-up failures (a missing database folder, a database that cannot be opened) are shown by the
    // global handler, and the program ends without a main window.
    TQtMessageService messages;
    try {
        InitializeProgram(&messages);
    } catch (const std::exception& e) {
        messages.Error(e.what());
        FinalizeProgram();
        return 1;
    }

    int result = 0;
    {
        TfmAdminCheckNRepair window(DefaultWindowEnvironment());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            window.move(area.left() + (area.width() - window.frameGeometry().width()) / 2,
                        area.top() + (area.height() - window.frameGeometry().height()) / 2);
        }
        window.show();
        result = QApplication::exec();
    }
    FinalizeProgram();
    return result;
}

} // namespace crvnt
