#pragma once
// TDatabasesDM: the one object that connects the tool to its two databases. Open binds the database
// names "JobsDatabase" and "LibraryDatabase" to the folders of InstallPaths.h in the engine session,
// sets the session up (private folder = the temporary folder, progress steps 80, the two table
// passwords), runs the structure updates when the program is the check-and-repair tool itself, runs
// the table-format version check and proves that both databases can be used by opening one small
// test table in each ("Jobs" and "Sections"). Start-up closes the test tables again at once, so that
// afterwards no table of either database is held open by this object; Close ends the connections.
//
// Open's failures, each a complete message (an ECrvntException):
//   - the Jobs table opens, but its files cannot be written:
//     "Fatal Error: The files of the Jobs database in folder <folder/> are set Read-Only. ..."
//   - another program holds a test table exclusively (engine error 11013):
//     "Fatal Error: The <Jobs|Library> database in folder <folder/> is currently locked for
//     maintenance. ..."
//   - any other engine error opening a test table:
//     "Fatal Error: The <Jobs|Library> database in folder <folder/> cannot be opened. ..." with the
//     engine's error code, the system's error code and the engine's message.
// A test table (or a table the structure updates read) whose files are damaged does not fail Open: the
// tool is what repairs it. The table is left as it is, noted in DamagedTables, and shown once the
// databases are open in one warning per table naming the database, its folder, the table and the
// engine's message (DamagedTables.h: a box through the environment's message service when one was
// given, and a line of the next check run's log); the test table is then not held open.
// A database folder that cannot be connected raises the engine's error; the updates and the version
// check fail as DatabaseUpdates.h and DatabaseVersion.h say (the version check and some update
// failures end the process with exit code 1).
//
// Table passwords are settings, never part of the program: the environment variables
// CRVNT_JOBS_DB_PASSWORD and CRVNT_LIBRARY_DB_PASSWORD, else the keys "JobsDBPassword" and
// "LibraryDBPassword" of section "Engine" of "Crvnt.INI" in the settings folder. Unencrypted tables
// need none (an empty password is not given to the session). A variable that is set but empty counts
// as not set; when a test table then asks for a password, the message adds that the variable is
// empty. Passwords are never written to a log or a message.

#include "data/DamagedTables.h"
#include "data/DatabaseVersion.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

class IMessageService;
class TEngineSession;
class TEngineDatabase;
class TEngineCursor;

// A GUID: a 32-bit part, two 16-bit parts and eight bytes.
struct TGUID {
    uint32_t D1 = 0;
    uint16_t D2 = 0;
    uint16_t D3 = 0;
    std::array<uint8_t, 8> D4{};
};

// The file name of the program that updates the database structures when it opens them.
#ifdef _WIN32
inline constexpr const char* UpdatingProgramFileName = "crvnt_dbrepair5.exe";
#else
inline constexpr const char* UpdatingProgramFileName = "crvnt_dbrepair5";
#endif

// The file name (without its folder) of the running program's executable; empty when the system
// cannot tell. When a starting program was named (below), that name instead.
std::string RunningProgramFileName();
// Names the program the user started when it is not the running executable: the window runs as a
// program of its own that crvnt_dbrepair5 starts in its place, and names that crvnt_dbrepair5 here
// before start-up, so that the structure updates run for the window as they do for the command line.
// Set once, before start-up.
void SetStartingProgramFileName(std::string fileName);

// What TDatabasesDM works with; every member has a default for the running program.
struct TDatabasesDMEnvironment {
    // The engine session the databases are bound in (default: the engine's default session).
    TEngineSession* Session = nullptr;
    // Where the update and version boxes go (default: standard error).
    IMessageService* Messages = nullptr;
    // The program's file name, which decides whether the structure updates run (default:
    // RunningProgramFileName).
    std::function<std::string()> ProgramFileName;
    // The program's build number shown by the version check (the program file carries no version
    // information here: empty).
    std::string ProgramBuildNumber;
    // Ends the process (default: EndProcessNow).
    TEndProcess EndProcess;
};

class TDatabasesDM {
public:
    static constexpr const char* JobsTestTableName = "Jobs";
    static constexpr const char* LibraryTestTableName = "Sections";

    explicit TDatabasesDM(TDatabasesDMEnvironment environment = {});
    ~TDatabasesDM(); // closes quietly
    TDatabasesDM(const TDatabasesDM&) = delete;
    TDatabasesDM& operator=(const TDatabasesDM&) = delete;

    // Connects both databases (see above). ReadOnlyJobsDBIsOK is accepted and not consulted. With
    // DoNotAccessDBTables neither the version check nor the test tables run.
    void Open(bool ReadOnlyJobsDBIsOK, bool DoNotAccessDBTables);
    // Closes the test tables (unless DoNotAccessDBTables was given), removes the Jobs password from
    // the session and disconnects both databases. Safe when not open.
    void Close();

    // The structure updates, then the deletion of the restructuring backups in the Jobs and the
    // Library folder (DatabaseUpdates.h). The updates are left out when the version check would
    // refuse the databases, so that it is the version check that reports them.
    void CheckForDatabaseUpdates();
    // The table-format version check (DatabaseVersion.h).
    void CheckDatabaseVersion();

    // The passwords from the settings (empty when none is set).
    std::string GetJobsDBPassword() const;
    std::string GetLibraryDBPassword() const;

    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower-case hexadecimal: the GUID columns' form.
    static std::string GUIDToString(const TGUID& Guid);

    // The test tables tblJobTest ("Jobs") and tblLibTest ("Sections").
    void CloseTestTables();
    bool JobTestTableOpen() const;
    bool LibTestTableOpen() const;

    bool Connected() const { return FConnected; }
    // The statements of the structure updates made by the last CheckForDatabaseUpdates.
    const std::vector<std::string>& UpdateStatements() const { return FUpdateStatements; }
    // The tables the last Open found damaged and left as they are (DamagedTables.h).
    const std::vector<TDamagedTable>& DamagedTables() const { return FDamagedTables; }
    // Those of a database (engine name) that no check run's log has shown yet; each is handed out once.
    std::vector<TDamagedTable> TakeDamagedTablesToLog(const std::string& databaseName);

private:
    void OpenTestTable(std::unique_ptr<TEngineCursor>& table, TEngineDatabase& db, const char* tableName,
                       const char* keyField, const char* caption, const std::string& folder,
                       bool readOnlyTest);
    void WarnOfDamagedTables();
    TEngineSession& Session() const;
    IMessageService& Messages() const;

    TDatabasesDMEnvironment FEnvironment;
    std::unique_ptr<IMessageService> FOwnMessages;
    TEngineDatabase* dbJobs = nullptr;
    TEngineDatabase* dbLibrary = nullptr;
    bool FConnected = false;
    bool FDoNotAccessDBTables = false;
    std::string FJobsPassword;
    std::unique_ptr<TEngineCursor> tblJobTest;
    std::unique_ptr<TEngineCursor> tblLibTest;
    std::vector<std::string> FUpdateStatements;
    std::vector<TDamagedTable> FDamagedTables;
    std::vector<TDamagedTable> FDamagedTablesToLog;
};

// ---- the process's instance ---------------------------------------------------------------------------
// Start-up creates it (InitializeProgram), the finalisation closes and frees it.

// The instance, or nullptr before start-up created it (and after it was freed).
TDatabasesDM* DatabasesDM();
// Start-up's part: creates the instance (closing and replacing an earlier one), opens it with
// ReadOnlyJobsDBIsOK and DoNotAccessDBTables false and closes its test tables again, so that no table
// of either database is held open afterwards. A failure propagates; the instance then stays
// created, and FreeDatabasesDM releases it.
TDatabasesDM& OpenDatabasesDM(TDatabasesDMEnvironment environment = {});
// Closes and frees the instance; nothing when there is none. Errors of the closing are not raised.
void FreeDatabasesDM() noexcept;

} // namespace crvnt
