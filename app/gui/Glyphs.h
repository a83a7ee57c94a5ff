#pragma once
// The two 32×32 glyphs of the Start/Stop button (StartStopButtonImages), drawn in code: 0 = start (a
// green disc with a white "play" triangle), 1 = stop (a red disc with a white square).
//
// Each glyph is drawn for the screen's pixel ratio: at 125% scaling a 32×32 glyph is a 40×40 pixmap
// with ratio 1.25, painted from the shapes (never scaled from a 32×32 bitmap), so it stays sharp. The
// scale factor is used as the screen reports it (no rounding to whole factors).

#include <QList>
#include <QPixmap>

namespace crvnt {

QPixmap DrawStartGlyph(qreal devicePixelRatio = 1.0);
QPixmap DrawStopGlyph(qreal devicePixelRatio = 1.0);
// Index 0 start, index 1 stop.
QList<QPixmap> MakeStartStopButtonImages(qreal devicePixelRatio = 1.0);

} // namespace crvnt
