#include "app/gui/Glyphs.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {
// Fractional scale factors (125%, 150%) are used as they are, so that glyphs and text are drawn for
// the real pixel ratio; this has to be settled before the application object exists.
void UseExactScaleFactors() {
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
Q_CONSTRUCTOR_FUNCTION(UseExactScaleFactors)
} // namespace

namespace crvnt {

namespace {

constexpr int GlyphSize = 32;

// A shaded disc filling the glyph, with a thin darker rim.
void DrawDisc(QPainter& p, const QColor& color) {
    QRectF disc(1.5, 1.5, GlyphSize - 3, GlyphSize - 3);
    QRadialGradient shade(disc.center() - QPointF(5, 6), GlyphSize * 0.75);
    shade.setColorAt(0, color.lighter(150));
    shade.setColorAt(0.6, color);
    shade.setColorAt(1, color.darker(130));
    p.setBrush(shade);
    p.setPen(QPen(color.darker(170), 1.2));
    p.drawEllipse(disc);
}

// A transparent pixmap of GlyphSize × GlyphSize device-independent pixels at the pixel ratio; painters
// on it work in device-independent coordinates.
QPixmap NewGlyph(qreal devicePixelRatio) {
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    const int pixels = static_cast<int>(std::ceil(GlyphSize * ratio));
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

QPixmap DrawStartGlyph(qreal devicePixelRatio) {
    QPixmap pixmap = NewGlyph(devicePixelRatio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawDisc(p, QColor(30, 160, 40));
    QPainterPath triangle;
    triangle.moveTo(12.5, 9);
    triangle.lineTo(24, 16);
    triangle.lineTo(12.5, 23);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(triangle);
    return pixmap;
}

QPixmap DrawStopGlyph(qreal devicePixelRatio) {
    QPixmap pixmap = NewGlyph(devicePixelRatio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawDisc(p, QColor(200, 30, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(10.5, 10.5, 11, 11), 1.5, 1.5);
    return pixmap;
}

QList<QPixmap> MakeStartStopButtonImages(qreal devicePixelRatio) {
    return {DrawStartGlyph(devicePixelRatio), DrawStopGlyph(devicePixelRatio)};
}

} // namespace crvnt
