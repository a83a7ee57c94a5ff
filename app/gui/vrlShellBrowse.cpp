#include "app/gui/vrlShellBrowse.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>

namespace crvnt {

namespace {

// The folder dialog with the wrapper's events: every selection change asks OnSelectionChanged, and
// accepting a typed name that is not a folder reports it instead of closing.
class TvrlFolderDialog : public QFileDialog {
public:
    TvrlFolderDialog(QWidget* parent, TvrlShellBrowser& browser) : QFileDialog(parent), Browser(browser) {}

    QLabel* Status = nullptr;

    void SelectionChanged(const QString& path) {
        std::string folder = path.toStdString();
        bool accept = true;
        if (Browser.OnSelectionChanged)
            Browser.OnSelectionChanged(Browser, folder, accept);
        if (Status)
            Status->setText(QString::fromStdString(folder));
        SetOKEnabled(accept);
    }

    void SetOKEnabled(bool enabled) {
        if (auto* box = findChild<QDialogButtonBox*>())
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    button->setEnabled(enabled);
    }

    void accept() override {
        QStringList chosen = selectedFiles();
        QString path = chosen.isEmpty() ? directory().absolutePath() : chosen.first();
        if (Browser.Options.count(EditBox) && !QFileInfo(path).isDir() &&
            !Browser.Options.count(BrowseFiles)) {
            if (Browser.OnInvalidEntry)
                Browser.OnInvalidEntry(Browser, path.toStdString());
            return; // the dialog stays open
        }
        QFileDialog::accept();
    }

private:
    TvrlShellBrowser& Browser;
};

} // namespace

TvrlShellBrowser::TvrlShellBrowser(QObject* owner) : QObject(owner) {}

std::string TvrlShellBrowser::DomainFolder(TShellDomain domain) {
    QString folder;
    switch (domain) {
    case sdDesktop:
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    case sdMyDocuments:
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case sdPrograms:
    case sdStartMenu:
    case sdStartup:
        folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        break;
    case sdFonts:
        folder = QStandardPaths::writableLocation(QStandardPaths::FontsLocation);
        break;
    case sdDrives:
        folder = QDir::rootPath();
        break;
    default:
        folder = QDir::homePath();
        break;
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder.toStdString();
}

bool TvrlShellBrowser::Execute(QWidget* parent) {
    FolderPath.clear();
    ImageIndex = -1;
    if (!parent)
        parent = QApplication::activeWindow();

    TvrlFolderDialog dialog(parent, *this);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (Options.count(BrowseFiles)) {
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, Options.count(FileSystemDirsOnly) > 0);
    }
    if (!WindowTitle.empty())
        dialog.setWindowTitle(QString::fromStdString(WindowTitle));
    if (!Title.empty())
        dialog.setLabelText(QFileDialog::LookIn, QString::fromStdString(Title));
    std::string domainFolder = DomainFolder(Domain);
    dialog.setDirectory(QString::fromStdString(StartDirectory.empty() ? domainFolder : StartDirectory));
    if (!StartDirectory.empty())
        dialog.selectFile(QString::fromStdString(StartDirectory));
    if (Options.count(DontGoBelowDomain)) {
        QString root = QString::fromStdString(domainFolder);
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                         [&dialog, root](const QString& dir) {
                             if (!QDir::cleanPath(dir).startsWith(QDir::cleanPath(root)))
                                 dialog.setDirectory(root);
                         });
    }
    if (Options.count(IncludeStatusText)) {
        dialog.Status = new QLabel(&dialog);
        if (dialog.layout())
            dialog.layout()->addWidget(dialog.Status);
    }
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog,
                     [&dialog](const QString& path) { dialog.SelectionChanged(path); });
    if (OKInitiallyDisabled)
        dialog.SetOKEnabled(false);
    if (Centred) {
        dialog.adjustSize();
        if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
            QRect area = screen->geometry();
            dialog.move((area.width() - dialog.width()) / 2 + area.left(),
                        (area.height() - dialog.height()) / 2 + area.top());
        }
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    FolderPath = chosen.first().toStdString();
    return !FolderPath.empty();
}

} // namespace crvnt
