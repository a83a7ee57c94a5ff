#pragma once
// The physical integrity stage: the first stage of every database's part of a check run.
//
// It takes the tables of the database in their fixed order (JobsSchema / LibrarySchema
// PhysicalCheckTables) and has the engine verify each one ("Check Only", "Check and Optimize") or
// repair it with a forced index rebuild ("Check, Repair and Optimize"; with "Reconstruct Index
// Files" the table's index file is first replaced by the blank one from the database's blank zip),
// then, except in "Check Only", optimize it by its optimize index and delete the backup files that
// optimizing leaves behind. Its result decides whether the logical checks of that database run.
//
// Per table, in this order:
//   - the stop flag is polled (a stop ends the loop; "Cleaning up" still follows);
//   - the step display is started (label "", range 100) and the scratch table tbl2 is pointed at the
//     table;
//   - when the table is the database's lock table ("Jobs" / "Sections", compared exactly), the run
//     releases it, because the engine needs that very table for itself; it takes it again afterwards
//     and goes on without it when that fails;
//   - "Verifying table <T>" and VerifyTable, or "Repairing table <T>" / "Repairing and Reconstructing
//     Index of table <T>" and RepairTable(ForceIndexRebuild = true) unless a stop was requested; a
//     repair counts as passed unless it raises;
//   - "Optimizing table <T>" and OptimizeTable(OptimizeIX, SuppressBackups = false) when the table
//     passed, the mode is not "Check Only" and no stop was requested;
//   - any exception is logged one level deeper as lkException and fails the table (and the stage);
//     the next table follows;
//   - in a repair, each record the engine removes is first saved to the table's removed-records file
//     (app/core/RemovedRecords.h) in the run's RemovedRecordsFolder; when any was saved,
//     "<n> record(s) removed from table <T> saved to <file>" follows one level deeper (lkWarning);
//   - the table's report (operation, result, active records afterwards, times, the lines logged for
//     it) goes to the run.
//
// The engine's messages for a table arrive through tbl2's OnVerifyLog / OnRepairLog. The first (the
// notice that the verification or repair started) and the last (that it completed) are dropped;
// every message in between is logged lkError one level below the "Verifying" / "Repairing" line. A
// message is therefore held back until the next one arrives, and the one still held when the table
// ends is the completion notice. Progress notifications drive the step label and bar.

#include "checks/CheckContext.h"
#include "data/SchemaTypes.h"
#include "platform/InstallationKind.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace crvnt {

class TUnZip;
struct TTableDefinition;

inline constexpr const char* PhysicalCheckHeading = "Physical Data Integrity Check";
inline constexpr const char* BlankJobsZipName = "BlankJobs.zip";
inline constexpr const char* BlankLibraryZipName = "BlankLibrary.zip";

// True for a network path "//server/share..." (the extended form "//?/UNC/server/share..." too) whose
// characters are all valid in a path.
bool IsNetworkPath(const std::string& path);

// The full file name of the database's blank zip:
//   - DBPath on a network share: the "DBZips" folder beside the database folder, normalised
//     ("//srv/data/Jobs/" gives "//srv/data/DBZips/BlankJobs.zip");
//   - otherwise, single-user and network client: the installation's blank-database zip folder;
//   - database server: DBPath + "../DBZips/" + the zip name, as it stands.
std::string GetBlankZipPath(TCheckDatabase database, const std::string& dbPath, TInstallationKind kind,
                            const std::string& dbZipsFolder);
// The same for the process's installation (kind and GetDBZipsFolder).
std::string GetBlankZipPath(TCheckDatabase database, const std::string& dbPath);

// The file a table's index lives in: the existing one of that name in dbPath, found without regard to
// case, else dbPath + tableName + ".idx".
std::string TableIndexFilePath(const std::string& dbPath, const std::string& tableName);

// Raised by ReplaceIndexFileWithBlank when the member is not one it can take (see there): the
// table's files are as they were.
class EBlankIndexNotUsed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Replaces the table's index file in dbPath with the member tableName + ".IDX" of the blank zip
// (matched without regard to case, whatever folder the member is stored under). Only that one file is
// ever written, and the old one stays in place until the new one is whole, flushed and checked.
// Raises "Index file %s is not present in blank DB ZIP <%s>" when the zip has no such member, and
// "Error unzipping index %s - %s" when the zip cannot be read or the file not written.
//
// The member must be one that can be a blank index file: never more than BlankIndexMaxSize bytes and,
// given the definition the table must have (expected), no more than a blank index file of the table
// can hold, a valid index file of the table whose index definitions are the expected ones
// (BlankIndexCheck.h). Otherwise the table's files are left as they are and it raises
// EBlankIndexNotUsed: "Index file %s in blank DB ZIP <%s> is not used: " followed by the reason.
void ReplaceIndexFileWithBlank(TUnZip& unZip, const std::string& blankZipPath, const std::string& dbPath,
                               const std::string& tableName, const TTableDefinition* expected = nullptr);

// Deletes the backup files in dbPath: every file matching "*.??K" (".dbk", ".ibk", ".bbk" and any
// other three-letter extension ending in K) except the engine's lock file, which shares the pattern
// but is the database's lock. Failures are ignored; the step bar counts the files.
void DeleteBackupFiles(TCheckContext& context, const std::string& dbPath);

class TPhysicalCheck {
public:
    explicit TPhysicalCheck(TCheckContext& context);
    ~TPhysicalCheck();
    TPhysicalCheck(const TPhysicalCheck&) = delete;
    TPhysicalCheck& operator=(const TPhysicalCheck&) = delete;

    // The stage for one database; true when every table processed passed. dbPath is the database
    // folder with a trailing delimiter.
    bool PerformPhysicalDBCheck(TCheckDatabase database, const std::string& dbPath,
                                const std::vector<TTableInfoRec>& tables);

    // Where the blank zip is looked for (GetBlankZipPath for the process's installation unless
    // replaced).
    std::function<std::string(TCheckDatabase, const std::string& dbPath)> BlankZipPath;

    // The engine notification handlers (connected to tbl2 while the stage runs).
    void tbl2VerifyRepairLog(const std::string& logMessage);
    void tbl2VerifyRepairProgress(const std::string& step, int percentDone);
    void tbl2OptimizeProgress(int percentDone);

private:
    // One table: the operation, the optional optimize and the table's report.
    void ProcessTable(TCheckDatabase database, const TTableInfoRec& entry, TEngineTable& tbl2,
                      const std::string& blankZip, const std::string& dbPath, TTableReport& report);
    void CountRecords(TEngineTable& tbl2, TTableReport& report);
    void LogTableLine(int kind, const std::string& text);

    TCheckContext& Context;
    std::unique_ptr<TUnZip> FUnZip;
    bool FFirstVerifyRepairLog = true;
    std::string FVerifyRepairLogString;
    TTableReport* FTableReport = nullptr; // the table being processed
};

// True for an engine message in the form a repair gives a fault it fixed ("..., error fixed",
// "..., error fixed and index removed", "..., error fixed but physical record deleted").
bool IsFixedRepairMessage(const std::string& message);

// The log line that names the file of a table's removed records.
std::string RemovedRecordsSavedLine(const std::string& tableName, int64_t count, const std::string& file);

// The stage as a run plugs it in: the database's table list from its schema.
bool PerformPhysicalDBCheck(TCheckContext& context, TCheckDatabase database, const std::string& dbPath);

} // namespace crvnt
