#pragma once
// Restructuring a table, and reading a table's structure without opening it.
//
// Restructuring (TTableRestructure) changes a table's fields or indexes: add a field (appended after
// the last one, every existing record taking the field's default), drop a field, redefine a field's
// type and size, add a secondary index, drop a secondary index. The changes given to one
// TTableRestructure are applied in order and carried out by one rewrite of the table, in the manner
// of optimize (the new table and the switch of the files are TableRewrite.h's):
//
//   1. the table is opened exclusively (11013 when another process or cursor holds it);
//   2. a new table with the changed structure is built in the database directory under a temporary
//      name: every field definition that is kept keeps its stored attributes (name, type, required,
//      limits, default, compression, hidden flag ...), every index that is kept keeps its stored
//      definition with its key fields renumbered, the full-text definition and parameters and the
//      header values (description, locale, user versions, encryption, page and block sizes) are
//      kept;
//   3. the active records are copied in physical order, each with its own record ID, its values
//      converted to the new definitions and its BLOBs copied whole;
//   4. the new table takes the source's record-ID and auto-increment counters;
//   5. the old files become the backups ".dbk", ".ibk", ".bbk" (replacing backups of an earlier run)
//      and the new files take the table's name.
//
// Nothing touches the source files before the new table is complete: a refused change (a duplicate
// key under a new unique index, a value that does not fit its redefined field, a required field
// without a value) leaves the table as it was and the temporary files are removed. When the files
// are switched, every move is undone if one of them fails.
//
// The probes read definitions straight from the files, without locks and without opening the table
// as a dataset, so that they also work while another program has the table open.

#include "engine/record/FieldDefinition.h"
#include "engine/record/TableDefinition.h"
#include "engine/table/EngineDatabase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

class TEngineDatabase;

// ---- probes ---------------------------------------------------------------------------------------

// The field definitions of a table's data file, in field order. Errors: 11010 (no such table), 12035,
// 12036, 10498 (encrypted, and the session knows no matching password), 8961.
std::vector<TEngineFieldDefinition> ReadTableFieldDefinitions(TEngineDatabase& database,
                                                              const std::string& tableName);

// The structure of a table as stored in its data and index files: fields, primary index (no fields
// when it is the record ID alone), secondary indexes in slot order, full-text fields and the
// table-wide values. A missing index file gives the definitions the engine would create in its
// place (the primary index on the record ID alone, no secondary indexes). The password is never
// filled in. Errors as ReadTableFieldDefinitions, and those of opening the index file.
TTableDefinition ReadTableDefinition(TEngineDatabase& database, const std::string& tableName);

// The format version text of a table's data file ("4.00" for the format this engine writes).
// Errors: 11010, 12036 (a file too short to hold a header).
std::string ReadTableVersionText(TEngineDatabase& database, const std::string& tableName);

// The format generation texts of the data header's VersionNum: 0..6 are "1.00", "1.02", "1.04",
// "1.08", "2.00", "3.00", "4.00"; any other number gives its decimal value.
std::string FormatVersionText(uint8_t versionNum);

// ---- restructuring ----------------------------------------------------------------------------------

class TTableRestructure {
public:
    TTableRestructure(TEngineDatabase& database, std::string tableName);

    // Appends a field; existing records get its default (null when it has none). Execute raises
    // 9985 when a field of that name exists.
    TTableRestructure& AddField(const TFieldDefinition& field);
    // Drops a field and its values. Execute raises 9985 when there is no such field or an index
    // (or the full-text index) uses it.
    TTableRestructure& DropField(const std::string& fieldName);
    // Gives a field a new type, sub-type and length, keeping its other attributes. Values are
    // converted; a value that does not fit (a text longer than the new length) refuses the whole
    // restructure with 9731. BLOB fields cannot be redefined (9985).
    TTableRestructure& RedefineField(const std::string& fieldName, uint8_t dataType, uint8_t subType,
                                     uint16_t length);
    // Adds a secondary index after the existing ones. Execute raises 10022 for a name in use, 9985
    // for an unknown key field, 9729 when a unique index meets duplicate keys.
    TTableRestructure& AddIndex(const TIndexDefinition& index);
    // Drops a secondary index (10022 when there is none of that name).
    TTableRestructure& DropIndex(const std::string& indexName);

    bool HasChanges() const { return !Changes.empty(); }

    // Carries out every change in one rewrite of the table (see above).
    void Execute();

private:
    enum class TKind { AddField, DropField, RedefineField, AddIndex, DropIndex };
    struct TChange {
        TKind Kind;
        TFieldDefinition Field;
        TIndexDefinition Index;
        std::string Name;
    };
    friend class TRestructureRun;

    TEngineDatabase& Database;
    std::string TableName;
    std::vector<TChange> Changes;
};

// One change in one rewrite.
void AddTableField(TEngineDatabase& database, const std::string& tableName, const TFieldDefinition& field);
void DropTableField(TEngineDatabase& database, const std::string& tableName, const std::string& fieldName);
void RedefineTableField(TEngineDatabase& database, const std::string& tableName, const std::string& fieldName,
                        uint8_t dataType, uint8_t subType, uint16_t length);
void AddTableIndex(TEngineDatabase& database, const std::string& tableName, const TIndexDefinition& index);
void DropTableIndex(TEngineDatabase& database, const std::string& tableName, const std::string& indexName);

} // namespace crvnt
