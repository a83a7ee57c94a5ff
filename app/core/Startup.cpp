#include "app/core/Startup.h"

#include "app/core/EngineTuning.h"
#include "app/core/RewriteLeftovers.h"
#include "data/DatabasesDM.h"
#include "data/InstallPaths.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/Clock.h"
#include "platform/DateTimeFormat.h"

#include <cstdlib>
#include <mutex>

namespace crvnt {

namespace {

// The finalisation runs at exit like the finalization section of the start-up unit would. Objects
// with static storage are destroyed in the reverse order of their construction, interleaved with the
// exit functions, so the engine is made to exist before the finalisation is registered: it then
// outlives the finalisation, which still needs it to close the databases.
void RegisterFinalization() {
    static std::once_flag once;
    std::call_once(once, [] {
        TTableEngine::Instance();
        std::atexit([] { FinalizeProgram(); });
    });
}

} // namespace

void InitializeProgram(IMessageService* messages) {
    InitializeProgram(messages, TDatabaseFolderChoice{});
}

void InitializeProgram(IMessageService* messages, const TDatabaseFolderChoice& folders) {
    InitSettingsPaths();
    InitDatabasePaths(folders);
    RegisterFinalization();
    ReadEngineTuning(GetSettingsFolder(), TTableEngine::Instance().Settings());
    // Rewrites cut off by an earlier run are completed or cleared before any table is opened.
    SweepRewriteLeftovers(GetJobsDatabaseFolder());
    SweepRewriteLeftovers(GetLibraryDatabaseFolder());
    TDatabasesDMEnvironment environment;
    environment.Messages = messages;
    // Creates DatabasesDM, opens it (ReadOnlyJobsDBIsOK and DoNotAccessDBTables false) and closes its
    // test tables again.
    OpenDatabasesDM(std::move(environment));
}

void FinalizeProgram() {
    FreeDatabasesDM();
}

TRunServices DefaultRunServices() {
    TRunServices services;
    services.DatabaseFolder = [](TCheckDatabase database) {
        return database == cdJobs ? GetJobsDatabaseFolder() : GetLibraryDatabaseFolder();
    };
    services.NowText = [] { return DateTimeToStr(Now()); };
    services.TimeStamp = [] { return DateTimeToFileStamp(Now()); };
    services.RepairBackups = [] {
        TRepairBackups backups;
        backups.Folder = RepairBackupsFolder(GetSettingsFolder());
        backups.Keep = ReadKeepRepairBackups(GetSettingsFolder());
        return backups;
    };
    return services;
}

} // namespace crvnt
