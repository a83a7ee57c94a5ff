#include "app/core/RepairBackup.h"

#include "app/core/BackupDeflate.h"

#include "checks/CheckContext.h"
#include "data/IniFile.h"
#include "platform/Folders.h"

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <memory>
#include <tuple>
#include <zip.h>

namespace crvnt {

namespace {

constexpr const char* SettingsFileName = "Crvnt.INI";
// What a zip adds to each member (local header, central directory entry, data descriptor, the name)
// and to the archive, rounded up generously: the free-space check must never be too low.
constexpr uintmax_t ZipMemberOverhead = 512;
constexpr uintmax_t ZipArchiveOverhead = 64 * 1024;
constexpr int BackupCompressionLevel = 1;

std::string LibzipReason(zip_t* archive) {
    return zip_error_strerror(zip_get_error(archive));
}

std::string LibzipReason(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string reason = zip_error_strerror(&error);
    zip_error_fini(&error);
    return reason;
}

// The order of an archive among its database's: time stamp, then the number of a taken name.
std::tuple<std::string, unsigned long> ArchiveOrder(const std::string& name, size_t prefixLength) {
    std::string rest = name.substr(prefixLength, name.size() - prefixLength - 4); // without ".zip"
    unsigned long number = 1;
    const size_t open = rest.find(" (");
    if (open != std::string::npos && rest.back() == ')') {
        number = std::strtoul(rest.c_str() + open + 2, nullptr, 10);
        rest.resize(open);
    }
    return {rest, number};
}

struct TZipDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

} // namespace

uintmax_t SystemFreeSpace(const std::string& path) {
    std::error_code ec;
    const std::filesystem::space_info space = std::filesystem::space(path, ec);
    if (ec)
        throw ERepairBackupRefused(
            fmt::format("The free space of <{}> cannot be found out: {}.", path, ec.message()));
    return space.available;
}

bool IsRepairBackupTableFile(const std::string& name) {
    return MatchesFileMask(name, "*.dat") || MatchesFileMask(name, "*.idx") || MatchesFileMask(name, "*.blb");
}

std::vector<std::string> RepairBackupTableFiles(const std::string& folder) {
    std::vector<std::string> names = ListFiles(folder, "*");
    std::erase_if(names, [](const std::string& name) { return !IsRepairBackupTableFile(name); });
    return names;
}

std::string RepairBackupFileName(const std::string& databaseName, const std::string& timeStamp) {
    return fmt::format("Repair Backup {} {}.zip", databaseName, timeStamp);
}

std::string RepairBackupsFolder(const std::string& settingsFolder) {
    return IncludeTrailingPathDelimiter(settingsFolder) + RepairBackupsFolderName;
}

uint32_t ReadKeepRepairBackups(const std::string& settingsFolder) {
    const std::string file = IncludeTrailingPathDelimiter(settingsFolder) + SettingsFileName;
    if (!FileExists(file))
        return DefaultKeepRepairBackups;
    return TIniFile::LoadFromFile(file).ReadCount(RepairBackupSettingsSection, KeepRepairBackupsKey,
                                                  DefaultKeepRepairBackups, file);
}

std::vector<std::string> TRepairBackups::BackUp(const std::vector<TBackupSource>& sources,
                                                const std::string& timeStamp) const {
    std::error_code ec;
    if (!FolderExists(Folder) && !ForceDirectories(Folder, &ec))
        throw ERepairBackupRefused(
            fmt::format("The folder <{}> for the repair backups cannot be created: {}.", Folder,
                        ec ? ec.message() : std::string("unknown reason")));
    CheckFreeSpace(sources);
    std::vector<std::string> archives;
    for (const TBackupSource& source : sources) {
        archives.push_back(Write(source, timeStamp));
        Prune(source.DatabaseName);
    }
    return archives;
}

void TRepairBackups::CheckFreeSpace(const std::vector<TBackupSource>& sources) const {
    uintmax_t needed = ZipArchiveOverhead * sources.size();
    for (const TBackupSource& source : sources)
        for (const std::string& name : RepairBackupTableFiles(source.Folder)) {
            std::error_code ec;
            const uintmax_t size =
                std::filesystem::file_size(IncludeTrailingPathDelimiter(source.Folder) + name, ec);
            needed += (ec ? 0 : size) + ZipMemberOverhead;
        }
    const uintmax_t available = FreeSpace(Folder);
    if (available < needed)
        throw ERepairBackupRefused(fmt::format(
            "Not enough free space for the backup before the repair: the archives need up to {} bytes in "
            "<{}>, but only {} bytes are free. Nothing has been changed. Free some space, or repair without "
            "a backup (on the command line check --no-backup; for good {}=0 in section [{}] of the settings "
            "file).",
            needed, Folder, available, KeepRepairBackupsKey, RepairBackupSettingsSection));
}

std::string TRepairBackups::Write(const TBackupSource& source, const std::string& timeStamp) const {
    const std::string folder = IncludeTrailingPathDelimiter(Folder);
    std::string path = folder + RepairBackupFileName(source.DatabaseName, timeStamp);
    for (int number = 2; FileExists(path); ++number)
        path = folder + fmt::format("Repair Backup {} {} ({}).zip", source.DatabaseName, timeStamp, number);

    int code = 0;
    std::unique_ptr<zip_t, TZipDiscarder> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive)
        throw ECrvntException(
            fmt::format("The backup archive <{}> cannot be created: {}.", path, LibzipReason(code)));
    const std::string dbFolder = IncludeTrailingPathDelimiter(source.Folder);
    for (const std::string& name : RepairBackupTableFiles(source.Folder)) {
        // Deflated on the worker pool at zlib's fastest level: a backup is read back only after a
        // disaster, while every repair run waits for it.
        zip_source_t* data = DeflatedFileSource(archive.get(), dbFolder + name, BackupCompressionLevel);
        if (data == nullptr)
            throw ECrvntException(fmt::format("The file <{}> cannot be added to the backup archive <{}>: {}.",
                                              dbFolder + name, path, LibzipReason(archive.get())));
        const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            throw ECrvntException(fmt::format("The file <{}> cannot be added to the backup archive <{}>: {}.",
                                              dbFolder + name, path, LibzipReason(archive.get())));
        }
    }
    zip_set_archive_comment(archive.get(), source.DatabaseName.c_str(),
                            static_cast<zip_uint16_t>(source.DatabaseName.size()));
    // The files are read here; libzip's temporary file is renamed to the archive's name only when
    // it is complete.
    if (zip_close(archive.get()) != 0)
        throw ECrvntException(
            fmt::format("The backup archive <{}> cannot be written: {}.", path, LibzipReason(archive.get())));
    archive.release();
    return path;
}

std::vector<std::string> TRepairBackups::List(const std::string& databaseName) const {
    const std::string prefix = fmt::format("Repair Backup {} ", databaseName);
    std::vector<std::string> names = ListFiles(Folder, prefix + "*.zip");
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return ArchiveOrder(a, prefix.size()) < ArchiveOrder(b, prefix.size());
    });
    return names;
}

void TRepairBackups::Prune(const std::string& databaseName) const {
    // A file that cannot be deleted stays and is tried again after the next run.
    const std::vector<std::string> names = List(databaseName);
    for (size_t i = 0; i + Keep < names.size(); ++i)
        FileDelete(IncludeTrailingPathDelimiter(Folder) + names[i]);
}

std::string RepairBackupDatabase(const std::string& archivePath) {
    int code = 0;
    std::unique_ptr<zip_t, TZipDiscarder> archive(
        zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive)
        throw ECrvntException(
            fmt::format("The archive <{}> cannot be opened: {}.", archivePath, LibzipReason(code)));
    int length = 0;
    const char* comment = zip_get_archive_comment(archive.get(), &length, ZIP_FL_ENC_RAW);
    const std::string database =
        comment == nullptr ? std::string() : std::string(comment, static_cast<size_t>(length));
    if (database != CheckDatabaseCaption(cdJobs) && database != CheckDatabaseCaption(cdLibrary))
        throw ECrvntException(
            fmt::format("The archive <{}> is not a repair backup of the Jobs or the Library "
                        "database.",
                        archivePath));
    return database;
}

} // namespace crvnt
