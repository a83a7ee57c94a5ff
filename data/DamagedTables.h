#pragma once
// Tables that start-up could not use because their files are damaged.
//
// A damaged table must never keep the tool from starting: the tool is what repairs it. So when the
// structure updates or the opening of a test table meet an engine error that IsTableDamage calls
// damage, start-up notes the table here instead of failing, leaves the table exactly as it found it
// (no structure change, no open that could write), and goes on. Once the databases are open, each
// noted table is shown in one warning naming the database, its folder, the table and the engine's
// message: in a box of the front end that gave start-up its message service (the window), and as a
// warning line of the next check run's log, below the database's banner (the command line writes no
// box: the log is where its run reports). The check run then meets the same damage in its physical integrity
// stage: a repair run repairs the table; a verifying run reports it and the logical checks of that database
// do not run.

#include <string>
#include <vector>

namespace crvnt {

class EEngineError;

struct TDamagedTable {
    std::string DatabaseName; // the engine database name ("JobsDatabase" / "LibraryDatabase")
    std::string TableName;
    std::string Damage; // the engine error's message
};

// Adds a table once (a table met again by a later step keeps its first message): with the engine
// error met, or with the finding that kept it from verifying clean.
void NoteDamagedTable(std::vector<TDamagedTable>& tables, const std::string& databaseName,
                      const std::string& tableName, const EEngineError& e);
void NoteDamagedTable(std::vector<TDamagedTable>& tables, const std::string& databaseName,
                      const std::string& tableName, const std::string& damage);
// Whether the table has been noted.
bool IsNotedDamaged(const std::vector<TDamagedTable>& tables, const std::string& databaseName,
                    const std::string& tableName);

// The warning of start-up for one table: database caption ("Jobs" / "Library"), the database folder
// with its trailing delimiter (engine text), the table and the damage.
std::string DamagedTableMessage(const std::string& caption, const std::string& folder,
                                const TDamagedTable& table);

// The same as one line of the check log, below the banner that names the database and its folder.
std::string DamagedTableLogLine(const TDamagedTable& table);

} // namespace crvnt
