#pragma once
// `crvnt_dbrepair5 table list DIR`: every table of a database folder with its record count and the
// sizes of its files, one table a line in name order, under a heading, with a total at the end:
//
//   Table       Records      Data     Index      BLOB     Total
//   Jobs             12     16384      8192         -     24576
//   ...
//   2 tables, 40 records, 49152 bytes
//
// Sizes are in bytes; "-" stands for a file the table does not have. A table that cannot be opened
// is listed with "?" as its record count, and its error goes to standard error; the list goes on.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace crvnt {

class TEngineSession;

// The record count of table (engine text) in folder, read in a session of its own that knows the
// passwords given; none when the table cannot be opened.
std::optional<int64_t> TableRecordCount(const std::string& folder, const std::string& table,
                                        const std::vector<std::string>& passwords = {});

// Lists the tables of the database databaseName (bound to its folder in session). Returns 0 when
// every table could be opened, 8 otherwise.
int RunTableList(TEngineSession& session, const std::string& databaseName, std::ostream& out,
                 std::ostream& err);

} // namespace crvnt
