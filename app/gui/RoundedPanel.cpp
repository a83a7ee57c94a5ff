#include "app/gui/RoundedPanel.h"

#include <QPainter>
#include <QPainterPath>

namespace crvnt {

TRoundedPanel::TRoundedPanel(QWidget* parent, QColor fill) : QWidget(parent), Fill(fill) {}

void TRoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, Fill);
    p.setPen(QPen(Fill.darker(125), 1));
    p.drawPath(path);
}

} // namespace crvnt
