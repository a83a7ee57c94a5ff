#pragma once
// Where the tool finds its settings and its two databases.
//
// Everything hangs off two system folders and the installation kind:
//
//   per-user installation folder   <user app data>/Corvanta/<kind folder>/
//   shared installation folder     <common app data>/Corvanta/<kind folder>/
//   settings folder                per-user installation folder + "Settings/"
//   reports folder                 settings folder + "Reports"
//   blank-database zip folder      shared installation folder + "dbzips/"
//   shared library folder          shared installation folder + "lib/"
//
// with the kind folders "Corvanta SGL" (single-user), "Corvanta NCL" (network client) and
// "Corvanta NSV" (database server). The database folders come from InitDatabasePaths:
//
//   single-user      <per-user installation folder>/Jobs and /Library, unless "Crvnt.INI" in the
//                    settings folder names them (section "Settings", keys "JobsDB" and "LibDB");
//   network client   a root folder (the per-user installation folder, or "NetworkRoot" of the local
//                    "Crvnt.INI") + "/Jobs" and "/Library"; when the local file names both "JobsDB"
//                    and "LibDB" those are used as they are, and keys the local file does not have
//                    may come from a shared "Crvnt.INI" in the configured network root;
//   database server  "DatabaseDirectory" of "crvnt_install.ini" (section "InstallSettings") in the
//                    shared library folder + "/Jobs" and "/Library", created when missing.
//
// A folder that a configuration file names relative to itself ("../Jobs") is taken from the folder of
// that file, so that an installation laid out that way can be copied or moved as a whole (a demo
// installation is). The configuration files are only ever read. Folders handed out "with delimiter" end in
// exactly one
// "/"; the database folders are stored without one.
//
// TInstallPaths is one such computation for a given kind and pair of system folders, so that tests
// can run it against temporary folders. The free functions at the end are the process-wide paths
// the rest of the program uses, computed once at start-up.

#include "platform/InstallationKind.h"

#include <memory>
#include <string>
#include <utility>

namespace crvnt {

// The two system folders the paths are built on, without trailing delimiters.
struct TInstallRoots {
    std::string UserAppData;   // per-user, roaming application data
    std::string CommonAppData; // application data of all users
    // The folders of this system (GetUserAppDataFolder, GetCommonAppDataFolder).
    static TInstallRoots FromSystem();
};

// Database folders named directly (the command line's --jobs-dir / --library-dir) in place of the
// configured ones; an empty name leaves that folder to the configuration.
struct TDatabaseFolderChoice {
    std::string Jobs;
    std::string Library;
};

class TInstallPaths {
public:
    TInstallPaths(TInstallationKind kind, TInstallRoots roots);

    TInstallationKind Kind() const { return FKind; }
    const char* DisplayName() const { return InstallationKindDisplayName(FKind); }

    // "Corvanta/<kind folder>/".
    std::string GetInstallationFolderName() const;
    std::string GetUserInstallFolder() const;   // with delimiter
    std::string GetCommonInstallFolder() const; // with delimiter
    std::string GetSettingsFolder() const;      // with delimiter
    std::string GetDBZipsFolder() const;        // with delimiter
    std::string GetSharedLibraryFolder() const; // with delimiter
    // Full name of "crvnt_install.ini" in the shared library folder.
    std::string GetInstallFileName() const;
    // "DatabaseDirectory" of section "InstallSettings" of the installation file; empty when the file
    // or the key is missing. A file that exists but cannot be read raises ECrvntException.
    std::string GetInstallDatabaseDirectory() const;

    // Settings folder, the three settings file names and the reports folder. The folder is not
    // created.
    void InitSettingsPaths();
    const std::string& SettingsFileName() const { return FSettingsFileName; } // "CrvntSettings.INI"
    const std::string& OptionsFileName() const { return FOptionsFileName; }   // "CrvntOptions.INI"
    const std::string& FiltersFileName() const { return FFiltersFileName; }   // "CrvntFilters.INI"
    const std::string& ReportsFolder() const { return FReportsFolder; }       // without delimiter

    // Determines the two database folders from the configuration and checks that both exist; raises
    // ECrvntException "<kind>: Jobs database folder <...> does not exist." (the Jobs folder is
    // checked first) or the same for the Library folder. A configuration file that exists but
    // cannot be read raises ECrvntException naming it. Nothing is stored unless both folders exist.
    void InitDatabasePaths();
    // The same with chosen folders: a chosen folder is used as it is and its configuration is not
    // read (with both chosen, nothing is read). A chosen folder that is missing raises
    // "Command line: Jobs database folder <...> does not exist." (or Library).
    void InitDatabasePaths(const TDatabaseFolderChoice& chosen);
    // Uses the given folders as the database folders, without reading any configuration (tools and
    // tests that name the folders directly). The folders need not exist.
    void SetDatabaseFolders(const std::string& jobsFolder, const std::string& libraryFolder);
    bool DatabasePathsKnown() const { return FDatabasePathsKnown; }
    // The database folders with one trailing delimiter. Raise ECrvntException before the folders are
    // known.
    std::string GetJobsDatabaseFolder() const;
    std::string GetLibraryDatabaseFolder() const;

private:
    void RequireDatabasePaths() const;
    // The two folders the configuration of the installation kind names, not yet checked.
    std::pair<std::string, std::string> ConfiguredDatabaseFolders() const;

    TInstallationKind FKind;
    TInstallRoots FRoots;
    std::string FSettingsFolder;
    std::string FSettingsFileName;
    std::string FOptionsFileName;
    std::string FFiltersFileName;
    std::string FReportsFolder;
    bool FDatabasePathsKnown = false;
    std::string FJobsFolder;    // without trailing delimiter
    std::string FLibraryFolder; // without trailing delimiter
};

// --- The process's paths ----------------------------------------------------------------------
// Built on first use for GetInstallationKind() and the system folders; start-up calls
// InitSettingsPaths and InitDatabasePaths once, and the values never change afterwards.

TInstallPaths& ProcessInstallPaths();
void InitSettingsPaths();
void InitDatabasePaths();
void InitDatabasePaths(const TDatabaseFolderChoice& chosen);
std::string GetSettingsFolder();
std::string GetJobsDatabaseFolder();
std::string GetLibraryDatabaseFolder();
std::string GetDBZipsFolder();
std::string GetInstallDatabaseDirectory();

// Puts other paths in place of the process's paths for its lifetime (tests, and tools that work
// on named folders). Not to be used while other threads read the paths.
class TScopedInstallPaths {
public:
    explicit TScopedInstallPaths(TInstallPaths paths);
    ~TScopedInstallPaths();
    TScopedInstallPaths(const TScopedInstallPaths&) = delete;
    TScopedInstallPaths& operator=(const TScopedInstallPaths&) = delete;

private:
    std::unique_ptr<TInstallPaths> Previous;
};

} // namespace crvnt
