#pragma once
// The repair backups: before a repair run changes anything, the table files of each chosen database
// folder (every "*.dat", "*.idx" and "*.blb", in any letter case; not the lock file, nor the
// optimize backups) are copied into one zip archive per database in the "Repair Backups" folder
// beside "Repair Logs". An archive is named like the automatic logs, by the run's start time:
//
//   "Repair Backup <database> yyyymmdd hhmmss.zip"      e.g. "Repair Backup Jobs 20260101 100000.zip"
//   "Repair Backup <database> yyyymmdd hhmmss (n).zip"  n = 2, 3 ... when that name is taken
//
// Members are the files' own names, stored flat and deflated at zlib's fastest level; the archive
// comment is the database name, so that a restore knows the archive's database without trusting the
// file name. libzip writes the archive under a temporary name and renames it only when complete: a
// full disk never leaves a half archive under a backup's name.
//
// Only the newest archives of each database are kept, up to [CheckAndRepair] KeepRepairBackups of the
// settings file (default 3; 0 turns the backups off). Other files in the folder are never touched.
//
// Before the first archive is written, the free space of the folder's file system must hold all
// archives of the run at their largest (the files stored uncompressed plus the zip records); when it
// cannot, the run is refused with ERepairBackupRefused before anything was written.

#include "app/core/RepairLogs.h"
#include "data/CrvntExceptions.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace crvnt {

inline constexpr const char* RepairBackupSettingsSection = "CheckAndRepair";
inline constexpr const char* KeepRepairBackupsKey = "KeepRepairBackups";
inline constexpr uint32_t DefaultKeepRepairBackups = 3;

// A repair run refused because its backup cannot be made.
class ERepairBackupRefused : public ECrvntException {
public:
    using ECrvntException::ECrvntException;
};

// Bytes available to an unprivileged user on the file system that holds path (an existing folder).
using TFreeSpaceQuery = std::function<uintmax_t(const std::string& path)>;
uintmax_t SystemFreeSpace(const std::string& path);

// One database folder to back up.
struct TBackupSource {
    std::string DatabaseName; // "Jobs" or "Library"
    std::string Folder;       // the database folder
};

// True for the name of a table file ("*.dat", "*.idx", "*.blb", any letter case).
bool IsRepairBackupTableFile(const std::string& name);
// The table files of a database folder (names only, sorted without regard to case).
std::vector<std::string> RepairBackupTableFiles(const std::string& folder);
// The archive name of a database for a time stamp "yyyymmdd hhmmss" (without a number).
std::string RepairBackupFileName(const std::string& databaseName, const std::string& timeStamp);
// The "Repair Backups" folder for a settings folder (no trailing delimiter).
std::string RepairBackupsFolder(const std::string& settingsFolder);
// KeepRepairBackups from the settings file in settingsFolder (the default when the file or the key is
// missing); a value that is not a whole number raises ECrvntException naming it.
uint32_t ReadKeepRepairBackups(const std::string& settingsFolder);

class TRepairBackups {
public:
    std::string Folder; // the "Repair Backups" folder
    uint32_t Keep = DefaultKeepRepairBackups;
    TFreeSpaceQuery FreeSpace = SystemFreeSpace;

    bool Enabled() const { return Keep > 0 && !Folder.empty(); }

    // Backs every source up (see above) and prunes each database's archives to the newest Keep.
    // Returns the archives' full names, in the order of sources. Raises ERepairBackupRefused when the
    // folder cannot be created or the free space is too small (nothing written then), and
    // ECrvntException naming the file when an archive cannot be written (that archive is not left
    // behind).
    std::vector<std::string> BackUp(const std::vector<TBackupSource>& sources,
                                    const std::string& timeStamp) const;

    // The archives of a database in the folder, oldest first.
    std::vector<std::string> List(const std::string& databaseName) const;

private:
    void CheckFreeSpace(const std::vector<TBackupSource>& sources) const;
    std::string Write(const TBackupSource& source, const std::string& timeStamp) const;
    void Prune(const std::string& databaseName) const;
};

// The database name an archive was made for (its comment); raises ECrvntException naming the archive
// when it is no repair backup.
std::string RepairBackupDatabase(const std::string& archive);

} // namespace crvnt
