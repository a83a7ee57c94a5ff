#include "app/core/Startup.h"

#include "data/InstallPaths.h"
#include "engine/EngineTable.h"
#include "platform/Clock.h"
#include "platform/DateTimeFormat.h"

namespace crvnt {

namespace {
bool DatabasesOpen = false;
}

void InitializeProgram() {
    InitSettingsPaths();
    InitDatabasePaths();
    TEngineSession& session = TTableEngine::Instance().DefaultSession();
    session.AddDatabase(CheckDatabaseName(cdJobs), GetJobsDatabaseFolder());
    session.AddDatabase(CheckDatabaseName(cdLibrary), GetLibraryDatabaseFolder());
    DatabasesOpen = true;
}

void FinalizeProgram() {
    if (!DatabasesOpen)
        return;
    DatabasesOpen = false;
    // The connections end with the last table that uses them; the names stay bound for the life of
    // the process.
}

TRunServices DefaultRunServices() {
    TRunServices services;
    services.DatabaseFolder = [](TCheckDatabase database) {
        return database == cdJobs ? GetJobsDatabaseFolder() : GetLibraryDatabaseFolder();
    };
    services.NowText = [] { return DateTimeToStr(Now()); };
    services.TimeStamp = [] { return DateTimeToFileStamp(Now()); };
    return services;
}

} // namespace crvnt
