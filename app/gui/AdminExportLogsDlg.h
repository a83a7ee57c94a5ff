#pragma once
// "Choose Logs to Export": a sorted check list of the automatic logs; OK is enabled exactly when at
// least one entry is checked.

#include "app/gui/vrlSizeableOKDlg.h"

#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QWidget;

namespace crvnt {

class TAdminExportLogsDlg : public TvrlSizeableOKDlg {
    Q_OBJECT
public:
    explicit TAdminExportLogsDlg(QWidget* parent = nullptr);

    // Fills the list with the names (sorted by name, nothing checked).
    void SetLogNames(const std::vector<std::string>& names);
    // The checked names, in list order.
    std::vector<std::string> CheckedNames() const;

    QListWidget* ListBox;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ListBoxClick();
};

// "Choose Folder": where the checked logs go. It opens in the folder the logs were exported to last
// time (remembered for the session), at first in the home folder.
class TExportFolderChooser {
public:
    // The chosen folder, or nothing when cancelled.
    std::optional<std::string> Choose(QWidget* parent);
    // The folder the chooser opens in.
    std::string StartFolder() const;

    std::string LastFolder;
};

} // namespace crvnt
