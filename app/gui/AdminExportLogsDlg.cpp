#include "app/gui/AdminExportLogsDlg.h"

#include "app/gui/vrlShellBrowse.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace crvnt {

namespace {
constexpr int ItemSpacing = 2;
} // namespace

TAdminExportLogsDlg::TAdminExportLogsDlg(QWidget* parent) : TvrlSizeableOKDlg(parent) {
    setObjectName(QStringLiteral("AdminExportLogsDlg"));
    setWindowTitle(QStringLiteral("Choose Logs to Export"));
    // The dialog's own margins frame the list; the items keep a little space around them, so that no
    // tick box touches its neighbour or the list's edge.
    auto* layout = new QVBoxLayout(ClientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    ListBox = new QListWidget(ClientArea());
    ListBox->setObjectName(QStringLiteral("ListBox"));
    ListBox->setSortingEnabled(true);
    ListBox->setSpacing(ItemSpacing);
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

// ---------------------------------------------------------------------------------------------------

std::string TExportFolderChooser::StartFolder() const {
    if (!LastFolder.empty() && QFileInfo(QString::fromStdString(LastFolder)).isDir())
        return LastFolder;
    return QDir::homePath().toStdString();
}

std::optional<std::string> TExportFolderChooser::Choose(QWidget* parent) {
    TvrlShellBrowser browser;
    browser.WindowTitle = "Choose Folder";
    browser.Title = "Choose where you want the log files exported to:";
    browser.Options = {FileSystemDirsOnly, NewDialogStyle};
    browser.Centred = true;
    browser.StartDirectory = StartFolder();
    if (!browser.Execute(parent))
        return std::nullopt;
    LastFolder = browser.FolderPath;
    return browser.FolderPath;
}

} // namespace crvnt
