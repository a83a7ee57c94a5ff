#pragma once
// The table-format version check of start-up, and how start-up ends the process when it cannot go on.
//
// Both databases must hold tables of the format this engine writes: the format version text of the
// Jobs database's "Jobs" table and of the Library database's "Items" table must be "4.00". On a
// mismatch an information box names the engine's version, the Jobs table's version (even when only
// the Library table differs) and the program's build number, and the process ends at once with
// exit code 1: nothing else of the program may touch tables of a format it does not know.

#include "data/CrvntExceptions.h"
#include "engine/table/EngineSession.h"

#include <functional>
#include <string>

namespace crvnt {

class IMessageService;
class TEngineSession;

// The format version text of the tables this engine reads and writes.
inline constexpr const char* ExpectedTableVersionText = "4.00";

// Ends the process with an exit code. Start-up uses EndProcessNow; tests put in one that records the
// code and returns.
using TEndProcess = std::function<void(int exitCode)>;

// Ends the process at once with the exit code, without running destructors or exit handlers (the
// standard streams are flushed first, so the message already written reaches its reader).
[[noreturn]] void EndProcessNow(int exitCode);

// Raised when an end-of-process function returns after all: whatever asked for the end cannot go on.
class EProcessEnded : public ECrvntException {
public:
    EProcessEnded(int exitCode, const std::string& text);
    int ExitCode;
};

// Calls endProcess (EndProcessNow when empty) and, should it return, raises EProcessEnded with the
// reason.
[[noreturn]] void EndProcess(const TEndProcess& endProcess, int exitCode, const std::string& reason);

// The box text of a version mismatch.
std::string VersionMismatchMessage(const std::string& jobsVersionText, const std::string& programBuildNumber);

// Whether the "Jobs" table of database "JobsDatabase" and the "Items" table of database
// "LibraryDatabase" both have the expected format version text; the texts read are returned through
// jobsVersionText and libraryVersionText when given. A table that cannot be read raises the
// engine's error.
bool DatabaseVersionsMatch(TEngineSession& session, std::string* jobsVersionText = nullptr,
                           std::string* libraryVersionText = nullptr);

// CheckDatabaseVersion: the version texts of "Jobs" in database "JobsDatabase" and of "Items" in
// database "LibraryDatabase" of the session (read from the data files' headers without opening the
// tables). Returns when both are "4.00"; otherwise shows the box through messages and ends the
// process with exit code 1. A table that cannot be read raises the engine's error.
void CheckDatabaseVersion(TEngineSession& session, IMessageService& messages, const TEndProcess& endProcess,
                          const std::string& programBuildNumber);

} // namespace crvnt
