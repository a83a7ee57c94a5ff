#include "app/gui/ShapeButton.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

namespace crvnt {

namespace {
constexpr qreal CornerRadius = 8.0;
constexpr int GlyphGap = 8;
} // namespace

TShapeButton::TShapeButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
}

void TShapeButton::SetFaceColor(const QColor& color) {
    Face = color;
    update();
}

void TShapeButton::SetGlyph(const QPixmap& glyph) {
    GlyphPixmap = glyph;
    update();
}

QSize TShapeButton::sizeHint() const {
    QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text()) + 24;
    int h = fm.height() + 14;
    if (!GlyphPixmap.isNull()) {
        w += GlyphPixmap.width() + GlyphGap;
        h = std::max(h, GlyphPixmap.height() + 10);
    }
    return {w, h};
}

void TShapeButton::enterEvent(QEnterEvent* event) {
    Hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TShapeButton::leaveEvent(QEvent* event) {
    Hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TShapeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor face = isEnabled() ? Face : QColor(220, 220, 220);
    if (isEnabled() && Hot && !isDown())
        face = face.lighter(106);

    QPainterPath path;
    path.addRoundedRect(r, CornerRadius, CornerRadius);
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    if (isDown()) {
        shade.setColorAt(0, face.darker(115));
        shade.setColorAt(1, face.lighter(104));
    } else {
        shade.setColorAt(0, face.lighter(118));
        shade.setColorAt(0.5, face);
        shade.setColorAt(1, face.darker(112));
    }
    p.fillPath(path, shade);
    p.setPen(QPen(face.darker(isEnabled() ? 160 : 130), 1.2));
    p.drawPath(path);

    // Caption, then the glyph to its right; the pair is centred.
    QFontMetrics fm(font());
    int textWidth = fm.horizontalAdvance(QString(text()).remove(QLatin1Char('&')));
    int glyphWidth = GlyphPixmap.isNull() ? 0 : GlyphPixmap.width() / GlyphPixmap.devicePixelRatio();
    int total = textWidth + (glyphWidth ? GlyphGap + glyphWidth : 0);
    int x = (width() - total) / 2 + (isDown() ? 1 : 0);
    int yShift = isDown() ? 1 : 0;
    QRect textRect(x, yShift, textWidth, height());
    p.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : QColor(140, 140, 140));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    if (glyphWidth) {
        int gh = GlyphPixmap.height() / GlyphPixmap.devicePixelRatio();
        QPoint at(x + textWidth + GlyphGap, (height() - gh) / 2 + yShift);
        if (isEnabled())
            p.drawPixmap(at, GlyphPixmap);
        else {
            p.setOpacity(0.4);
            p.drawPixmap(at, GlyphPixmap);
            p.setOpacity(1.0);
        }
    }
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect().adjusted(4, 4, -5, -5), CornerRadius - 3, CornerRadius - 3);
    }
}

} // namespace crvnt
