#pragma once
// The JSON document `check --json` writes on standard output (its shape is in the README, "The --json
// report"), and the error object a start-up failure writes instead.

#include "app/core/CheckLog.h"
#include "app/core/CheckRun.h"

#include <chrono>
#include <exception>
#include <string>

namespace crvnt {

// A time as ISO 8601 in UTC with milliseconds: "2024-05-05T10:10:10.250Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

// The report of a run. failure: the exception that ended the command's run (a database that could
// not be locked, an engine error outside a check), or null.
std::string CheckSummaryJson(const TRunOutcome& outcome, const TRunOptions& options, const TCheckLog& log,
                             int exitCode, const std::exception* failure = nullptr);

// {"error": {"code", "message", "database", "table"}, "exitCode", "version"} for a failure before any
// run: code, database and table are those of the engine error behind it (null when there is none).
std::string StartupErrorJson(const std::exception& failure, int exitCode);

} // namespace crvnt
