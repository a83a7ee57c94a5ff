#pragma once
// TvrlShellBrowser: the in-house folder-browse wrapper. Its properties are those of the designed
// browse-for-folder wrapper; here they drive the toolkit's folder dialog:
//   WindowTitle        the dialog's title (when not empty)
//   Title              the prompt, on a line of its own (wrapped when long) above the folder view
//   Domain             the folder the dialog starts from when no StartDirectory is given (the
//                      desktop, documents, the file-system root for sdDrives, else the home folder)
//   Options            FileSystemDirsOnly: folders only; BrowseFiles: files are shown too; EditBox:
//                      a typed name that is not a folder calls OnInvalidEntry and keeps the dialog
//                      open; DontGoBelowDomain: navigation stays inside the domain folder;
//                      IncludeStatusText: the selected path is shown below the prompt; the others
//                      (computers, printers, new dialog style, file-system ancestors) have no
//                      counterpart and are accepted as they are
//   StartDirectory     pre-selected folder: the dialog opens in it, and OK at once chooses it
//                      (ignored when it is no folder)
//   OKInitiallyDisabled, Centred (centred on the screen when shown)
//   FolderPath, ImageIndex   the results (ImageIndex is -1: the toolkit has no shell image list)
//   OnSelectionChanged(Sender, NewFolder, Accept)   on every selection change; OK is enabled
//                      exactly when Accept
//   OnInvalidEntry(Sender, Folder)

#include <QObject>
#include <functional>
#include <set>
#include <string>

class QWidget;

namespace crvnt {

enum TShellDomain {
    sdDesktop,
    sdPrograms,
    sdControlPanel,
    sdPrinters,
    sdMyDocuments,
    sdFavorites,
    sdStartup,
    sdRecent,
    sdSendTo,
    sdRecycleBin,
    sdStartMenu,
    sdDrives,
    sdNetwork,
    sdNetHood,
    sdFonts
};

enum TBrowseOptions {
    FileSystemDirsOnly,
    DontGoBelowDomain,
    IncludeStatusText,
    ReturnFSAncestors,
    BrowseComputers,
    BrowsePrinters,
    BrowseFiles,
    EditBox,
    NewDialogStyle
};
using TBrowseOptionSet = std::set<TBrowseOptions>;

class TvrlShellBrowser : public QObject {
    Q_OBJECT
public:
    explicit TvrlShellBrowser(QObject* owner = nullptr);

    std::string WindowTitle;
    std::string Title;
    TShellDomain Domain = sdDesktop;
    TBrowseOptionSet Options{FileSystemDirsOnly};
    std::string StartDirectory;
    bool OKInitiallyDisabled = false;
    bool Centred = true;

    // Results.
    std::string FolderPath;
    int ImageIndex = -1;

    std::function<void(TvrlShellBrowser& sender, std::string& newFolder, bool& accept)> OnSelectionChanged;
    std::function<void(TvrlShellBrowser& sender, const std::string& folder)> OnInvalidEntry;

    // Shows the dialog modally (parent: the application's active window). True when a folder was
    // chosen; then FolderPath holds it. Cancelled: FolderPath is empty and the result false.
    bool Execute(QWidget* parent = nullptr);

    // The folder a domain stands for on this system.
    static std::string DomainFolder(TShellDomain domain);
};

} // namespace crvnt
