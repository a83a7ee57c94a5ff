// The table component: a dataset over one engine cursor.
//
// It adds to the cursor what the application sees of a table: the dataset states (inactive, browse,
// edit, insert) with a private record buffer for the record being edited or inserted, field objects
// that read and write that buffer by type (TableField.cpp), BLOB values held in memory until the
// record is posted, and the three maintenance calls with their events (TableMaintenance.cpp).
// Navigation while a record is being edited posts it first, as a dataset does; Close cancels it.
#include "engine/table/EngineTable.h"

#include "engine/record/DataFile.h"
#include "engine/table/EngineTableImpl.h"
#include "engine/table/TableEngine.h"

#include <cstring>

namespace crvnt {

TEngineTable::TEngineTable() : TEngineTable(TTableEngine::Instance().DefaultSession()) {}

TEngineTable::TEngineTable(TEngineSession& session) : Impl(std::make_unique<TImpl>(session)) {}

TEngineTable::~TEngineTable() {
    try {
        Close();
    } catch (...) {
        // Nothing can be reported from a destructor; Close reports when called directly.
    }
}

void TEngineTable::SetIndexName(const std::string& indexName) {
    if (Impl->Cursor) {
        CheckBrowseMode();
        Impl->Cursor->SelectIndex(indexName);
    }
    Impl->IndexName = indexName;
}

const std::string& TEngineTable::IndexName() const {
    return Impl->IndexName;
}

void TEngineTable::Open() {
    if (Impl->Cursor) {
        return;
    }
    TEngineDatabase& db = Impl->Database(DatabaseName);
    auto cursor = std::make_unique<TEngineCursor>(db, TableName, Exclusive, ReadOnly);
    cursor->Open();
    cursor->SelectIndex(Impl->IndexName);
    Impl->Cursor = std::move(cursor);
    Impl->Fields.clear();
    const size_t n = Impl->Cursor->Fields().size();
    for (size_t i = 0; i < n; ++i) {
        Impl->Fields.push_back(MakeTableField(*Impl, static_cast<int>(i)));
    }
    Impl->EmptyRecord.assign(Impl->Cursor->RecordLength(), 0);
    Impl->State = TDatasetState::dsBrowse;
    Impl->Modified = false;
    try {
        Impl->Cursor->First();
    } catch (...) {
        Close(); // a table that cannot be read from its first record is not left half open
        throw;
    }
}

void TEngineTable::Close() {
    if (!Impl->Cursor) {
        return;
    }
    Impl->EditBuffer.clear();
    Impl->BlobChanges.clear();
    Impl->State = TDatasetState::dsInactive;
    auto cursor = std::move(Impl->Cursor);
    Impl->Fields.clear();
    cursor->Close();
}

bool TEngineTable::Active() const {
    return Impl->Cursor != nullptr;
}
TDatasetState TEngineTable::State() const {
    return Impl->State;
}

void TEngineTable::CheckBrowseMode() {
    Impl->RequireActive();
    if (Impl->Editing()) {
        if (Impl->Modified) {
            Post();
        } else {
            Cancel();
        }
    }
}

void TEngineTable::First() {
    CheckBrowseMode();
    Impl->Cursor->First();
}

void TEngineTable::Last() {
    CheckBrowseMode();
    Impl->Cursor->Last();
}

void TEngineTable::Next() {
    CheckBrowseMode();
    Impl->Cursor->Next();
}

void TEngineTable::Prior() {
    CheckBrowseMode();
    Impl->Cursor->Prior();
}

bool TEngineTable::Eof() const {
    Impl->RequireActive();
    return Impl->Cursor->Eof();
}

bool TEngineTable::Bof() const {
    Impl->RequireActive();
    return Impl->Cursor->Bof();
}

bool TEngineTable::IsEmpty() const {
    Impl->RequireActive();
    return !Impl->Cursor->HasCurrent() && Impl->State != TDatasetState::dsInsert;
}

int64_t TEngineTable::RecordCount() const {
    Impl->RequireActive();
    return Impl->Cursor->RecordCount();
}

void TEngineTable::SetRange(const std::vector<TEngineValue>& startValues,
                            const std::vector<TEngineValue>& endValues) {
    CheckBrowseMode();
    Impl->Cursor->SetRange(startValues, endValues);
    Impl->Cursor->First();
}

void TEngineTable::CancelRange() {
    CheckBrowseMode();
    Impl->Cursor->CancelRange();
    Impl->Cursor->First();
}

bool TEngineTable::FindKey(const std::vector<TEngineValue>& keyValues) {
    CheckBrowseMode();
    return Impl->Cursor->FindKey(keyValues);
}

bool TEngineTable::Locate(const std::string& fieldNames, const std::vector<TEngineValue>& values,
                          unsigned options) {
    CheckBrowseMode();
    std::vector<int> fields;
    size_t start = 0;
    while (start <= fieldNames.size()) {
        size_t end = fieldNames.find(';', start);
        if (end == std::string::npos) {
            end = fieldNames.size();
        }
        const std::string name = TrimEngineName(fieldNames.substr(start, end - start));
        if (!name.empty()) {
            const int idx = Impl->Cursor->FieldIndex(name);
            if (idx < 0) {
                throw EDatasetError("Field '" + name + "' not found");
            }
            fields.push_back(idx);
        }
        start = end + 1;
    }
    if (fields.empty() || fields.size() != values.size()) {
        throw EDatasetError("Locate needs one value for each of the fields '" + fieldNames + "'");
    }
    return Impl->Cursor->Locate(fields, values, (options & loCaseInsensitive) != 0,
                                (options & loPartialKey) != 0);
}

TEngineField& TEngineTable::FieldByName(const std::string& fieldName) {
    TEngineField* f = FindField(fieldName);
    if (f == nullptr) {
        throw EDatasetError("Field '" + fieldName + "' not found");
    }
    return *f;
}

TEngineField* TEngineTable::FindField(const std::string& fieldName) {
    Impl->RequireActive();
    const int idx = Impl->Cursor->FieldIndex(fieldName);
    return idx < 0 ? nullptr : Impl->Fields[static_cast<size_t>(idx)].get();
}

int TEngineTable::FieldCount() const {
    Impl->RequireActive();
    return static_cast<int>(Impl->Fields.size());
}

TEngineField& TEngineTable::Fields(int index) {
    Impl->RequireActive();
    if (index < 0 || static_cast<size_t>(index) >= Impl->Fields.size()) {
        throw EDatasetError("Field index out of range");
    }
    return *Impl->Fields[static_cast<size_t>(index)];
}

int32_t TEngineTable::RecordID() const {
    Impl->RequireActive();
    const auto& buf = Impl->Buffer();
    int32_t id = 0;
    std::memcpy(&id, buf.data() + RecordIDOffset, 4);
    return id;
}

int32_t TEngineTable::PhysicalRecordNumber() const {
    Impl->RequireActive();
    return Impl->Cursor->CurrentRecordNumber();
}

void TEngineTable::Edit() {
    Impl->RequireActive();
    if (Impl->Editing()) {
        return;
    }
    if (!Impl->Cursor->HasCurrent()) {
        // Editing an empty dataset inserts, as a dataset does.
        Insert();
        return;
    }
    if (Impl->Cursor->ReadOnly()) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, TableName);
    }
    Impl->Cursor->Resync();
    Impl->EditBuffer = Impl->Cursor->CurrentRecord();
    Impl->BlobChanges.clear();
    Impl->Modified = false;
    Impl->State = TDatasetState::dsEdit;
}

void TEngineTable::Insert() {
    CheckBrowseMode();
    if (Impl->Cursor->ReadOnly()) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, TableName);
    }
    Impl->EditBuffer = Impl->Cursor->NewRecord();
    Impl->BlobChanges.clear();
    Impl->Modified = false;
    Impl->State = TDatasetState::dsInsert;
}

void TEngineTable::Append() {
    Insert();
}

void TEngineTable::Post() {
    Impl->RequireActive();
    if (Impl->State == TDatasetState::dsEdit) {
        Impl->Cursor->ModifyRecord(Impl->EditBuffer, Impl->BlobChanges);
    } else if (Impl->State == TDatasetState::dsInsert) {
        Impl->Cursor->AppendRecord(Impl->EditBuffer, Impl->BlobChanges);
    } else {
        return;
    }
    Impl->State = TDatasetState::dsBrowse;
    Impl->EditBuffer.clear();
    Impl->BlobChanges.clear();
    Impl->Modified = false;
}

void TEngineTable::Cancel() {
    Impl->RequireActive();
    Impl->State = TDatasetState::dsBrowse;
    Impl->EditBuffer.clear();
    Impl->BlobChanges.clear();
    Impl->Modified = false;
}

void TEngineTable::Delete() {
    Impl->RequireActive();
    if (Impl->State == TDatasetState::dsInsert) {
        Cancel();
        return;
    }
    if (Impl->State == TDatasetState::dsEdit) {
        Cancel();
    }
    Impl->Cursor->DeleteRecord();
}

void TEngineTable::EmptyTable() {
    if (Impl->Cursor) {
        CheckBrowseMode();
        Impl->Cursor->EmptyTable();
        Impl->Cursor->First();
        return;
    }
    TEngineCursor cursor(Impl->Database(DatabaseName), TableName, Exclusive, ReadOnly);
    cursor.Open();
    cursor.EmptyTable();
    cursor.Close();
}

void TEngineTable::SetBulkUpdate(bool bulk, bool deferKeys) {
    Impl->RequireActive();
    Impl->Cursor->SetBulkUpdate(bulk, deferKeys);
}

int32_t TEngineTable::GetLastAutoIncValue() const {
    if (Impl->Cursor) {
        return Impl->Cursor->GetLastAutoIncValue();
    }
    TEngineCursor cursor(Impl->Database(DatabaseName), TableName, Exclusive, true);
    cursor.Open();
    const int32_t v = cursor.GetLastAutoIncValue();
    cursor.Close();
    return v;
}

TTableDefinition TEngineTable::Structure() const {
    if (Impl->Cursor) {
        return Impl->Cursor->Structure();
    }
    TEngineCursor cursor(Impl->Database(DatabaseName), TableName, Exclusive, true);
    cursor.Open();
    TTableDefinition spec = cursor.Structure();
    cursor.Close();
    return spec;
}

} // namespace crvnt
