#include "app/core/PhysicalCheck.h"

#include "app/core/BlankIndexCheck.h"
#include "app/core/BlankZip.h"
#include "app/core/DeferredFileRelease.h"
#include "app/core/RemovedRecords.h"
#include "data/CrvntExceptions.h"
#include "data/InstallPaths.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "engine/io/EngineSettings.h"
#include "engine/maintenance/RepairMessages.h"
#include "engine/record/FieldDefinition.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"
#include "platform/CodePage.h"
#include "platform/Folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace crvnt {

namespace {

// Paths are native UTF-8; log lines and messages are engine text (Windows-1252).
std::string PathText(const std::string& path) {
    return Utf8ToWin1252(path);
}

const char* BlankZipName(TCheckDatabase database) {
    return database == cdJobs ? BlankJobsZipName : BlankLibraryZipName;
}

// The length of the "//server/share" (or "//?/UNC/server/share") root of a network path; 0 when the
// path has no such root.
size_t NetworkRootLength(const std::string& path) {
    if (path.size() < 2 || path[0] != '/' || path[1] != '/')
        return 0;
    size_t pos = 2;
    if (path.compare(pos, 6, "?/UNC/") == 0)
        pos += 6;
    // The server and the share: two non-empty components.
    for (int component = 0; component < 2; ++component) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end == pos)
            return 0;
        pos = end;
        if (component == 0) {
            if (pos >= path.size())
                return 0;
            ++pos;
        }
    }
    return pos;
}

// The normalised form of a network path: the root kept as it is, "." and empty components dropped,
// ".." taking away the component before it (never the root). Ends in one delimiter.
std::string NormaliseNetworkFolder(const std::string& path) {
    const size_t rootLength = NetworkRootLength(path);
    std::vector<std::string> components;
    size_t pos = rootLength;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        std::string component = path.substr(pos, end - pos);
        if (component == "..") {
            if (!components.empty())
                components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(std::move(component));
        }
        pos = end + 1;
    }
    std::string result = path.substr(0, rootLength) + PathDelim;
    for (const std::string& component : components)
        result += component + PathDelim;
    return result;
}

bool SameFileNameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && UpperEngineText(a) == UpperEngineText(b);
}

// Connects the notification handlers of the stage to the scratch table for the stage's lifetime and
// restores what was connected before on every way out.
class TEngineEventsGuard {
public:
    TEngineEventsGuard(TEngineTable& table, TPhysicalCheck& check)
        : Table(table), VerifyProgress(table.OnVerifyProgress), VerifyLog(table.OnVerifyLog),
          RepairProgress(table.OnRepairProgress), RepairLog(table.OnRepairLog),
          OptimizeProgress(table.OnOptimizeProgress), RecordRemoved(table.OnRepairRecordRemoved) {
        auto log = [&check](TEngineTable&, const std::string& message) {
            check.tbl2VerifyRepairLog(message);
        };
        auto progress = [&check](TEngineTable&, const std::string& step, int percent) {
            check.tbl2VerifyRepairProgress(step, percent);
        };
        Table.OnVerifyLog = log;
        Table.OnRepairLog = log;
        Table.OnVerifyProgress = progress;
        Table.OnRepairProgress = progress;
        Table.OnOptimizeProgress = [&check](TEngineTable&, int percent) {
            check.tbl2OptimizeProgress(percent);
        };
    }
    ~TEngineEventsGuard() {
        Table.OnVerifyProgress = std::move(VerifyProgress);
        Table.OnVerifyLog = std::move(VerifyLog);
        Table.OnRepairProgress = std::move(RepairProgress);
        Table.OnRepairLog = std::move(RepairLog);
        Table.OnOptimizeProgress = std::move(OptimizeProgress);
        Table.OnRepairRecordRemoved = std::move(RecordRemoved);
    }
    TEngineEventsGuard(const TEngineEventsGuard&) = delete;
    TEngineEventsGuard& operator=(const TEngineEventsGuard&) = delete;

private:
    TEngineTable& Table;
    decltype(TEngineTable::OnVerifyProgress) VerifyProgress;
    decltype(TEngineTable::OnVerifyLog) VerifyLog;
    decltype(TEngineTable::OnRepairProgress) RepairProgress;
    decltype(TEngineTable::OnRepairLog) RepairLog;
    decltype(TEngineTable::OnOptimizeProgress) OptimizeProgress;
    decltype(TEngineTable::OnRepairRecordRemoved) RecordRemoved;
};

// The step display of one table or of the clean-up, finished on every way out.
class TStepProgressGuard {
public:
    TStepProgressGuard(TCheckContext& context, int count) : Context(context) {
        Context.StepProgressStart("", count);
    }
    ~TStepProgressGuard() { Context.StepProgressFinish(); }
    TStepProgressGuard(const TStepProgressGuard&) = delete;
    TStepProgressGuard& operator=(const TStepProgressGuard&) = delete;

private:
    TCheckContext& Context;
};

int ClampPercent(int percent) {
    return percent < 0 ? 0 : (percent > 100 ? 100 : percent);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Blank zips

bool IsNetworkPath(const std::string& path) {
    // NUL is the one byte no path here can hold; "*" and "?" are tolerated.
    return NetworkRootLength(path) > 0 && path.find('\0') == std::string::npos;
}

std::string GetBlankZipPath(TCheckDatabase database, const std::string& dbPath, TInstallationKind kind,
                            const std::string& dbZipsFolder) {
    const std::string zipName = BlankZipName(database);
    if (IsNetworkPath(dbPath))
        return NormaliseNetworkFolder(IncludeTrailingPathDelimiter(dbPath) + "..") + "DBZips" + PathDelim +
               zipName;
    if (kind == ikDatabaseServer)
        return dbPath + ".." + PathDelim + "DBZips" + PathDelim + zipName;
    return IncludeTrailingPathDelimiter(dbZipsFolder) + zipName;
}

std::string GetBlankZipPath(TCheckDatabase database, const std::string& dbPath) {
    TInstallPaths& paths = ProcessInstallPaths();
    // The zip folder is only asked for where it is used.
    if (IsNetworkPath(dbPath) || paths.Kind() == ikDatabaseServer)
        return GetBlankZipPath(database, dbPath, paths.Kind(), std::string());
    return GetBlankZipPath(database, dbPath, paths.Kind(), paths.GetDBZipsFolder());
}

namespace {

// The existing file dbPath + tableName + extension, found without regard to case, else that name.
std::string ExistingTableFilePath(const std::string& dbPath, const std::string& tableName,
                                  const std::string& extension) {
    const std::string folder = IncludeTrailingPathDelimiter(dbPath);
    const std::string wanted = tableName + extension;
    if (FileExists(folder + wanted))
        return folder + wanted;
    if (DIR* dir = opendir(folder.c_str())) {
        std::string found;
        while (dirent* entry = readdir(dir)) {
            if (SameFileNameNoCase(entry->d_name, wanted) && FileExists(folder + entry->d_name)) {
                found = entry->d_name;
                break;
            }
        }
        closedir(dir);
        if (!found.empty())
            return folder + found;
    }
    return folder + wanted;
}

} // namespace

std::string TableIndexFilePath(const std::string& dbPath, const std::string& tableName) {
    return ExistingTableFilePath(dbPath, tableName, TTableEngine::Instance().Settings().TableIndexExtension);
}

void ReplaceIndexFileWithBlank(TUnZip& unZip, const std::string& blankZipPath, const std::string& dbPath,
                               const std::string& tableName, const TTableDefinition* expected) {
    const std::string member = tableName + ".IDX";
    int index = -1;
    try {
        unZip.Open(blankZipPath);
        index = unZip.IndexOf(member);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("Error unzipping index {} - {}", member, e.what()));
    }
    if (index < 0) {
        unZip.Close();
        throw std::runtime_error(
            fmt::format("Index file {} is not present in blank DB ZIP <{}>", member, PathText(blankZipPath)));
    }
    auto refuse = [&](const std::string& reason) {
        unZip.Close();
        return EBlankIndexNotUsed(fmt::format("Index file {} in blank DB ZIP <{}> is not used: {}", member,
                                              PathText(blankZipPath), reason));
    };
    // The table's index file is replaced only by a file that can be a blank index file of the table.
    std::unique_ptr<TBlankIndexCheck> check;
    uint64_t maxSize = BlankIndexMaxSize;
    if (expected != nullptr) {
        try {
            check = std::make_unique<TBlankIndexCheck>(
                ExistingTableFilePath(dbPath, tableName,
                                      TTableEngine::Instance().Settings().TableDataExtension),
                tableName, *expected);
        } catch (const std::exception& e) {
            throw refuse(fmt::format("the data file of table {} cannot be read ({})", tableName, e.what()));
        }
        maxSize = check->MaxSize();
    }
    if (const uint64_t size = unZip.MemberSize(index); size > maxSize)
        throw refuse(fmt::format("it holds {} bytes, more than a blank index file of table {} can ({} bytes)",
                                 size, tableName, maxSize));
    // The table's table name cannot name anything outside the folder (the engine refuses separators,
    // "." and ".."), so the one file written is the table's own index file in dbPath. The new file is
    // written and checked beside the old one, which it replaces only when whole and valid.
    std::string problem;
    try {
        TEngineDatabase::CheckTableName(tableName);
        unZip.ExtractToFile(index, TableIndexFilePath(dbPath, tableName), maxSize,
                            [&](const std::string& newFile) {
                                if (check && !(problem = check->Problem(newFile)).empty())
                                    throw ECrvntException(problem);
                            });
    } catch (const std::exception& e) {
        if (!problem.empty())
            throw refuse(problem);
        unZip.Close();
        throw std::runtime_error(fmt::format("Error unzipping index {} - {}", member, e.what()));
    }
    unZip.Close();
}

void DeleteBackupFiles(TCheckContext& context, const std::string& dbPath) {
    const std::string folder = IncludeTrailingPathDelimiter(dbPath);
    const std::string lockFileName = TTableEngine::Instance().Settings().LockFileName;
    std::vector<std::string> names;
    for (std::string& name : ListFiles(folder, "*.??K"))
        if (!SameFileNameNoCase(name, lockFileName))
            names.push_back(std::move(name));
    TStepProgressGuard step(context, static_cast<int>(names.size()));
    for (const std::string& name : names) {
        // The name goes now; the blocks and cached pages of the file are let go in the background
        // (DeferredFileRelease.h), while the run goes on.
        const int fd = open((folder + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (FileDelete(folder + name)) // a file that cannot be deleted stays
            TDeferredFileRelease::Process().Release(fd);
        else if (fd >= 0)
            close(fd);
        context.StepProgressStep();
    }
}

// ---------------------------------------------------------------------------------------------------
// The stage

namespace {

// The definition a table of the database must have; null for a table the schema does not list.
const TTableDefinition* SchemaDefinition(TCheckDatabase database, const std::string& tableName) {
    static const std::vector<TTableDefinition> jobs = JobsSchema::Tables();
    static const std::vector<TTableDefinition> library = LibrarySchema::Tables();
    for (const TTableDefinition& table : database == cdJobs ? jobs : library)
        if (SameEngineName(table.Name, tableName))
            return &table;
    return nullptr;
}

} // namespace

TPhysicalCheck::TPhysicalCheck(TCheckContext& context)
    : BlankZipPath([](TCheckDatabase database, const std::string& dbPath) {
          return GetBlankZipPath(database, dbPath);
      }),
      Context(context), FUnZip(std::make_unique<TUnZip>()) {}

TPhysicalCheck::~TPhysicalCheck() = default;

bool TPhysicalCheck::PerformPhysicalDBCheck(TCheckDatabase database, const std::string& dbPath,
                                            const std::vector<TTableInfoRec>& tables) {
    bool result = true;
    Context.AddLogLine(Context.FCurrentLevel, lkHeading, PhysicalCheckHeading);
    TLevelGuard level(Context);

    const bool checkOnly = Context.WhatToDo == wdCheckOnly;
    const bool reconstruct = Context.FRepairing && Context.ReconstructIndexes;

    if (Context.tbl2 == nullptr) {
        Context.AddLogLine(Context.FCurrentLevel + 1, lkException, "The scratch table is not available");
        return false;
    }
    TEngineTable& tbl2 = *Context.tbl2;

    std::string blankZip;
    if (reconstruct && !Context.StopRequested()) {
        blankZip = BlankZipPath(database, dbPath);
        if (!FileExists(blankZip)) {
            Context.AddLogLine(Context.FCurrentLevel, lkError,
                               fmt::format("The ZIP file containing blank database files <{}> does not exist",
                                           PathText(blankZip)));
            return false;
        }
    }

    TEngineEventsGuard events(tbl2, *this);
    // The engine works on closed tables only; the scratch table may still be open from a stage before.
    if (tbl2.Active()) {
        try {
            tbl2.Close();
        } catch (const std::exception&) {
            // The engine's own error for an open table follows at the first table.
        }
    }

    for (const TTableInfoRec& entry : tables) {
        if (Context.StopRequested())
            break;
        const std::string& name = entry.TableName;
        FFirstVerifyRepairLog = true;
        TStepProgressGuard step(Context, 100);
        tbl2.TableName = name;
        TTableReport report;
        report.Name = name;
        report.Start = Context.Clock();
        FTableReport = &report;
        ProcessTable(database, entry, tbl2, blankZip, dbPath, report);
        Context.ReacquireLockTable(name); // ignores failures: the run goes on without that lock
        FTableReport = nullptr;
        report.End = Context.Clock();
        if (report.Result == "failed")
            result = false;
        Context.ReportTable(report);
    }

    if (!checkOnly) {
        Context.AddLogLine(Context.FCurrentLevel, lkPlain, "Cleaning up");
        DeleteBackupFiles(Context, dbPath);
    }
    return result;
}

void TPhysicalCheck::ProcessTable(TCheckDatabase database, const TTableInfoRec& entry, TEngineTable& tbl2,
                                  const std::string& blankZip, const std::string& dbPath,
                                  TTableReport& report) {
    const std::string& name = entry.TableName;
    const bool reconstruct = Context.FRepairing && Context.ReconstructIndexes;
    report.Operation = !Context.FRepairing ? "verify" : (reconstruct ? "reconstruct" : "repair");
    std::unique_ptr<TRemovedRecordsFile> removed;
    if (Context.FRepairing && !Context.RemovedRecordsFolder.empty()) {
        removed = std::make_unique<TRemovedRecordsFile>(Context.RemovedRecordsFolder,
                                                        CheckDatabaseCaption(Context.CurrentDatabase), name,
                                                        Context.RunTimeStamp);
        tbl2.OnRepairRecordRemoved = [&removed](TEngineTable&, const TRemovedRecord& record) {
            removed->Write(record);
        };
    }
    bool ok = false;
    bool operated = false;
    // Named once, after the engine's lines of the table, whether or not the table went on well.
    auto logRemoved = [&, logged = false]() mutable {
        if (!logged && removed && removed->Count() > 0)
            LogTableLine(lkWarning, RemovedRecordsSavedLine(name, removed->Count(), removed->Path()));
        logged = true;
    };
    try {
        // The lock table is released while the engine works on that very table.
        Context.ReleaseLockTable(name);
        if (!Context.FRepairing) {
            Context.AddLogLine(Context.FCurrentLevel, lkPlain, fmt::format("Verifying table <{}>", name));
            operated = true;
            ok = tbl2.VerifyTable();
        } else {
            bool blankIndex = false;
            if (reconstruct) {
                Context.AddLogLine(Context.FCurrentLevel, lkPlain,
                                   fmt::format("Repairing and Reconstructing Index of table <{}>", name));
                try {
                    ReplaceIndexFileWithBlank(*FUnZip, blankZip, dbPath, name,
                                              SchemaDefinition(database, name));
                    blankIndex = true;
                } catch (const EBlankIndexNotUsed& e) {
                    // The table keeps its index file (often because its data header is damaged, so
                    // that no blank index file matches it): the repair mends the header and rebuilds
                    // the index from the records all the same.
                    LogTableLine(lkWarning, e.what());
                }
            } else {
                Context.AddLogLine(Context.FCurrentLevel, lkPlain, fmt::format("Repairing table <{}>", name));
            }
            // A repaired table has passed unless the repair raised. A blank index file in place is
            // filled whatever a stop asks: left so, it would lead to none of the table's records.
            ok = true;
            if (blankIndex || !Context.StopRequested()) {
                operated = true;
                tbl2.RepairTable(true);
            }
        }
        logRemoved();
        if (ok && Context.WhatToDo != wdCheckOnly && !Context.StopRequested()) {
            Context.AddLogLine(Context.FCurrentLevel, lkPlain, fmt::format("Optimizing table <{}>", name));
            tbl2.OptimizeTable(entry.OptimizeIX, false);
            report.Optimized = true;
        }
    } catch (const std::exception& e) {
        logRemoved();
        LogTableLine(lkException, e.what());
        ++report.Findings;
        ok = false;
    }
    tbl2.OnRepairRecordRemoved = nullptr;
    if (removed && removed->Count() > 0) {
        report.RemovedRecordsFile = removed->Path();
        report.RemovedRecords = removed->Count();
    }
    report.Result = !ok ? "failed" : (operated ? "passed" : "stopped");
    if (operated && ok)
        CountRecords(tbl2, report);
}

// The active records the table holds after its operation; an open that fails leaves the count
// unknown (it is only a report).
void TPhysicalCheck::CountRecords(TEngineTable& tbl2, TTableReport& report) {
    const bool readOnly = tbl2.ReadOnly;
    try {
        tbl2.ReadOnly = true;
        tbl2.Open();
        report.Records = tbl2.RecordCount();
        tbl2.Close();
    } catch (const std::exception&) {
        try {
            if (tbl2.Active())
                tbl2.Close();
        } catch (const std::exception&) {
        }
    }
    tbl2.ReadOnly = readOnly;
}

// A line of the current table, one level below its "Verifying" / "Repairing" line, kept in the
// table's report as well.
void TPhysicalCheck::LogTableLine(int kind, const std::string& text) {
    Context.AddLogLine(Context.FCurrentLevel + 1, kind, text);
    if (FTableReport != nullptr)
        FTableReport->Messages.push_back(text);
}

bool IsFixedRepairMessage(const std::string& message) {
    return message.find(", error fixed") != std::string::npos;
}

std::string RemovedRecordsSavedLine(const std::string& tableName, int64_t count, const std::string& file) {
    return fmt::format("{} record{} removed from table <{}> saved to <{}>", count, count == 1 ? "" : "s",
                       tableName, PathText(file));
}

void TPhysicalCheck::tbl2VerifyRepairLog(const std::string& logMessage) {
    if (FFirstVerifyRepairLog) {
        // The engine's notice that the table's verification or repair started.
        FFirstVerifyRepairLog = false;
        FVerifyRepairLogString.clear();
        return;
    }
    if (!FVerifyRepairLogString.empty()) {
        // "Invalid indexes fixed" is the repair of the line before it ("Indexes do not match ...,
        // starting to fix indexes"), not a finding of its own.
        static const std::string indexesFixed = FormatRepairMessage<TRepairMessage::IndexesFixed>(false);
        const bool repairOfLineBefore = Context.FRepairing && FVerifyRepairLogString == indexesFixed;
        LogTableLine(repairOfLineBefore ? lkRepaired : lkError, FVerifyRepairLogString);
        if (FTableReport != nullptr) {
            if (!repairOfLineBefore)
                ++FTableReport->Findings;
            if (Context.FRepairing && (repairOfLineBefore || IsFixedRepairMessage(FVerifyRepairLogString)))
                ++FTableReport->Repaired;
        }
    }
    // Held back: the last message of a table is the notice that it completed.
    FVerifyRepairLogString = logMessage;
}

void TPhysicalCheck::tbl2VerifyRepairProgress(const std::string& step, int percentDone) {
    Context.StepProgressSet(step, ClampPercent(percentDone));
}

void TPhysicalCheck::tbl2OptimizeProgress(int percentDone) {
    Context.StepProgressSet("", ClampPercent(percentDone));
}

bool PerformPhysicalDBCheck(TCheckContext& context, TCheckDatabase database, const std::string& dbPath) {
    TPhysicalCheck check(context);
    return check.PerformPhysicalDBCheck(database, dbPath,
                                        database == cdJobs ? JobsSchema::PhysicalCheckTables()
                                                           : LibrarySchema::PhysicalCheckTables());
}

} // namespace crvnt
