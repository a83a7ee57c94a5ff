#pragma once
// The application icon (a database drum with a check mark), from the program's resources: the PNG
// renderings of app/gui/icon/crvnt_dbrepair5.svg at 16 to 256 pixels.

#include <QIcon>

namespace crvnt {

QIcon ApplicationIcon();

} // namespace crvnt
