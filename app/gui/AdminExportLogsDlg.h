#pragma once
// "Choose Logs to Export": a sorted check list of the automatic logs; OK is enabled exactly when at
// least one entry is checked.

#include "app/gui/vrlSizeableOKDlg.h"

#include <string>
#include <vector>

class QListWidget;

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

} // namespace crvnt
