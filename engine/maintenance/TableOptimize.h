#pragma once
// Optimize: TEngineCursor::OptimizeTable (engine/maintenance/TableOptimize.cpp) rewrites a table from
// scratch. The active records are copied in the order of a chosen index into a new table with the same
// structure (built in the database directory under a temporary name), so that the new data file has
// no deleted records and is physically in that index's order, the new index file has freshly built
// trees and the new BLOB file holds exactly the BLOBs still referenced. Record IDs and the
// record-ID and auto-increment counters are kept. The old files then become the backups ".dbk",
// ".ibk", ".bbk" (replacing backups of an earlier run) or are deleted, and the new files take the
// table's name.
//
// Until the new table is complete the source files are not touched; an error then leaves them as
// they were (the temporary table's files stay behind, closed). When the files are switched, every
// move is undone again if one of them fails, so the table is never left half old, half new.
// The new table and the switch of the files are those of every rewrite (TableRewrite.h); the
// optimize itself is a member of the cursor (EngineCursor.h).
