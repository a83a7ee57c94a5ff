#pragma once
// Leftovers of a table rewrite that was cut off (a kill, a power cut) in a database folder: a switch
// of table files that was decided but not carried out, temporary tables and half-written files
// (engine/maintenance/RewriteJournal.h). Start-up sweeps both database folders before it opens a
// table (the structure updates rewrite tables too); each check run sweeps the folder of each database
// again before its physical stage and logs what was found, start-up's findings included.

#include <string>
#include <vector>

namespace crvnt {

// Sweeps folder now and keeps what it found for the log of the next run. Never raises.
void SweepRewriteLeftovers(const std::string& folder);

// Sweeps folder again and hands back, as check-log lines, every finding for it not logged yet.
std::vector<std::string> TakeRewriteLeftoverLines(const std::string& folder);

} // namespace crvnt
