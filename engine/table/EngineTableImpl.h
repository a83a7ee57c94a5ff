#pragma once
// The inside of the table component TEngineTable, shared by its units: EngineTable.cpp (the dataset:
// open and close, navigation, the edit state machine), TableField.cpp (the field objects) and
// TableMaintenance.cpp (the maintenance calls and their events).

#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineField.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace crvnt {

// The component's state: its cursor while open, the dataset state, the record being edited or inserted
// with its pending BLOB values, and the field objects.
struct TEngineTable::TImpl {
    explicit TImpl(TEngineSession& session) : Session(session) {}
    TEngineSession& Session;
    std::string IndexName;
    std::unique_ptr<TEngineCursor> Cursor;
    TDatasetState State = TDatasetState::dsInactive;
    bool Modified = false;
    std::vector<uint8_t> EditBuffer;
    TBlobChanges BlobChanges;
    std::vector<std::unique_ptr<TEngineField>> Fields;
    std::vector<uint8_t> EmptyRecord; // what fields read when there is no current record

    TEngineDatabase& Database(const std::string& name) {
        TEngineDatabase* db = Session.FindDatabase(name);
        if (db == nullptr) {
            throw EDatasetError("The database '" + name + "' has not been defined");
        }
        return *db;
    }
    void RequireActive() const {
        if (!Cursor) {
            throw EDatasetError("Cannot perform this operation on a closed dataset");
        }
    }
    bool Editing() const { return State == TDatasetState::dsEdit || State == TDatasetState::dsInsert; }
    void RequireEditing(const std::string& field) const {
        if (!Editing()) {
            throw EDatasetError("Dataset not in edit or insert mode (field '" + field + "')");
        }
    }
    const std::vector<uint8_t>& Buffer() const {
        if (Editing()) {
            return EditBuffer;
        }
        if (Cursor && Cursor->HasCurrent()) {
            return Cursor->CurrentRecord();
        }
        return EmptyRecord;
    }
};

// The field object for field number index (0-based) of the open table.
std::unique_ptr<TEngineField> MakeTableField(TEngineTable::TImpl& table, int index);

} // namespace crvnt
