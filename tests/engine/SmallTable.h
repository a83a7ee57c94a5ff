#pragma once
// The small tables the engine tests work on. A table is described in code from a short list of fields
// and indexes (the definition structs are aggregates, so a test names only what it sets):
//
//   Db->CreateTable({.Name = "Plain",
//                    .Fields = {Field("Name", dtString, 20), Field("Notes", dtBlob, 0, stMemo)},
//                    .Indexes = {Index("ByName", {"Name"})}});
//   auto t = OpenTable("Plain");
//   AppendRecord(*t, {{"Name", std::string("pear")}});
//
// TSmallDatabase is a temporary folder bound as database "TestDB" in a session of its own; TTableTest
// is the same as a test fixture. Tests below the table layer take the engine field definitions of such
// a list, numbered and laid out, from LayoutOf.

#include "EngineErrorCode.h"
#include "platform/TestFolder.h"

#include "engine/record/DataFile.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/TableDefinition.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/TableEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace crvnt::test {

// A field of the given type; length for strings and bytes, subType for AUTOINC, MONEY, MEMO ...
inline TFieldDefinition Field(const std::string& name, uint8_t type, uint16_t length = 0,
                              uint8_t subType = 0) {
    return {.Name = name, .DataType = type, .SubType = subType, .Length = length};
}

// A non-unique, case-sensitive secondary index; unique or case-insensitive ones are written out as
// TIndexDefinition{.Name = ..., .Fields = ..., .Unique = true}.
inline TIndexDefinition Index(const std::string& name, std::vector<std::string> fields) {
    return {.Name = name, .Fields = std::move(fields)};
}

// The engine field definitions of a list of fields, numbered and laid out as a data file lays them
// out, with the record length.
struct TFieldLayout {
    std::vector<TEngineFieldDefinition> Fields;
    uint32_t RecordLength = 0;
};

inline TFieldLayout LayoutOf(const std::vector<TFieldDefinition>& fields) {
    TFieldLayout layout;
    layout.Fields = TEngineDataFile::FieldsFromDefinition(fields);
    layout.RecordLength = LayoutFields(layout.Fields);
    return layout;
}

// The values of one record by field name; a field left out stays null.
using TFieldValues = std::vector<std::pair<std::string, TEngineValue>>;

inline void AppendRecord(TEngineTable& table, const TFieldValues& values) {
    table.Append();
    for (const auto& [name, value] : values) {
        table.FieldByName(name).SetValue(value);
    }
    table.Post();
}

// A temporary folder registered as database "TestDB" in a private session; everything in the folder
// goes with it.
class TSmallDatabase {
public:
    static constexpr const char* DatabaseName = "TestDB";

    TSmallDatabase() : Dir(Folder.Path() + "/"), Db(&Session.AddDatabase(DatabaseName, Dir)) {}
    TSmallDatabase(const TSmallDatabase&) = delete;
    TSmallDatabase& operator=(const TSmallDatabase&) = delete;

    // A file of the database folder.
    std::string Path(const std::string& file) const { return Dir + file; }

    // The table component on a table of the database, not yet opened.
    std::unique_ptr<TEngineTable> TableComponent(const std::string& name) {
        auto t = std::make_unique<TEngineTable>(Session);
        t->DatabaseName = DatabaseName;
        t->TableName = name;
        return t;
    }

    std::unique_ptr<TEngineTable> OpenTable(const std::string& name, bool exclusive = true,
                                            const std::string& index = "") {
        auto t = TableComponent(name);
        t->Exclusive = exclusive;
        t->SetIndexName(index);
        t->Open();
        return t;
    }

    // Creates the table and appends the records, and returns it open.
    std::unique_ptr<TEngineTable> CreateTable(const TTableDefinition& definition,
                                              const std::vector<TFieldValues>& records = {}) {
        Db->CreateTable(definition, true);
        auto t = OpenTable(definition.Name);
        for (const auto& values : records) {
            AppendRecord(*t, values);
        }
        return t;
    }

private:
    // Declared first: the folder is made before the database is bound to it and removed only after
    // the session (and every table of it) has gone.
    TTestFolder Folder;

public:
    const std::string Dir; // with a trailing "/"
    TEngineSession Session{TTableEngine::Instance()};
    TEngineDatabase* Db;
};

// A test with a small database of its own.
class TTableTest : public ::testing::Test, public TSmallDatabase {};

} // namespace crvnt::test
