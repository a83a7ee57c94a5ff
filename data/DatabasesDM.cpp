#include "data/DatabasesDM.h"

#include "data/CrvntExceptions.h"
#include "data/DatabaseUpdates.h"
#include "data/IniFile.h"
#include "data/InstallPaths.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "engine/maintenance/Restructure.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"
#include "platform/MessageService.h"
#include "platform/StdErrMessageService.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace crvnt {

namespace {

const char* const PasswordsFileName = "Crvnt.INI";
const char* const PasswordsSection = "Engine";

// A password from the environment, else from the settings file; engine text (Windows-1252).
std::string ReadPassword(const char* environmentName, const char* key) {
    if (const char* value = std::getenv(environmentName); value != nullptr && *value != '\0') {
        return Utf8ToWin1252(value);
    }
    const std::string file = GetSettingsFolder() + PasswordsFileName;
    if (!FileExists(file)) {
        return {};
    }
    return Utf8ToWin1252(TIniFile::LoadFromFile(file).ReadString(PasswordsSection, key, ""));
}

std::string TemporaryFolder() {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return IncludeTrailingPathDelimiter(ec ? std::string("/tmp") : temp.string());
}

std::string& StartingProgramFileName() {
    static std::string name;
    return name;
}

} // namespace

void SetStartingProgramFileName(std::string fileName) {
    StartingProgramFileName() = std::move(fileName);
}

std::string RunningProgramFileName() {
    if (!StartingProgramFileName().empty())
        return StartingProgramFileName();
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

TDatabasesDM::TDatabasesDM(TDatabasesDMEnvironment environment) : FEnvironment(std::move(environment)) {
    if (FEnvironment.Messages == nullptr) {
        FOwnMessages = std::make_unique<TStdErrMessageService>(false);
    }
}

TDatabasesDM::~TDatabasesDM() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; the finalisation calls Close itself.
    }
}

TEngineSession& TDatabasesDM::Session() const {
    return FEnvironment.Session != nullptr ? *FEnvironment.Session
                                           : TTableEngine::Instance().DefaultSession();
}

IMessageService& TDatabasesDM::Messages() const {
    return FEnvironment.Messages != nullptr ? *FEnvironment.Messages : *FOwnMessages;
}

std::string TDatabasesDM::GetJobsDBPassword() const {
    return ReadPassword("CRVNT_JOBS_DB_PASSWORD", "JobsDBPassword");
}

std::string TDatabasesDM::GetLibraryDBPassword() const {
    return ReadPassword("CRVNT_LIBRARY_DB_PASSWORD", "LibraryDBPassword");
}

std::string TDatabasesDM::GUIDToString(const TGUID& Guid) {
    const auto& b = Guid.D4;
    return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", Guid.D1,
                       Guid.D2, Guid.D3, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

void TDatabasesDM::Open(bool ReadOnlyJobsDBIsOK, bool DoNotAccessDBTables) {
    (void)ReadOnlyJobsDBIsOK;
    TEngineSession& session = Session();
    if (FConnected) {
        Close();
    }
    // The connections. A folder that cannot be used raises the engine's error here.
    const std::string jobsFolder = GetJobsDatabaseFolder();
    const std::string libraryFolder = GetLibraryDatabaseFolder();
    dbJobs = &session.AddDatabase(JobsDatabaseName, jobsFolder);
    dbJobs->Open();
    try {
        dbLibrary = &session.AddDatabase(LibraryDatabaseName, libraryFolder);
        dbLibrary->Open();
    } catch (...) {
        dbJobs->Close();
        throw;
    }
    FConnected = true;
    FDamagedTables.clear();
    FDamagedTablesToLog.clear();

    // The session: private folder, passwords, progress steps.
    session.PrivateDir = TemporaryFolder();
    FJobsPassword = GetJobsDBPassword();
    session.AddPassword(FJobsPassword);
    session.AddPassword(GetLibraryDBPassword());
    session.ProgressSteps = 80;

    // The structure updates: only the check-and-repair tool itself makes them; the other programs of the
    // suite that share this object leave them as they find them.
    const std::string program =
        FEnvironment.ProgramFileName ? FEnvironment.ProgramFileName() : RunningProgramFileName();
    if (program == UpdatingProgramFileName) {
        CheckForDatabaseUpdates();
    }

    // The version check and the test tables.
    FDoNotAccessDBTables = DoNotAccessDBTables;
    if (!FDoNotAccessDBTables) {
        CheckDatabaseVersion();
        OpenTestTable(tblJobTest, *dbJobs, JobsTestTableName, "JobID", "Jobs", jobsFolder, true);
        OpenTestTable(tblLibTest, *dbLibrary, LibraryTestTableName, "SectionID", "Library", libraryFolder,
                      false);
    }
    WarnOfDamagedTables();
}

void TDatabasesDM::WarnOfDamagedTables() {
    FDamagedTablesToLog = FDamagedTables;
    if (FEnvironment.Messages == nullptr) {
        return; // no front end's box: the check run's log shows them
    }
    for (const TDamagedTable& t : FDamagedTables) {
        const bool jobs = SameEngineName(t.DatabaseName, JobsDatabaseName);
        const std::string folder = jobs ? GetJobsDatabaseFolder() : GetLibraryDatabaseFolder();
        Messages().Warning(DamagedTableMessage(jobs ? "Jobs" : "Library",
                                               Utf8ToWin1252(IncludeTrailingPathDelimiter(folder)), t));
    }
}

std::vector<TDamagedTable> TDatabasesDM::TakeDamagedTablesToLog(const std::string& databaseName) {
    std::vector<TDamagedTable> taken;
    std::erase_if(FDamagedTablesToLog, [&](const TDamagedTable& t) {
        if (!SameEngineName(t.DatabaseName, databaseName))
            return false;
        taken.push_back(t);
        return true;
    });
    return taken;
}

void TDatabasesDM::OpenTestTable(std::unique_ptr<TEngineCursor>& table, TEngineDatabase& db,
                                 const char* tableName, const char* keyField, const char* caption,
                                 const std::string& folder, bool readOnlyTest) {
    const std::string folderText = Utf8ToWin1252(IncludeTrailingPathDelimiter(folder));
    table = std::make_unique<TEngineCursor>(db, tableName, false, false);
    try {
        // The structure is read first, without writing anything: opening a table whose index file
        // cannot be read would put an empty one in its place, and a damaged table is the repair
        // run's to mend, with its index definitions still there to rebuild from.
        ReadTableDefinition(db, tableName);
        table->Open();
    } catch (const EEngineError& e) {
        table.reset();
        if (IsTableDamage(e)) {
            // The tool must start to repair it: noted, shown once the databases are open.
            NoteDamagedTable(FDamagedTables, db.DatabaseName(), tableName, e);
            return;
        }
        if (e.ErrorCode == ERR_ACCESS_DENIED) {
            throw ECrvntException(
                fmt::format("Fatal Error: The {} database in folder {} is currently locked for "
                            "maintenance. Please consult your system administrator and/or go "
                            "and have a coffee and come back later.",
                            caption, folderText));
        }
        // An empty password variable is read as none (the settings file is asked instead); when the
        // password is then missing, the variable is pointed at.
        const char* variable =
            std::string(caption) == "Jobs" ? "CRVNT_JOBS_DB_PASSWORD" : "CRVNT_LIBRARY_DB_PASSWORD";
        const char* value = std::getenv(variable);
        const std::string note =
            e.ErrorCode == ERR_PASSWORD_REQUIRED && value != nullptr && *value == '\0'
                ? std::string("\r\n\r\nThe environment variable ") + variable + " is empty."
                : std::string();
        throw ECrvntException(
            fmt::format("Fatal Error: The {} database in folder {} cannot be opened.\r\n\r\nThe "
                        "error codes are {} and {}.\r\n\r\nThe database engine error message "
                        "is:\r\n{}{}",
                        caption, folderText, e.ErrorCode, e.OSErrorCode,
                        e.ErrorMessage.empty() ? std::string(e.what()) : e.ErrorMessage, note));
    }
    if (readOnlyTest && table->ReadOnly()) {
        table->Close();
        table.reset();
        throw ECrvntException(
            fmt::format("Fatal Error: The files of the {} database in folder {} are set "
                        "Read-Only. Corvanta requires that they are writeable. Please use "
                        "Windows Explorer to remove the Read-Only attribute on all of these "
                        "files.",
                        caption, folderText));
    }
    // The test table's one persistent field.
    if (table->FieldIndex(keyField) < 0) {
        table->Close();
        table.reset();
        throw EDatasetError(std::string(readOnlyTest ? "tblJobTest" : "tblLibTest") + ": Field '" + keyField +
                            "' not found");
    }
}

void TDatabasesDM::CloseTestTables() {
    std::exception_ptr failure;
    for (auto* table : {&tblJobTest, &tblLibTest}) {
        if (*table) {
            try {
                (*table)->Close();
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
            table->reset();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool TDatabasesDM::JobTestTableOpen() const {
    return tblJobTest && tblJobTest->IsOpen();
}

bool TDatabasesDM::LibTestTableOpen() const {
    return tblLibTest && tblLibTest->IsOpen();
}

void TDatabasesDM::Close() {
    if (!FConnected) {
        return;
    }
    std::exception_ptr failure;
    if (!FDoNotAccessDBTables) {
        try {
            CloseTestTables();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The Jobs password leaves the session; the connections keep their names and folders.
    TEngineSession& session = Session();
    if (!FJobsPassword.empty()) {
        const std::vector<std::string> keep = session.Passwords();
        session.RemoveAllPasswords();
        for (const auto& p : keep) {
            if (p != FJobsPassword) {
                session.AddPassword(p);
            }
        }
        FJobsPassword.clear();
    }
    dbJobs->Close();
    dbLibrary->Close();
    FConnected = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TDatabasesDM::CheckForDatabaseUpdates() {
    FUpdateStatements.clear();
    // Tables of a format this engine does not write are not restructured (their definitions cannot
    // even be read): the version check that follows tells the user and ends the program.
    if (DatabaseVersionsMatch(Session())) {
        TDatabaseUpdates updates(Session(), Messages(), FEnvironment.EndProcess);
        try {
            updates.UpdateDatabaseStructures();
        } catch (...) {
            FUpdateStatements = updates.Statements();
            throw;
        }
        FUpdateStatements = updates.Statements();
        for (const TDamagedTable& t : updates.DamagedTables()) {
            FDamagedTables.push_back(t);
        }
    }
    DeleteUpdateBackups(GetJobsDatabaseFolder());
    DeleteUpdateBackups(GetLibraryDatabaseFolder());
}

void TDatabasesDM::CheckDatabaseVersion() {
    crvnt::CheckDatabaseVersion(Session(), Messages(), FEnvironment.EndProcess,
                                FEnvironment.ProgramBuildNumber);
}

// ---- the process's instance ---------------------------------------------------------------------------

namespace {
std::unique_ptr<TDatabasesDM> ProcessDatabasesDM;
}

TDatabasesDM* DatabasesDM() {
    return ProcessDatabasesDM.get();
}

TDatabasesDM& OpenDatabasesDM(TDatabasesDMEnvironment environment) {
    FreeDatabasesDM();
    ProcessDatabasesDM = std::make_unique<TDatabasesDM>(std::move(environment));
    ProcessDatabasesDM->Open(false, false);
    ProcessDatabasesDM->CloseTestTables();
    return *ProcessDatabasesDM;
}

void FreeDatabasesDM() noexcept {
    if (!ProcessDatabasesDM) {
        return;
    }
    try {
        ProcessDatabasesDM->Close();
    } catch (...) {
        // The program is ending; a table that cannot be closed cleanly is looked at by the next run.
    }
    ProcessDatabasesDM.reset();
}

} // namespace crvnt
