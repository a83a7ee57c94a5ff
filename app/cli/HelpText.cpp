#include "app/cli/HelpText.h"

#ifndef CRVNT_PROJECT_VERSION
#error "CRVNT_PROJECT_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace crvnt {

const char* ProgramVersion() {
    return CRVNT_PROJECT_VERSION;
}

std::string VersionText() {
    return std::string("crvnt_dbrepair5 ") + ProgramVersion();
}

// Kept in step with InstallPaths.h (folder layout), Folders.cpp (system folders), RepairLogs.h and
// the README's command-line sections.
std::string HelpFooter() {
    return R"(Exit codes:
  0   no errors
  1   errors were found and all were repaired
  4   errors remain
  8   operational error: start-up failed, a database could not be locked, a folder or table file
      is missing or cannot be accessed, or an engine error outside a check
  16  usage error, or the start of a check was not confirmed
  32  added to the code when the run was stopped (Ctrl-C; a second Ctrl-C stops at once)

Where the databases are:
  --jobs-dir DIR / --library-dir DIR (check)  the database folders themselves, in place of those the
      settings name (the settings folder still holds the logs and backups)
  --installation KIND, else CRVNT_INSTALLATION  the installation kind: single (default), client, server
  XDG_DATA_HOME (default ~/.local/share)  per-user data; the settings folder is
      <XDG_DATA_HOME>/Corvanta/<Corvanta SGL|Corvanta NCL|Corvanta NSV>/Settings/
  <settings folder>/Crvnt.INI, section [Settings]  JobsDB and LibDB (the folders), NetworkRoot
      (client: the root holding Jobs/, Library/ and a shared Crvnt.INI); default: Jobs/ and Library/
      beside the settings folder; a relative folder is taken from the folder of the file naming it
  CRVNT_COMMON_APPDATA (default /var/lib)  shared data: <it>/Corvanta/<kind folder>/dbzips/ holds
      BlankJobs.zip and BlankLibrary.zip; lib/crvnt_install.ini, section [InstallSettings], key
      DatabaseDirectory names the server's database root
  CRVNT_JOBS_DB_PASSWORD, CRVNT_LIBRARY_DB_PASSWORD  passwords of encrypted tables (table)

Where the output goes:
  Logs: "Repair Log yyyymmdd hhmmss.log" in <settings folder>/Repair Logs/ (the ten newest are kept)
  Backups: <settings folder>/Repair Backups/, beside Repair Logs
  Optimize leaves *.dbk/*.ibk/*.bbk in the database folder; check deletes them after each
      database's physical integrity check
)";
}

} // namespace crvnt
