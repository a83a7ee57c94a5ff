#pragma once
// `crvnt_dbrepair5 restore ARCHIVE [--folder DIR] [--yes]`: puts a database folder back as a repair
// backup (app/core/RepairBackup.h) holds it.
//
// The archive names its database (Jobs or Library); the folder is that database's folder of the
// installation unless --folder names another. The restore
//   1. refuses an archive whose members are not plain table-file names (nothing outside the folder
//      can ever be written);
//   2. refuses while any table file of the folder is open in a program (the databases are locked),
//      and holds every table file locked itself until it is done;
//   3. asks to confirm (--yes answers, as with `check`);
//   4. moves the folder's current table files into a new subfolder "Before Restore yyyymmdd hhmmss"
//      of the database folder (never deleting them), then extracts every member;
//   5. when an extraction fails, removes what it extracted and moves the earlier files back.
//
// Exit code: 0 restored; 8 the archive, the folder or the files could not be used (the message
// names which); 16 usage error or the restore not confirmed.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace CLI {
class App;
}

namespace crvnt {

struct TRestoreOptions {
    std::string Archive;
    std::string Folder; // empty: the installation's folder of the archive's database
    bool Yes = false;
};

// The installation's folder of a database ("Jobs" or "Library"); tests put their own in place.
using TDatabaseFolderLookup = std::function<std::string(const std::string& database)>;
TDatabaseFolderLookup InstallationDatabaseFolder();

// Runs the restore; returns the exit code.
int RunRestoreCommand(const TRestoreOptions& options, const TDatabaseFolderLookup& databaseFolder,
                      std::ostream& out, std::ostream& err);

class TRestoreCommand {
public:
    explicit TRestoreCommand(CLI::App& parent);
    bool Chosen() const;
    int Run(std::ostream& out, std::ostream& err) const;

private:
    CLI::App* Command = nullptr;
    std::shared_ptr<TRestoreOptions> Options;
};

} // namespace crvnt
