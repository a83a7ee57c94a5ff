#pragma once
// The two 32×32 glyphs of the Start/Stop button (StartStopButtonImages), drawn in code: 0 = start (a
// green disc with a white "play" triangle), 1 = stop (a red disc with a white square).

#include <QList>
#include <QPixmap>

namespace crvnt {

QPixmap DrawStartGlyph();
QPixmap DrawStopGlyph();
// Index 0 start, index 1 stop.
QList<QPixmap> MakeStartStopButtonImages();

} // namespace crvnt
