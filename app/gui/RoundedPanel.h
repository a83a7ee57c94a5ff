#pragma once
// A panel drawn as a rounded, filled box (the option groups of the window's top panel).

#include <QColor>
#include <QWidget>

namespace crvnt {

class TRoundedPanel : public QWidget {
    Q_OBJECT
public:
    explicit TRoundedPanel(QWidget* parent = nullptr, QColor fill = QColor(240, 240, 240));
    QColor FillColor() const { return Fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor Fill;
};

} // namespace crvnt
