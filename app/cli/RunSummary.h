#pragma once
// The command line's view of a run's tables: the work a run is about to do, weighed by the size of
// each table's files, and the per-table summary printed at the end of a run on a terminal:
//
//   Table               Operation           Result       Records      Time
//   Jobs/Jobs           verify              passed            16     0.1 s
//   Jobs/Items          repair+optimize     repaired         110     0.4 s
//
// Records are counted after the run, from the tables as the run left them ("?" when a table cannot
// be opened).

#include "app/cli/RunProgress.h"
#include "app/core/CheckRun.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace crvnt {

// The tables of the physical stage for the chosen databases, in run order, each with the size of its
// files in databaseFolder(database).
std::vector<TTableWork> RunTableWork(const TRunOptions& options,
                                     const std::function<std::string(TCheckDatabase)>& databaseFolder);

// Writes the summary of outcomes (nothing when there are none).
void PrintTableSummary(std::ostream& out, const std::vector<TTableOutcome>& outcomes,
                       const std::function<std::string(TCheckDatabase)>& databaseFolder);

} // namespace crvnt
