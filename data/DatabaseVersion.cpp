#include "data/DatabaseVersion.h"

#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "engine/maintenance/Restructure.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "platform/MessageService.h"

#include <cstdio>
#include <cstdlib>

namespace crvnt {

void EndProcessNow(int exitCode) {
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

EProcessEnded::EProcessEnded(int exitCode, const std::string& text)
    : ECrvntException(text), ExitCode(exitCode) {}

void EndProcess(const TEndProcess& endProcess, int exitCode, const std::string& reason) {
    if (!endProcess) {
        EndProcessNow(exitCode);
    }
    endProcess(exitCode);
    throw EProcessEnded(exitCode, reason);
}

std::string VersionMismatchMessage(const std::string& jobsVersionText,
                                   const std::string& programBuildNumber) {
    return std::string("The database engine and the database do not have the same version.\r\n") +
           "Engine version is " + ExpectedTableVersionText + ".\r\n" + "Database VersionNum is " +
           jobsVersionText + ".\r\n" + "Program build number is " + programBuildNumber + ".\r\n" + "\r\n" +
           "Please contact Corvanta support to resolve this.\r\n" + "Corvanta will now close.";
}

namespace {

TEngineDatabase& BoundDatabase(TEngineSession& session, const char* name) {
    TEngineDatabase* db = session.FindDatabase(name);
    if (db == nullptr) {
        throw ECrvntException(std::string("The database ") + name + " is not connected.");
    }
    return *db;
}

} // namespace

bool DatabaseVersionsMatch(TEngineSession& session, std::string* jobsVersionText,
                           std::string* libraryVersionText) {
    const std::string jobs = ReadTableVersionText(BoundDatabase(session, JobsDatabaseName), "Jobs");
    const std::string library = ReadTableVersionText(BoundDatabase(session, LibraryDatabaseName), "Items");
    if (jobsVersionText != nullptr) {
        *jobsVersionText = jobs;
    }
    if (libraryVersionText != nullptr) {
        *libraryVersionText = library;
    }
    return jobs == ExpectedTableVersionText && library == ExpectedTableVersionText;
}

void CheckDatabaseVersion(TEngineSession& session, IMessageService& messages, const TEndProcess& endProcess,
                          const std::string& programBuildNumber) {
    std::string jobs;
    if (DatabaseVersionsMatch(session, &jobs)) {
        return;
    }
    const std::string text = VersionMismatchMessage(jobs, programBuildNumber);
    messages.Information(text);
    EndProcess(endProcess, 1, text);
}

} // namespace crvnt
