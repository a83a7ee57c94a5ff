#pragma once
// One open table of the demo generator (DemoGenerator.h), exclusive and in bulk-update mode. Fields
// are set by name; a field the table's structure lacks (an older structure) is passed over, but only
// if the current structure has it, so that a misspelt name is caught rather than silently dropped.

#include "demo/BlankDatabases.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace crvnt {

class TDemoTable {
public:
    TDemoTable(TEngineSession& session, const std::string& databaseName, TDatabaseKind kind,
               const std::string& tableName);
    ~TDemoTable() = default; // the component closes itself
    TDemoTable(const TDemoTable&) = delete;
    TDemoTable& operator=(const TDemoTable&) = delete;

    void Append() { Table.Append(); }
    void Post() { Table.Post(); }
    void Close() {
        Table.SetBulkUpdate(false);
        Table.Close();
    }

    void SetInt(const char* name, int64_t v) {
        if (TEngineField* f = Field(name))
            f->SetInteger(v);
    }
    void SetFloat(const char* name, double v) {
        if (TEngineField* f = Field(name))
            f->SetFloat(v);
    }
    void SetMoney(const char* name, double v) {
        if (TEngineField* f = Field(name))
            f->SetCurrency(v);
    }
    void SetBool(const char* name, bool v) {
        if (TEngineField* f = Field(name))
            f->SetBoolean(v);
    }
    // An empty text leaves the field null.
    void SetText(const char* name, const std::string& v) {
        if (v.empty())
            return;
        if (TEngineField* f = Field(name))
            f->SetString(v);
    }
    void SetDate(const char* name, double dateTime) {
        if (TEngineField* f = Field(name))
            f->SetDateTime(dateTime);
    }
    int64_t GetInt(const char* name) {
        TEngineField* f = Field(name);
        return f != nullptr ? f->AsInteger() : 0;
    }
    bool Has(const char* name) { return Field(name) != nullptr; }

private:
    // The field, or null for a field of the current structure that this table lacks; std::logic_error
    // for a name the current structure does not know either.
    TEngineField* Field(const char* name);

    TEngineTable Table;
    TDatabaseKind Kind;
    std::unordered_map<std::string, TEngineField*> Cache;
};

} // namespace crvnt
