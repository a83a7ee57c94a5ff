#include "app/gui/GuiMain.h"

#include "app/core/Startup.h"
#include "app/gui/AdminCheckNRepair.h"
#include "app/gui/QtMessageService.h"

#include <QApplication>
#include <QScreen>

namespace crvnt {

int RunWindow(int& argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Database Check and Repair"));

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
