#include "app/gui/AppIcon.h"

#include <QFile>

// The resources live in a static library: they are registered on first use, once.
static void InitAppIconResource() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    Q_INIT_RESOURCE(AppIcon);
}

namespace crvnt {

QIcon ApplicationIcon() {
    InitAppIconResource();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QString file = QStringLiteral(":/icon/crvnt_dbrepair5_%1.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}

} // namespace crvnt
