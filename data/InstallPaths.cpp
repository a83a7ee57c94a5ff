// Locating the settings and the databases. See InstallPaths.h for the folder layout; the rules of
// the three installation kinds are in InitDatabasePaths below.

#include "data/InstallPaths.h"

#include "data/CrvntExceptions.h"
#include "data/IniFile.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"

#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <optional>

namespace crvnt {

namespace {

const char* const LocationFileName = "Crvnt.INI";
const char* const LocationSection = "Settings";
const char* const InstallFileName = "crvnt_install.ini";
const char* const InstallSection = "InstallSettings";
// Where a folder came from when it was named directly rather than configured.
const char* const CommandLineOrigin = "Command line";

const char* KindFolderName(TInstallationKind kind) {
    switch (kind) {
    case ikNetworkClient:
        return "Corvanta NCL";
    case ikDatabaseServer:
        return "Corvanta NSV";
    case ikSingleUser:
        break;
    }
    return "Corvanta SGL";
}

// Messages are engine texts (Windows-1252); paths are native UTF-8.
std::string PathText(const std::string& path) {
    return Utf8ToWin1252(path);
}

// A folder named in a configuration file. A relative one is taken from the folder of the file that
// names it, not from the working folder (which is wherever the tool happens to be started): an
// installation whose settings name its folders relative to themselves can be copied or moved as a
// whole, and the copy then works on its own databases. ".." steps are taken on the names, as a
// shell's cd does. An absolute or empty value is used as it is.
std::string FolderNamedIn(const std::string& fileFolder, const std::string& value) {
    if (value.empty() || std::filesystem::path(value).is_absolute())
        return value;
    return (std::filesystem::path(fileFolder) / value).lexically_normal().string();
}

} // namespace

TInstallRoots TInstallRoots::FromSystem() {
    return {GetUserAppDataFolder(), GetCommonAppDataFolder()};
}

TInstallPaths::TInstallPaths(TInstallationKind kind, TInstallRoots roots)
    : FKind(kind), FRoots(std::move(roots)) {}

std::string TInstallPaths::GetInstallationFolderName() const {
    return fmt::format("{}{}{}{}", "Corvanta", PathDelim, KindFolderName(FKind), PathDelim);
}

// A system folder the system cannot name is the empty string, and the path then simply begins
// with the delimiter.
std::string TInstallPaths::GetUserInstallFolder() const {
    return ExcludeTrailingPathDelimiter(FRoots.UserAppData) + PathDelim + GetInstallationFolderName();
}

std::string TInstallPaths::GetCommonInstallFolder() const {
    return ExcludeTrailingPathDelimiter(FRoots.CommonAppData) + PathDelim + GetInstallationFolderName();
}

std::string TInstallPaths::GetSettingsFolder() const {
    return GetUserInstallFolder() + "Settings" + PathDelim;
}

std::string TInstallPaths::GetDBZipsFolder() const {
    return GetCommonInstallFolder() + "dbzips" + PathDelim;
}

std::string TInstallPaths::GetSharedLibraryFolder() const {
    return GetCommonInstallFolder() + "lib" + PathDelim;
}

std::string TInstallPaths::GetInstallFileName() const {
    return GetSharedLibraryFolder() + InstallFileName;
}

std::string TInstallPaths::GetInstallDatabaseDirectory() const {
    std::string fileName = GetInstallFileName();
    if (!FileExists(fileName)) {
        return {};
    }
    return TIniFile::LoadFromFile(fileName).ReadString(InstallSection, "DatabaseDirectory", "");
}

void TInstallPaths::InitSettingsPaths() {
    FSettingsFolder = GetSettingsFolder();
    FSettingsFileName = FSettingsFolder + "CrvntSettings.INI";
    FOptionsFileName = FSettingsFolder + "CrvntOptions.INI";
    FFiltersFileName = FSettingsFolder + "CrvntFilters.INI";
    FReportsFolder = FSettingsFolder + "Reports";
}

std::pair<std::string, std::string> TInstallPaths::ConfiguredDatabaseFolders() const {
    const std::string locationFile = GetSettingsFolder() + LocationFileName;
    std::string jobs;
    std::string library;

    switch (FKind) {
    case ikSingleUser: {
        jobs = GetUserInstallFolder() + "Jobs" + PathDelim;
        library = GetUserInstallFolder() + "Library" + PathDelim;
        if (FileExists(locationFile)) {
            TIniFile ini = TIniFile::LoadFromFile(locationFile);
            if (std::optional<std::string> value = ini.FindString(LocationSection, "JobsDB"))
                jobs = FolderNamedIn(GetSettingsFolder(), *value);
            if (std::optional<std::string> value = ini.FindString(LocationSection, "LibDB"))
                library = FolderNamedIn(GetSettingsFolder(), *value);
        }
        break;
    }
    case ikNetworkClient: {
        std::string root = ExcludeTrailingPathDelimiter(GetUserInstallFolder());
        bool rootConfigured = false;
        bool jobsLocal = false;
        bool libraryLocal = false;
        if (FileExists(locationFile)) {
            TIniFile ini = TIniFile::LoadFromFile(locationFile);
            // Presence counts, not the value: "NetworkRoot=" configures the root "".
            if (std::optional<std::string> value = ini.FindString(LocationSection, "NetworkRoot")) {
                root = ExcludeTrailingPathDelimiter(FolderNamedIn(GetSettingsFolder(), *value));
                rootConfigured = true;
            }
            if (std::optional<std::string> value = ini.FindString(LocationSection, "JobsDB")) {
                jobs = FolderNamedIn(GetSettingsFolder(), *value);
                jobsLocal = true;
            }
            if (std::optional<std::string> value = ini.FindString(LocationSection, "LibDB")) {
                library = FolderNamedIn(GetSettingsFolder(), *value);
                libraryLocal = true;
            }
        }
        // Only a local file naming both folders is taken as it is; otherwise both folders are
        // those under the root, a single local key included.
        if (!(jobsLocal && libraryLocal)) {
            jobs = root + PathDelim + "Jobs";
            library = root + PathDelim + "Library";
        }
        // The shared location file in the network root may name the folders the local file did not.
        const std::string sharedFile = root + PathDelim + LocationFileName;
        if (rootConfigured && FileExists(sharedFile)) {
            TIniFile shared = TIniFile::LoadFromFile(sharedFile);
            const std::string sharedFolder = root + PathDelim;
            if (!jobsLocal) {
                if (std::optional<std::string> value = shared.FindString(LocationSection, "JobsDB"))
                    jobs = FolderNamedIn(sharedFolder, *value);
            }
            if (!libraryLocal) {
                if (std::optional<std::string> value = shared.FindString(LocationSection, "LibDB"))
                    library = FolderNamedIn(sharedFolder, *value);
            }
        }
        break;
    }
    case ikDatabaseServer: {
        std::string directory = GetInstallDatabaseDirectory();
        // Without a database directory the folders would land at the root of the file system, be
        // created there and pass for the databases; the installation is broken, so say so.
        if (ExcludeTrailingPathDelimiter(directory).empty()) {
            throw ECrvntException(fmt::format("{}: the installation file <{}> does not name the database "
                                              "folder (key \"DatabaseDirectory\" in "
                                              "section \"InstallSettings\").",
                                              DisplayName(), PathText(GetInstallFileName())));
        }
        std::string root = ExcludeTrailingPathDelimiter(FolderNamedIn(GetSharedLibraryFolder(), directory));
        jobs = root + PathDelim + "Jobs";
        library = root + PathDelim + "Library";
        // Failures to create are caught by the existence checks below.
        ForceDirectories(jobs);
        ForceDirectories(library);
        break;
    }
    }

    return {jobs, library};
}

void TInstallPaths::InitDatabasePaths() {
    InitDatabasePaths(TDatabaseFolderChoice{});
}

void TInstallPaths::InitDatabasePaths(const TDatabaseFolderChoice& chosen) {
    std::string jobs = chosen.Jobs;
    std::string library = chosen.Library;
    if (jobs.empty() || library.empty()) {
        auto configured = ConfiguredDatabaseFolders();
        if (jobs.empty())
            jobs = configured.first;
        if (library.empty())
            library = configured.second;
    }
    // The message names where the folder came from: the installation kind, or the command line.
    const char* jobsOrigin = chosen.Jobs.empty() ? DisplayName() : CommandLineOrigin;
    const char* libraryOrigin = chosen.Library.empty() ? DisplayName() : CommandLineOrigin;
    jobs = ExcludeTrailingPathDelimiter(jobs);
    library = ExcludeTrailingPathDelimiter(library);
    if (!FolderExists(jobs)) {
        throw ECrvntException(
            fmt::format("{}: Jobs database folder <{}> does not exist.", jobsOrigin, PathText(jobs)));
    }
    if (!FolderExists(library)) {
        throw ECrvntException(fmt::format("{}: Library database folder <{}> does not exist.", libraryOrigin,
                                          PathText(library)));
    }
    SetDatabaseFolders(jobs, library);
}

void TInstallPaths::SetDatabaseFolders(const std::string& jobsFolder, const std::string& libraryFolder) {
    FJobsFolder = ExcludeTrailingPathDelimiter(jobsFolder);
    FLibraryFolder = ExcludeTrailingPathDelimiter(libraryFolder);
    FDatabasePathsKnown = true;
}

void TInstallPaths::RequireDatabasePaths() const {
    // Handing out "/" for an unknown folder would point every later file operation at the root of
    // the file system.
    if (!FDatabasePathsKnown) {
        throw ECrvntException("The database folders have not been determined yet.");
    }
}

std::string TInstallPaths::GetJobsDatabaseFolder() const {
    RequireDatabasePaths();
    return IncludeTrailingPathDelimiter(FJobsFolder);
}

std::string TInstallPaths::GetLibraryDatabaseFolder() const {
    RequireDatabasePaths();
    return IncludeTrailingPathDelimiter(FLibraryFolder);
}

// --- The process's paths ----------------------------------------------------------------------

namespace {

std::mutex ProcessPathsLock;
std::unique_ptr<TInstallPaths> ProcessPaths;

} // namespace

TInstallPaths& ProcessInstallPaths() {
    std::lock_guard guard(ProcessPathsLock);
    if (!ProcessPaths) {
        ProcessPaths = std::make_unique<TInstallPaths>(GetInstallationKind(), TInstallRoots::FromSystem());
    }
    return *ProcessPaths;
}

void InitSettingsPaths() {
    ProcessInstallPaths().InitSettingsPaths();
}

void InitDatabasePaths() {
    ProcessInstallPaths().InitDatabasePaths();
}

void InitDatabasePaths(const TDatabaseFolderChoice& chosen) {
    ProcessInstallPaths().InitDatabasePaths(chosen);
}

std::string GetSettingsFolder() {
    return ProcessInstallPaths().GetSettingsFolder();
}

std::string GetJobsDatabaseFolder() {
    return ProcessInstallPaths().GetJobsDatabaseFolder();
}

std::string GetLibraryDatabaseFolder() {
    return ProcessInstallPaths().GetLibraryDatabaseFolder();
}

std::string GetDBZipsFolder() {
    return ProcessInstallPaths().GetDBZipsFolder();
}

std::string GetInstallDatabaseDirectory() {
    return ProcessInstallPaths().GetInstallDatabaseDirectory();
}

TScopedInstallPaths::TScopedInstallPaths(TInstallPaths paths) {
    std::lock_guard guard(ProcessPathsLock);
    Previous = std::move(ProcessPaths);
    ProcessPaths = std::make_unique<TInstallPaths>(std::move(paths));
}

TScopedInstallPaths::~TScopedInstallPaths() {
    std::lock_guard guard(ProcessPathsLock);
    ProcessPaths = std::move(Previous);
}

} // namespace crvnt
