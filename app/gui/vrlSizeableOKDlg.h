#pragma once
// The in-house resizable OK/Cancel dialog: a bottom panel with an "OK" button that is the default and
// closes the dialog with OK and a "Cancel" button that cancels, a size grip in the corner, and the
// style's standard margins and spacing around the client area and the buttons. Like every form of the
// in-house base, when the font "Segoe UI" is not installed, each control whose own font is "Tahoma" is
// switched to "Arial" when the dialog is created.

#include <QDialog>

class QPushButton;
class QWidget;

namespace crvnt {

class TvrlSizeableOKDlg : public QDialog {
    Q_OBJECT
public:
    explicit TvrlSizeableOKDlg(QWidget* parent = nullptr);

    QPushButton* OKBtn() const { return FOKBtn; }
    QPushButton* CancelBtn() const { return FCancelBtn; }
    // The area above the bottom panel, for the dialog's own controls.
    QWidget* ClientArea() const { return FClientArea; }

    // Help context number (recorded only: the tool has no help file).
    int HelpContext = 0;

protected:
    // The base's font rule, applied to every child control.
    void ApplyFontSubstitution();

private:
    QWidget* FClientArea;
    QPushButton* FOKBtn;
    QPushButton* FCancelBtn;
};

} // namespace crvnt
