#pragma once
// The frame every logical check runs in, kept in one place so that all checks behave alike:
//
//   1. the heading is logged at FCurrentLevel as lkHeading and FCurrentLevel is raised by one for the
//      check's own lines; the level is restored on every way out;
//   2. the check's work runs inside one exception guard. An exception cancels a pending edit or insert
//      of the tables the check writes, is logged at FCurrentLevel (the check's raised level) as
//      lkException with the exception's message, sets the check's error flag and ends the check; the
//      run goes on with the next check;
//   3. the work polls CheckStopped before each record (or each table or key of its outer loop) and,
//      when a stop was requested, returns at once without a further line.
//
// The findings themselves follow one rule (LogFinding / LogRepaired): a finding is logged lkError;
// when repairing, the repair follows, logged lkRepaired, and the finding leaves the flag alone; when
// only checking, the finding sets the flag. Findings that cannot be repaired set the flag in both
// modes; lkWarning lines never set it.

#include "checks/CheckContext.h"

#include <functional>
#include <initializer_list>
#include <string>

namespace crvnt {

class TEngineTable;

// True when the user asked the run to stop: the check ends at once, without a further log line.
inline bool CheckStopped(const TCheckContext& ctx) {
    return ctx.StopRequested();
}

// Runs body as one logical check (see above). writtenTables are the tables whose pending edit or
// insert an exception cancels (null entries are ignored); tables the body opens itself should also be
// closed by it on every way out (TScratchTableUse, CloseQuietly).
void RunLogicalCheck(TCheckContext& ctx, const std::string& heading, bool& errorsRemain,
                     std::initializer_list<TEngineTable*> writtenTables, const std::function<void()>& body);

// Logs a finding (lkError) at FCurrentLevel. When the run does not repair, the finding sets the
// error flag; returns FRepairing, so that the caller repairs exactly when this returns true.
bool LogFinding(TCheckContext& ctx, bool& errorsRemain, const std::string& text);
// Logs a finding that no repair can fix: lkError, and the error flag is set in both modes.
void LogUnrepairable(TCheckContext& ctx, bool& errorsRemain, const std::string& text);
// Logs a repair (lkRepaired) at FCurrentLevel.
void LogRepaired(TCheckContext& ctx, const std::string& text);
// Logs a warning (lkWarning) at FCurrentLevel; warnings never set the error flag.
void LogWarning(TCheckContext& ctx, const std::string& text);

} // namespace crvnt
