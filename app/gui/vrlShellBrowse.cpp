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
#include <QVBoxLayout>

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

// The folder dialog's mode, start folder and the wrapper's events.
void ConfigureFolderDialog(TvrlFolderDialog& dialog, const TvrlShellBrowser& browser) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (browser.Options.count(BrowseFiles)) {
        dialog.setFileMode(QFileDialog::AnyFile);
    } else {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, browser.Options.count(FileSystemDirsOnly) > 0);
    }
    std::string domainFolder = TvrlShellBrowser::DomainFolder(browser.Domain);
    const bool startThere =
        !browser.StartDirectory.empty() && QFileInfo(QString::fromStdString(browser.StartDirectory)).isDir();
    // The dialog opens in the start folder: choosing at once chooses it.
    dialog.setDirectory(QString::fromStdString(startThere ? browser.StartDirectory : domainFolder));
    if (browser.Options.count(DontGoBelowDomain)) {
        QString root = QString::fromStdString(domainFolder);
        QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog,
                         [&dialog, root](const QString& dir) {
                             if (!QDir::cleanPath(dir).startsWith(QDir::cleanPath(root)))
                                 dialog.setDirectory(root);
                         });
    }
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog,
                     [&dialog](const QString& path) { dialog.SelectionChanged(path); });
}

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

    // The window: the prompt on its own line(s) above the folder view, laid out with the style's
    // standard margins and spacing; the folder view is the toolkit's folder dialog, embedded.
    QDialog window(parent);
    window.setObjectName(QStringLiteral("vrlShellBrowser"));
    window.setWindowTitle(WindowTitle.empty() ? QStringLiteral("Browse for Folder")
                                              : QString::fromStdString(WindowTitle));
    auto* layout = new QVBoxLayout(&window);
    if (!Title.empty()) {
        auto* prompt = new QLabel(QString::fromStdString(Title), &window);
        prompt->setObjectName(QStringLiteral("Prompt"));
        prompt->setTextFormat(Qt::PlainText);
        prompt->setWordWrap(true);
        layout->addWidget(prompt);
    }
    auto* dialog = new TvrlFolderDialog(&window, *this);
    dialog->setObjectName(QStringLiteral("FolderDialog"));
    dialog->setWindowFlags(Qt::Widget);
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setSizeGripEnabled(false);
    if (dialog->layout())
        dialog->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(dialog, 1);
    QObject::connect(dialog, &QDialog::finished, &window, &QDialog::done);
    ConfigureFolderDialog(*dialog, *this);
    if (Options.count(IncludeStatusText)) {
        dialog->Status = new QLabel(&window);
        dialog->Status->setObjectName(QStringLiteral("StatusText"));
        dialog->Status->setTextFormat(Qt::PlainText);
        layout->addWidget(dialog->Status);
    }
    if (OKInitiallyDisabled)
        dialog->SetOKEnabled(false);
    window.resize(window.sizeHint().expandedTo(QSize(560, 400)));
    if (Centred) {
        if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
            QRect area = screen->geometry();
            window.move((area.width() - window.width()) / 2 + area.left(),
                        (area.height() - window.height()) / 2 + area.top());
        }
    }
    if (window.exec() != QDialog::Accepted)
        return false;
    QStringList chosen = dialog->selectedFiles();
    if (chosen.isEmpty())
        return false;
    FolderPath = chosen.first().toStdString();
    return !FolderPath.empty();
}

} // namespace crvnt
