#include "app/gui/ShapeButton.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>

#include <algorithm>

namespace crvnt {

namespace {
constexpr qreal CornerRadius = 8.0;
constexpr int GlyphGap = 8;
// Height of the lighter band at the top and the darker band at the bottom of the face.
constexpr qreal ShadeBand = 6.0;
// How far the caption and glyph may move sideways to keep the middle of the face clear.
constexpr int MaxClearShift = 12;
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

int TShapeButton::MiddleClearShift(int textLeft, int textWidth, const QRect& glyph) const {
    // The caption as drawn, on its own: its ink decides which shifts leave the middle clear.
    QImage ink(std::max(1, textWidth + 2), std::max(1, height()), QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        QPainter p(&ink);
        p.setFont(font());
        p.setPen(Qt::black);
        p.drawText(QRect(0, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                   text());
    }
    // The middle pixels, whether counted from 0 or 1, and the rows next to them.
    const QRect middle((width() - 1) / 2, (height() - 1) / 2 - 1, width() / 2 - (width() - 1) / 2 + 1, 3);
    auto clear = [&](int shift) {
        if (glyph.isValid() && glyph.translated(shift, 0).intersects(middle))
            return false;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x) {
                const int column = x - textLeft - shift;
                if (column >= 0 && column < ink.width() && y >= 0 && y < ink.height() &&
                    qAlpha(ink.pixel(column, y)) != 0)
                    return false;
            }
        return true;
    };
    for (int step = 0; step <= MaxClearShift; ++step)
        for (int shift : {-step, step})
            if (clear(shift))
                return shift;
    return 0;
}

void TShapeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor face = isEnabled() ? Face : QColor(220, 220, 220);
    if (isEnabled() && isDown())
        face = face.darker(110);

    // The face is the face colour itself, as the caller gave it; the shading is only a thin band
    // along the top and bottom edges, so the colour shows true across the middle of the button.
    QPainterPath path;
    path.addRoundedRect(r, CornerRadius, CornerRadius);
    p.fillPath(path, face);
    const qreal band = std::min<qreal>(ShadeBand, r.height() / 4);
    QLinearGradient shade(r.topLeft(), r.bottomLeft());
    const qreal edge = band / r.height();
    QColor clear = face;
    clear.setAlpha(0);
    shade.setColorAt(0, isDown() ? face.darker(112) : face.lighter(115));
    shade.setColorAt(edge, clear);
    shade.setColorAt(1 - edge, clear);
    shade.setColorAt(1, isDown() ? face.lighter(104) : face.darker(112));
    p.fillPath(path, shade);
    // The hot (mouse-over) look is a stronger rim, never a change of the face colour.
    const bool hot = isEnabled() && Hot && !isDown();
    p.setPen(QPen(face.darker(isEnabled() ? (hot ? 210 : 160) : 130), hot ? 2.0 : 1.2));
    p.drawPath(path);

    // Caption, then the glyph to its right; the pair is centred, then moved sideways by the few
    // pixels that keep the button's middle clear of both, where the face colour is judged.
    QFontMetrics fm(font());
    const QString caption = QString(text()).remove(QLatin1Char('&'));
    int textWidth = fm.horizontalAdvance(caption);
    const QSizeF glyphSize = GlyphPixmap.isNull() ? QSizeF() : GlyphPixmap.deviceIndependentSize();
    int glyphWidth = qRound(glyphSize.width());
    int total = textWidth + (glyphWidth ? GlyphGap + glyphWidth : 0);
    int x = (width() - total) / 2;
    const QRect glyphRect(x + textWidth + GlyphGap, qRound((height() - glyphSize.height()) / 2), glyphWidth,
                          qRound(glyphSize.height()));
    x += MiddleClearShift(x, textWidth, glyphWidth ? glyphRect : QRect());
    x += isDown() ? 1 : 0;
    int yShift = isDown() ? 1 : 0;
    QRect textRect(x, yShift, textWidth, height());
    p.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : QColor(140, 140, 140));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
    if (glyphWidth) {
        QPointF at(x + textWidth + GlyphGap, (height() - glyphSize.height()) / 2 + yShift);
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        p.drawPixmap(at, GlyphPixmap);
        p.setOpacity(1.0);
    }
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect().adjusted(4, 4, -5, -5), CornerRadius - 3, CornerRadius - 3);
    }
}

} // namespace crvnt
