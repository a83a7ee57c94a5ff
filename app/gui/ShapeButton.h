#pragma once
// A rounded push button with a face colour of its own, the look of the window's Start/Stop, Save Log
// and Export Logs buttons. The face is filled with exactly that colour; a thin lighter band along the
// top edge, a darker one along the bottom and a darker rim shade it (a pressed button is a little
// darker, a button under the mouse gets a stronger rim). The caption is drawn with its accelerator
// underlined and an optional glyph (of any pixel ratio) sits to the right of the caption; the pair is
// centred, moved sideways by the few pixels that keep the middle of the face clear of it, where the
// face colour is looked for. A disabled button is drawn grey.

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace crvnt {

class TShapeButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TShapeButton(QWidget* parent = nullptr);

    // The face colour; the shading is derived from it.
    void SetFaceColor(const QColor& color);
    QColor FaceColor() const { return Face; }
    // The glyph right of the caption (a null pixmap clears it).
    void SetGlyph(const QPixmap& glyph);
    const QPixmap& Glyph() const { return GlyphPixmap; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The sideways shift (at most a few pixels) that keeps the pixels at the button's middle clear of
    // the caption (drawn from textLeft) and the glyph, so that the face colour shows there.
    int MiddleClearShift(int textLeft, int textWidth, const QRect& glyph) const;

    QColor Face{240, 240, 240};
    QPixmap GlyphPixmap;
    bool Hot = false;
};

} // namespace crvnt
