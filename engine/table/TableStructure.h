#pragma once
// A table's definition as its data file holds it, for the cursor's Structure and for the probes of
// restructuring, which read the files without opening the table.

#include "engine/record/TableDefinition.h"

#include <string>

namespace crvnt {

class TEngineDataFile;

// The part of a table definition that the data file holds: the table name given, the fields, the
// locale, the user version, the description, the index page and BLOB block sizes and the last
// auto-increment value. The indexes, the full-text fields and the password are left empty.
TTableDefinition DataFileDefinition(const std::string& tableName, const TEngineDataFile& data);

} // namespace crvnt
