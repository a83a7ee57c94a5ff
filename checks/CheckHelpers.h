#pragma once
// Helpers shared by the logical checks: short record descriptions for log lines, the job description
// of a JobID, the resource type codes and job resource tables, text comparison as the checks compare
// names, the date and time texts the checks write, and the small guards that pair opening a table or
// starting the step progress with its end on every way out.

#include "checks/CheckContext.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace crvnt {

class TEngineTable;

// Length to which every record description and name written into the check log is abbreviated.
inline constexpr int LogDescriptionLength = 40;

// The four resource type codes, always in the order material, labour, plant, sub-contract; "M" is the
// materials code.
inline constexpr std::array<const char*, 4> ResTypeCodes = {"M", "L", "P", "S"};
// The Jobs tables holding the resources of items, in the order of ResTypeCodes.
inline constexpr std::array<const char*, 4> JobResourceTables = {"Material", "Labour", "Plant", "SubCon"};

// A text shortened for one log line: leading characters with codes 0 to 32 are dropped and only what
// stands before the first carriage return is kept. A rest of at most L characters is the result. A
// longer rest is cut after character L, or - when character L + 1 is not a space - after the last
// space within the first L characters if there is one; trailing white space is removed and "..."
// appended.
std::string AbbreviateText(const std::string& text, int L);

// The Description of the job with that JobID, looked up on the run's tblJobs and abbreviated to 40
// characters; "???" when there is no such job or its description is null. Moves tblJobs to the job.
std::string GetJobDescription(TCheckContext& ctx, int32_t JobID);

// Equality of two engine texts ignoring letter case (ASCII and Windows-1252 letters), as names of
// users and folders are compared.
bool SameTextIgnoringCase(const std::string& a, const std::string& b);

// The current date and time in the default date-time format (short date, long time).
std::string NowText();
// Today's date as a date value (days since 1899-12-30, no time of day), from the process clock.
double TodayDate();

// The run's scratch table, or an exception when the run provides none.
TEngineTable& ScratchTable(TCheckContext& ctx);
// The run's Jobs lock table (open), or an exception when the run provides none.
TEngineTable& JobsTable(TCheckContext& ctx);

// A table component of the check's own on the Jobs database (database name of the run's scratch
// table), not yet opened.
std::unique_ptr<TEngineTable> NewJobsTable(TCheckContext& ctx, const std::string& tableName);

// Cancels a pending edit or insert of a table; never raises.
void CancelPendingChanges(TEngineTable* table) noexcept;
// Closes a table when it is open, cancelling a pending change first; never raises (the way out after
// a failure, when the failure is what gets reported).
void CloseQuietly(TEngineTable* table) noexcept;
// Closes a table when it is open, cancelling a pending change first; a failure raises.
void CloseTable(TEngineTable* table);

// Points the scratch table at a table of the database being checked and opens it on its primary
// index; closes it again on every way out. Close() closes it on the ordinary way out, where a failure
// to write the table's last changes must be reported; the destructor closes it quietly.
class TScratchTableUse {
public:
    TScratchTableUse(TCheckContext& ctx, const std::string& tableName);
    ~TScratchTableUse();
    void Close();
    TScratchTableUse(const TScratchTableUse&) = delete;
    TScratchTableUse& operator=(const TScratchTableUse&) = delete;
    TEngineTable& operator*() const { return Table; }
    TEngineTable* operator->() const { return &Table; }

private:
    TEngineTable& Table;
};

// Finishes the step progress on every way out.
class TStepProgressGuard {
public:
    explicit TStepProgressGuard(TCheckContext& ctx) : Context(ctx) {}
    ~TStepProgressGuard() {
        try {
            Context.StepProgressFinish();
        } catch (...) {
        }
    }
    TStepProgressGuard(const TStepProgressGuard&) = delete;
    TStepProgressGuard& operator=(const TStepProgressGuard&) = delete;

private:
    TCheckContext& Context;
};

} // namespace crvnt
