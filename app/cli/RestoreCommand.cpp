#include "app/cli/RestoreCommand.h"

#include "app/cli/CommandLine.h"
#include "app/core/BlankZip.h"
#include "app/core/RepairBackup.h"
#include "data/CrvntExceptions.h"
#include "data/InstallPaths.h"
#include "platform/Clock.h"
#include "platform/DateTimeFormat.h"
#include "platform/Folders.h"
#include "platform/StdErrMessageService.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <ostream>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace crvnt {

namespace {

// Every table file of a folder held locked exclusively, as a program that has a table open would
// hold it; a file that some program has open refuses the restore.
class TFolderLock {
public:
    explicit TFolderLock(const std::string& folder) {
        for (const std::string& name : RepairBackupTableFiles(folder)) {
            const std::string path = folder + name;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw ECrvntException(
                    fmt::format("The file <{}> cannot be opened: {}.", path, std::strerror(errno)));
            Fds.push_back(fd);
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                throw ECrvntException(
                    fmt::format("The database in <{}> is in use (<{}> is open in a program). "
                                "Close every Corvanta program, then try again.",
                                folder, name));
        }
    }
    ~TFolderLock() {
        for (int fd : Fds)
            ::close(fd);
    }
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    std::vector<int> Fds;
};

// The members of a repair backup, each a plain table-file name; anything else refuses the archive.
std::vector<std::string> CheckedMembers(const TUnZip& zip, const std::string& archive) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (int i = 0; i < zip.Count(); ++i) {
        const std::string name = zip.MemberName(i);
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.front() == '.' ||
            !IsRepairBackupTableFile(name) || !seen.insert(upper).second)
            throw ECrvntException(fmt::format("The archive <{}> holds <{}>, which is not a table file of a "
                                              "repair backup: nothing restored.",
                                              archive, name));
        names.push_back(name);
    }
    return names;
}

// The new subfolder that takes the folder's current table files.
std::string AsideFolder(const std::string& folder) {
    const std::string base = folder + "Before Restore " + DateTimeToFileStamp(Now());
    std::string aside = base;
    for (int number = 2; FolderExists(aside) || FileExists(aside); ++number)
        aside = fmt::format("{} ({})", base, number);
    std::error_code ec;
    if (!ForceDirectories(aside, &ec))
        throw ECrvntException(fmt::format("The folder <{}> cannot be created: {}.", aside, ec.message()));
    return IncludeTrailingPathDelimiter(aside);
}

void MoveFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (!FileRename(from, to, &ec))
        throw ECrvntException(
            fmt::format("The file <{}> cannot be moved to <{}>: {}.", from, to, ec.message()));
}

// Moves the current files aside and extracts the members; on a failure, puts the folder back as it
// was and raises with what happened.
void ReplaceFiles(const TUnZip& zip, const std::vector<std::string>& members, const std::string& folder,
                  const std::string& aside) {
    const std::vector<std::string> current = RepairBackupTableFiles(folder);
    std::vector<std::string> moved;
    std::vector<std::string> extracted;
    try {
        for (const std::string& name : current) {
            MoveFile(folder + name, aside + name);
            moved.push_back(name);
        }
        for (size_t i = 0; i < members.size(); ++i) {
            extracted.push_back(members[i]);
            zip.ExtractToFile(static_cast<int>(i), folder + members[i]);
        }
    } catch (const std::exception& e) {
        for (const std::string& name : extracted)
            FileDelete(folder + name);
        std::string undo;
        for (const std::string& name : moved)
            if (!FileRename(aside + name, folder + name))
                undo = fmt::format(" The earlier files are in <{}>.", aside);
        throw ECrvntException(fmt::format("{} Nothing restored.{}", e.what(), undo));
    }
}

int Restore(const TRestoreOptions& options, const TDatabaseFolderLookup& databaseFolder, std::ostream& out,
            std::ostream& err) {
    const std::string database = RepairBackupDatabase(options.Archive);
    const std::string folder =
        IncludeTrailingPathDelimiter(options.Folder.empty() ? databaseFolder(database) : options.Folder);
    if (!FolderExists(folder))
        throw ECrvntException(fmt::format("The {} database folder <{}> does not exist.", database,
                                          ExcludeTrailingPathDelimiter(folder)));
    TUnZip zip;
    zip.Open(options.Archive);
    const std::vector<std::string> members = CheckedMembers(zip, options.Archive);
    TFolderLock lock(folder);

    TStdErrMessageService messages(options.Yes, err);
    if (!messages.Confirm(
            fmt::format("Restore the {} database in <{}> from <{}>?\r\n\r\nIts current table files "
                        "are moved into a new subfolder \"Before Restore ...\" first.",
                        database, ExcludeTrailingPathDelimiter(folder), options.Archive)))
        return ExitUsageError;

    const std::string aside = AsideFolder(folder);
    ReplaceFiles(zip, members, folder, aside);
    out << fmt::format(
        "The {} database in <{}> is restored from <{}> ({} files). Its earlier table files are "
        "in <{}>.\n",
        database, ExcludeTrailingPathDelimiter(folder), options.Archive, members.size(),
        ExcludeTrailingPathDelimiter(aside));
    return ExitNoErrors;
}

} // namespace

TDatabaseFolderLookup InstallationDatabaseFolder() {
    return [](const std::string& database) {
        InitSettingsPaths();
        InitDatabasePaths();
        return database == "Jobs" ? GetJobsDatabaseFolder() : GetLibraryDatabaseFolder();
    };
}

int RunRestoreCommand(const TRestoreOptions& options, const TDatabaseFolderLookup& databaseFolder,
                      std::ostream& out, std::ostream& err) {
    try {
        return Restore(options, databaseFolder, out, err);
    } catch (const std::exception& e) {
        err << TerminalText(e.what()) << '\n';
        return ExitOperationalError;
    }
}

TRestoreCommand::TRestoreCommand(CLI::App& parent) : Options(std::make_shared<TRestoreOptions>()) {
    Command = parent.add_subcommand("restore", "Put a database folder back from a repair backup archive.");
    Command->add_option("archive", Options->Archive, "The backup archive (\"Repair Backup ... .zip\")")
        ->required();
    Command->add_option("--folder", Options->Folder,
                        "The database folder to restore (default: the installation's folder of the "
                        "archive's database)");
    Command->add_flag("-y,--yes", Options->Yes, "Answer Yes to the confirmation");
}

bool TRestoreCommand::Chosen() const {
    return Command->parsed();
}

int TRestoreCommand::Run(std::ostream& out, std::ostream& err) const {
    return RunRestoreCommand(*Options, InstallationDatabaseFolder(), out, err);
}

} // namespace crvnt
