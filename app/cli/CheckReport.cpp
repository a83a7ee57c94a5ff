#include "app/cli/CheckReport.h"

#include "app/cli/HelpText.h"

#include "engine/io/EngineError.h"
#include "platform/CodePage.h"

#include <ctime>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace crvnt {

using json = nlohmann::ordered_json;

namespace {

const char* ModeName(TWhatToDo mode) {
    switch (mode) {
    case wdCheckNOptimize:
        return "optimize";
    case wdRepairNOptimize:
        return "repair";
    case wdCheckOnly:
        break;
    }
    return "check";
}

const char* DatabasesName(TWhatToCheck what) {
    switch (what) {
    case wcJobsOnly:
        return "jobs";
    case wcLibraryOnly:
        return "library";
    case wcJobsAndLibrary:
        break;
    }
    return "both";
}

const char* KindName(int kind) {
    switch (kind) {
    case lkPlain:
        return "plain";
    case lkDatabase:
        return "database";
    case lkHeading:
        return "heading";
    case lkException:
        return "exception";
    case lkError:
        return "error";
    case lkWarning:
        return "warning";
    case lkRepaired:
        return "repaired";
    default:
        return "other";
    }
}

// Engine text (Windows-1252) as UTF-8 for JSON.
std::string Utf8(const std::string& engineText) {
    return Win1252ToUtf8(engineText);
}

json TextOrNull(const std::string& text) {
    return text.empty() ? json(nullptr) : json(Utf8(text));
}

json PathOrNull(const std::string& path) {
    return path.empty() ? json(nullptr) : json(path);
}

double Seconds(std::chrono::system_clock::time_point start, std::chrono::system_clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// "start", "end" and "durationSeconds" of a part of the run; null for a run that never began (a
// database that could not be locked).
void AddTimes(json& j, std::chrono::system_clock::time_point start,
              std::chrono::system_clock::time_point end) {
    const bool began = start != std::chrono::system_clock::time_point{};
    j["start"] = began ? json(IsoTime(start)) : json(nullptr);
    j["end"] = began ? json(IsoTime(end)) : json(nullptr);
    j["durationSeconds"] = began ? json(Seconds(start, end)) : json(nullptr);
}

json Counts(int64_t findings, int64_t repaired) {
    return {{"findings", findings},
            {"repaired", repaired},
            {"remaining", std::max<int64_t>(0, findings - repaired)}};
}

json TableJson(const TTableReport& table) {
    json j;
    j["name"] = Utf8(table.Name);
    j["operation"] = table.Operation;
    j["optimized"] = table.Optimized;
    j["result"] = table.Result;
    j["records"] = table.Records < 0 ? json(nullptr) : json(table.Records);
    AddTimes(j, table.Start, table.End);
    j["counts"] = Counts(table.Findings, table.Repaired);
    json messages = json::array();
    for (const std::string& message : table.Messages)
        messages.push_back(Utf8(message));
    j["messages"] = messages;
    j["removedRecords"] = table.RemovedRecords;
    j["removedRecordsFile"] = PathOrNull(table.RemovedRecordsFile);
    return j;
}

json DatabaseJson(TCheckDatabase database, const TDatabaseOutcome& part) {
    json j;
    j["name"] = CheckDatabaseCaption(database);
    j["folder"] = part.Folder;
    j["completed"] = !part.Aborted;
    j["physicalStage"] = part.PhysicalStage.empty() ? json(nullptr) : json(part.PhysicalStage);
    j["physicalPassed"] = part.PhysicalPassed;
    j["errorsRemain"] = part.ErrorsRemain;
    j["aborted"] = part.Aborted;
    AddTimes(j, part.Start, part.End);
    j["counts"] = Counts(part.Findings, part.Repaired);
    j["backupArchive"] = PathOrNull(part.BackupArchive);
    json files = json::array();
    json tables = json::array();
    for (const TTableReport& table : part.Tables) {
        tables.push_back(TableJson(table));
        if (!table.RemovedRecordsFile.empty())
            files.push_back(table.RemovedRecordsFile);
    }
    j["removedRecordsFiles"] = files;
    j["tables"] = tables;
    return j;
}

// The engine error behind a failure: the failure itself or one nested in it.
const EEngineError* EngineErrorOf(const std::exception& failure) {
    if (const auto* engine = dynamic_cast<const EEngineError*>(&failure))
        return engine;
    try {
        std::rethrow_if_nested(failure);
    } catch (const std::exception& nested) {
        return EngineErrorOf(nested);
    } catch (...) {
    }
    return nullptr;
}

json ErrorJson(const std::exception& failure) {
    const EEngineError* engine = EngineErrorOf(failure);
    json j;
    j["code"] = engine != nullptr ? json(engine->ErrorCode) : json(nullptr);
    j["message"] = Utf8(failure.what());
    j["database"] = engine != nullptr ? TextOrNull(engine->ErrorDatabaseName) : json(nullptr);
    j["table"] = engine != nullptr ? TextOrNull(engine->ErrorTableName) : json(nullptr);
    return j;
}

} // namespace

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                       utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ((ms % 1000) + 1000) % 1000);
}

std::string CheckSummaryJson(const TRunOutcome& outcome, const TRunOptions& options, const TCheckLog& log,
                             int exitCode, const std::exception* failure) {
    json doc;
    doc["tool"] = "crvnt_dbrepair5";
    doc["version"] = ProgramVersion();
    doc["summary"] = Utf8(outcome.Summary);
    doc["exitCode"] = exitCode;
    // A stopped run did not do all it was asked to.
    doc["completed"] = outcome.Completed && !outcome.Stopped && failure == nullptr;
    doc["clean"] = outcome.Clean;
    doc["repairing"] = outcome.Repairing;
    doc["stopped"] = outcome.Stopped;
    doc["databases"] = DatabasesName(options.WhatToCheck);
    doc["mode"] = ModeName(options.WhatToDo);
    doc["reconstructIndexes"] = options.ReconstructIndexes;
    AddTimes(doc, outcome.Start, outcome.End);
    if (!outcome.ExceptionText.empty())
        doc["exception"] = Utf8(outcome.ExceptionText);
    if (failure != nullptr)
        doc["error"] = ErrorJson(*failure);
    int64_t findings = 0, repaired = 0;
    json databases = json::array();
    json removedFiles = json::array();
    for (TCheckDatabase database : {cdJobs, cdLibrary}) {
        const TDatabaseOutcome& part = outcome.Databases[database];
        if (!part.Checked)
            continue;
        findings += part.Findings;
        repaired += part.Repaired;
        databases.push_back(DatabaseJson(database, part));
        for (const auto& file : databases.back()["removedRecordsFiles"])
            removedFiles.push_back(file);
    }
    doc["counts"] = Counts(findings, repaired);
    doc["counts"]["warnings"] = outcome.WarningLines;
    doc["results"] = databases;
    doc["removedRecordsFiles"] = removedFiles;
    doc["logFile"] = PathOrNull(outcome.AutoSavedLog);
    json lines = json::array();
    std::vector<TLogLine> logLines = log.Lines();
    for (size_t i = 0; i < logLines.size(); ++i)
        lines.push_back({{"number", i + 1},
                         {"level", logLines[i].Level()},
                         {"kind", KindName(logLines[i].Kind())},
                         {"text", Utf8(logLines[i].Text)}});
    doc["log"] = lines;
    return doc.dump(2);
}

std::string StartupErrorJson(const std::exception& failure, int exitCode) {
    json doc;
    doc["tool"] = "crvnt_dbrepair5";
    doc["version"] = ProgramVersion();
    doc["exitCode"] = exitCode;
    doc["error"] = ErrorJson(failure);
    return doc.dump(2);
}

} // namespace crvnt
