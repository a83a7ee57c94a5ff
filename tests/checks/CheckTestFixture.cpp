#include "tests/checks/CheckTestFixture.h"

#include "data/InstallPaths.h"
#include "data/JobsSchema.h"
#include "data/LibrarySchema.h"
#include "engine/record/FieldDefinition.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"
#include "platform/DateTimeFormat.h"
#include "tests/platform/LocalTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace crvnt::checktest {

namespace {

const char* KindName(int kind) {
    switch (kind) {
    case lkPlain:
        return "lkPlain";
    case lkDatabase:
        return "lkDatabase";
    case lkHeading:
        return "lkHeading";
    case lkException:
        return "lkException";
    case lkError:
        return "lkError";
    case lkWarning:
        return "lkWarning";
    case lkRepaired:
        return "lkRepaired";
    default:
        return "lk?";
    }
}

const char* DatabaseNameOf(TCheckDatabase database) {
    return database == cdJobs ? JobsDatabaseName : LibraryDatabaseName;
}

} // namespace

std::ostream& operator<<(std::ostream& out, const TLogLine& line) {
    return out << "{" << line.Level << ", " << KindName(line.Kind) << ", \"" << line.Text << "\"}";
}

void TFakeCheckContext::AddLogLine(int level, int kind, const std::string& text) {
    Lines.push_back({level, kind, text});
    if (OnLine)
        OnLine(Lines.back());
}

void TFakeCheckContext::StepProgressStart(const std::string& text, int count) {
    StepCalls.push_back("start " + text + " " + std::to_string(count));
}

void TFakeCheckContext::StepProgressStep() {
    StepCalls.push_back("step");
}

void TFakeCheckContext::StepProgressFinish() {
    StepCalls.push_back("finish");
}

void TFakeCheckContext::StepProgressSet(const std::string& text, int position) {
    StepCalls.push_back("set " + text + " " + std::to_string(position));
}

std::vector<std::string> TFakeCheckContext::Texts() const {
    std::vector<std::string> texts;
    for (const auto& line : Lines)
        texts.push_back(line.Text);
    return texts;
}

std::string ValueText(const TEngineValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return "<null>";
    if (const auto* i = std::get_if<int64_t>(&value))
        return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.10g", *d);
        return buf;
    }
    if (const auto* b = std::get_if<bool>(&value))
        return *b ? "T" : "F";
    return std::get<std::string>(value);
}

TCheckDatabases::TCheckDatabases(bool withLibrary)
    : FRoot(Folder.Path()), FNow(test::LocalTimePoint(2024, 3, 5, 14, 7, 9)), Clock(FNow) {
    ClockScope = std::make_unique<TScopedClock>(Clock);
    PathsScope = std::make_unique<TScopedInstallPaths>(
        TInstallPaths(ikSingleUser, TInstallRoots{FRoot + "/user", FRoot + "/common"}));
    std::filesystem::create_directories(FRoot + "/Jobs");
    std::filesystem::create_directories(FRoot + "/Library");
    std::filesystem::create_directories(SettingsFolder());

    TEngineSession& session = TTableEngine::Instance().DefaultSession();
    TEngineDatabase& jobs = session.AddDatabase(JobsDatabaseName, JobsFolder());
    for (const auto& spec : JobsSchema::Tables())
        jobs.CreateTable(spec);
    TEngineDatabase& library = session.AddDatabase(LibraryDatabaseName, LibraryFolder());
    if (withLibrary)
        for (const auto& spec : LibrarySchema::Tables())
            library.CreateTable(spec);

    tblJobs.DatabaseName = JobsDatabaseName;
    tblJobs.TableName = "Jobs";
    tblJobs.Exclusive = true;
    tblLibSections.DatabaseName = LibraryDatabaseName;
    tblLibSections.TableName = "Sections";
    tblLibSections.Exclusive = true;
    tbl2.Exclusive = true;
    Ctx.tbl2 = &tbl2;
    Ctx.tblJobs = &tblJobs;
    Ctx.tblLibSections = &tblLibSections;
}

TCheckDatabases::~TCheckDatabases() {
    try {
        EndRun();
    } catch (...) {
    }
    Ctx.FreeJobFolderLists();
}

std::string TCheckDatabases::JobsFolder() const {
    return FRoot + "/Jobs/";
}
std::string TCheckDatabases::LibraryFolder() const {
    return FRoot + "/Library/";
}
std::string TCheckDatabases::SettingsFolder() const {
    return GetSettingsFolder();
}

void TCheckDatabases::WriteSettings(const std::string& text) const {
    std::ofstream(SettingsFolder() + "Crvnt.INI", std::ios::binary) << text;
}

std::string TCheckDatabases::NowText() const {
    return DateTimeToStr(FNow);
}

void TCheckDatabases::StartRun(TCheckDatabase database, bool repairing) {
    EndRun();
    TEngineTable& lock = database == cdJobs ? tblJobs : tblLibSections;
    lock.Open();
    tbl2.DatabaseName = DatabaseNameOf(database);
    Ctx.CurrentDatabase = database;
    Ctx.CurrentDatabaseName = DatabaseNameOf(database);
    Ctx.CurrentDatabaseFolder = database == cdJobs ? JobsFolder() : LibraryFolder();
    Ctx.FRepairing = repairing;
    Ctx.WhatToDo = repairing ? wdRepairNOptimize : wdCheckOnly;
    Ctx.FCurrentLevel = 1;
    Ctx.FStopChecking = false;
}

void TCheckDatabases::EndRun() {
    for (TEngineTable* t : {&tbl2, &tblJobs, &tblLibSections}) {
        if (t->Active()) {
            if (t->State() == TDatasetState::dsEdit || t->State() == TDatasetState::dsInsert)
                t->Cancel();
            t->Close();
        }
    }
}

TEngineTable* TCheckDatabases::RunTableFor(const std::string& table, TCheckDatabase database) {
    if (database == cdJobs && SameEngineName(table, "Jobs") && tblJobs.Active())
        return &tblJobs;
    if (database == cdLibrary && SameEngineName(table, "Sections") && tblLibSections.Active())
        return &tblLibSections;
    return nullptr;
}

template <typename F>
void TCheckDatabases::WithTable(const std::string& table, TCheckDatabase database, F&& f) {
    if (tbl2.Active())
        tbl2.Close();
    if (TEngineTable* run = RunTableFor(table, database)) {
        const std::string savedIndex = run->IndexName();
        try {
            f(*run);
        } catch (...) {
            run->SetIndexName(savedIndex);
            throw;
        }
        run->SetIndexName(savedIndex);
        return;
    }
    TEngineTable t;
    t.DatabaseName = DatabaseNameOf(database);
    t.TableName = table;
    t.Open();
    f(t);
    t.Close();
}

int64_t TCheckDatabases::Insert(const std::string& table, const TRow& values, TCheckDatabase database) {
    int64_t autoInc = 0;
    WithTable(table, database, [&](TEngineTable& t) {
        t.Append();
        for (const auto& [name, value] : values)
            t.FieldByName(name).SetValue(value.Value);
        t.Post();
        for (int i = 0; i < t.FieldCount(); ++i) {
            TEngineField& f = t.Fields(i);
            if (f.DataType() == dtInteger && f.SubType() == stAutoInc) {
                autoInc = f.AsInteger();
                break;
            }
        }
    });
    return autoInc;
}

TRows TCheckDatabases::Rows(const std::string& table, const std::vector<std::string>& fields,
                            TCheckDatabase database, const std::string& indexName) {
    TRows rows;
    WithTable(table, database, [&](TEngineTable& t) {
        t.SetIndexName(indexName);
        for (t.First(); !t.Eof(); t.Next()) {
            std::string row;
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i > 0)
                    row += "|";
                row += ValueText(t.FieldByName(fields[i]).Value());
            }
            rows.push_back(row);
        }
    });
    return rows;
}

int64_t TCheckDatabases::RecordCount(const std::string& table, TCheckDatabase database) {
    int64_t count = 0;
    WithTable(table, database, [&](TEngineTable& t) { count = t.RecordCount(); });
    return count;
}

} // namespace crvnt::checktest
