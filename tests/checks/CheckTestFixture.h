#pragma once
// Test support for the logical checks: a check context that records every log line and progress call,
// and a pair of small databases (Jobs and Library) built from the schemas in a temporary folder, with
// the run's tables (scratch table, the two lock tables) opened on them as a check run opens them.
//
//   TCheckDatabases db;                       // temp folder, both databases created and bound
//   db.Insert("Folders", {{"Name", "A"}, {"ParentID", 0}});
//   db.StartRun(cdJobs, /*repairing*/ true);  // opens the lock tables, points tbl2 at the Jobs database
//   bool errors = false;
//   CheckJobFolders(db.Ctx, errors);
//   EXPECT_EQ(db.Ctx.Lines, (TLogLines{{1, lkHeading, "..."}, ...}));
//   EXPECT_EQ(db.Rows("Folders", {"FolderID", "Name", "ParentID"}), (TRows{"1|A|0"}));
//
// Rows and Insert work on the run's open lock tables where the table is one of them, and on a table
// of their own otherwise (closing the scratch table first, which holds its table exclusively). The
// process clock is fixed for the fixture's lifetime and the settings folder is a temporary one.

#include "checks/CheckContext.h"
#include "engine/table/EngineTable.h"
#include "platform/Clock.h"
#include "tests/platform/TestFolder.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace crvnt {
class TScopedInstallPaths;
}

namespace crvnt::checktest {

struct TLogLine {
    int Level = 0;
    int Kind = 0;
    std::string Text;
    bool operator==(const TLogLine&) const = default;
};
using TLogLines = std::vector<TLogLine>;
std::ostream& operator<<(std::ostream& out, const TLogLine& line);

// A check context that records what the checks do.
class TFakeCheckContext : public TCheckContext {
public:
    TLogLines Lines;
    // Step progress calls as short texts: "start <text> <count>", "step", "finish".
    std::vector<std::string> StepCalls;
    int ProgressSteps = 0;
    // Called after each recorded line (a test may request a stop there).
    std::function<void(const TLogLine&)> OnLine;

    void AddLogLine(int level, int kind, const std::string& text) override;
    void StepProgressStart(const std::string& text, int count) override;
    void StepProgressStep() override;
    void StepProgressFinish() override;
    void StepProgressSet(const std::string& text, int position) override;
    void ProgressStep() override { ++ProgressSteps; }
    void ReleaseLockTable(const std::string&) override {}
    void ReacquireLockTable(const std::string&) override {}

    // The lines of one kind only, or the texts alone.
    std::vector<std::string> Texts() const;
    void ClearLog() { Lines.clear(); }
};

// A field value given to Insert: null, integer, float, Boolean or text.
struct TVal {
    TEngineValue Value;
    TVal() = default;
    TVal(std::nullptr_t) {}
    TVal(int v) : Value(int64_t{v}) {}
    TVal(int64_t v) : Value(v) {}
    TVal(double v) : Value(v) {}
    TVal(bool v) : Value(v) {}
    TVal(const char* v) : Value(std::string(v)) {}
    TVal(std::string v) : Value(std::move(v)) {}
};
using TRow = std::vector<std::pair<std::string, TVal>>;
using TRows = std::vector<std::string>;

// Text form of a field value in Rows: integers and money as numbers ("12", "12.5"), Booleans "T" or
// "F", null "<null>", strings as they are.
std::string ValueText(const TEngineValue& value);

class TCheckDatabases {
public:
    // Creates both databases (every table of both schemas) in a temporary folder and binds the
    // database names to them. Without withLibrary the Library folder stays empty (faster, for tests
    // of the Jobs checks).
    explicit TCheckDatabases(bool withLibrary = true);
    ~TCheckDatabases();
    TCheckDatabases(const TCheckDatabases&) = delete;
    TCheckDatabases& operator=(const TCheckDatabases&) = delete;

    TFakeCheckContext Ctx;
    TEngineTable tbl2;
    TEngineTable tblJobs;
    TEngineTable tblLibSections;

    const std::string& Root() const { return FRoot; }
    std::string JobsFolder() const;     // with trailing "/"
    std::string LibraryFolder() const;  // with trailing "/"
    std::string SettingsFolder() const; // with trailing "/"
    // Writes "Crvnt.INI" in the settings folder.
    void WriteSettings(const std::string& text) const;

    // Opens the database's lock table exclusively (as LockDatabases does), points the scratch table
    // at the database and sets the run state: repairing, level 1, no stop, FSUfid 0.
    void StartRun(TCheckDatabase database, bool repairing);
    // Closes the run's tables (the lock tables stay closed until the next StartRun); the lists stay.
    void EndRun();

    // Appends one record and returns the value of its first auto-increment field (0 when none).
    int64_t Insert(const std::string& table, const TRow& values, TCheckDatabase database = cdJobs);
    // The records of a table in the order of an index ("" = primary), as "v1|v2|..." for the fields.
    TRows Rows(const std::string& table, const std::vector<std::string>& fields,
               TCheckDatabase database = cdJobs, const std::string& indexName = "");
    int64_t RecordCount(const std::string& table, TCheckDatabase database = cdJobs);

    // The fixed time of the process clock and its text in the default date-time format.
    TTimePoint FixedNow() const { return FNow; }
    std::string NowText() const;

private:
    TEngineTable* RunTableFor(const std::string& table, TCheckDatabase database);
    template <typename F> void WithTable(const std::string& table, TCheckDatabase database, F&& f);

    test::TTestFolder Folder;
    std::string FRoot;
    TTimePoint FNow; // 2024-03-05 14:07:09 local time: every date a check writes during a test is this one
    TFixedClock Clock;
    std::unique_ptr<TScopedClock> ClockScope;
    std::unique_ptr<TScopedInstallPaths> PathsScope;
};

} // namespace crvnt::checktest
