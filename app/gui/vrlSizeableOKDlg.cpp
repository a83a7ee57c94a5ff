#include "app/gui/vrlSizeableOKDlg.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSizeGrip>
#include <QVBoxLayout>

namespace crvnt {

TvrlSizeableOKDlg::TvrlSizeableOKDlg(QWidget* parent) : QDialog(parent) {
    // The style's standard margins keep the client area and the buttons off the dialog's edges, and its
    // standard spacing parts them; the size grip sits in the corner, clear of the buttons.
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    FClientArea = new QWidget(this);
    FClientArea->setObjectName(QStringLiteral("ClientArea"));
    layout->addWidget(FClientArea, 1);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(QStringLiteral("pnBottom"));
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 0, QSizeGrip(nullptr).sizeHint().width(), 0);
    row->addStretch(1);
    FOKBtn = new QPushButton(QStringLiteral("OK"), bottom);
    FOKBtn->setObjectName(QStringLiteral("OKBtn"));
    FOKBtn->setDefault(true);
    FOKBtn->setAutoDefault(true);
    FCancelBtn = new QPushButton(QStringLiteral("Cancel"), bottom);
    FCancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    FCancelBtn->setAutoDefault(false);
    row->addWidget(FOKBtn);
    row->addWidget(FCancelBtn);
    layout->addWidget(bottom);

    connect(FOKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(FCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TvrlSizeableOKDlg::ApplyFontSubstitution() {
    if (QFontDatabase::families().contains(QStringLiteral("Segoe UI")))
        return;
    for (QWidget* child : findChildren<QWidget*>()) {
        if (child->testAttribute(Qt::WA_SetFont) && child->font().family() == QStringLiteral("Tahoma")) {
            QFont font = child->font();
            font.setFamily(QStringLiteral("Arial"));
            child->setFont(font);
        }
    }
}

} // namespace crvnt
