#include "app/gui/AdminExportLogsDlg.h"

#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace crvnt {

TAdminExportLogsDlg::TAdminExportLogsDlg(QWidget* parent) : TvrlSizeableOKDlg(parent) {
    setObjectName(QStringLiteral("AdminExportLogsDlg"));
    setWindowTitle(QStringLiteral("Choose Logs to Export"));
    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(8, 8, 8, 0);
    ListBox = new QListWidget(ClientArea());
    ListBox->setObjectName(QStringLiteral("ListBox"));
    ListBox->setSortingEnabled(true);
    layout->addWidget(ListBox);
    resize(420, 360);
    connect(ListBox, &QListWidget::itemChanged, this, [this] { ListBoxClick(); });
    connect(ListBox, &QListWidget::itemClicked, this, [this] { ListBoxClick(); });
    ApplyFontSubstitution();
}

void TAdminExportLogsDlg::SetLogNames(const std::vector<std::string>& names) {
    ListBox->clear();
    for (const std::string& name : names) {
        auto* item = new QListWidgetItem(QString::fromStdString(name), ListBox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    ListBox->sortItems();
}

std::vector<std::string> TAdminExportLogsDlg::CheckedNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < ListBox->count(); ++i)
        if (ListBox->item(i)->checkState() == Qt::Checked)
            names.push_back(ListBox->item(i)->text().toStdString());
    return names;
}

void TAdminExportLogsDlg::showEvent(QShowEvent* event) {
    HelpContext = 40500;
    OKBtn()->setEnabled(false);
    TvrlSizeableOKDlg::showEvent(event);
}

void TAdminExportLogsDlg::ListBoxClick() {
    OKBtn()->setEnabled(!CheckedNames().empty());
}

} // namespace crvnt
