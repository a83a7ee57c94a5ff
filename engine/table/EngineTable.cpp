// The table component: a dataset over one engine cursor.
//
// It adds to the cursor what the application sees of a table: the dataset states (inactive, browse,
// edit, insert) with a private record buffer for the record being edited or inserted, field objects
// that read and write that buffer by type, BLOB values held in memory until the record is posted,
// and the three maintenance calls with their events. Navigation while a record is being edited posts
// it first, as a dataset does; Close cancels it.
#include "engine/table/EngineTable.h"

#include "engine/io/EngineSettings.h"
#include "engine/record/FieldValue.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/TableEngine.h"

#include <cmath>
#include <cstring>

namespace crvnt {

namespace {

bool IsIntegerType(uint8_t t) {
    return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt || t == dtBoolean ||
           t == dtDate || t == dtTime;
}
bool IsFloatType(uint8_t t) {
    return t == dtFloat || t == dtBCD || t == dtTimeStamp;
}
bool IsDateType(uint8_t t) {
    return t == dtDate || t == dtTime || t == dtTimeStamp;
}

[[noreturn]] void InvalidValue(const std::string& value, const std::string& field) {
    throw EDatasetError("'" + value + "' is not a valid value for field '" + field + "'");
}

std::string FloatText(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // The shortest form that reads back exactly.
    for (int prec = 1; prec <= 17; ++prec) {
        char b[64];
        std::snprintf(b, sizeof b, "%.*g", prec, v);
        if (std::strtod(b, nullptr) == v) {
            return b;
        }
    }
    return buf;
}

} // namespace

class TTableField;

struct TEngineTable::TImpl {
    explicit TImpl(TEngineSession& session) : Session(session) {}
    TEngineSession& Session;
    std::string IndexName;
    std::unique_ptr<TEngineCursor> Cursor;
    TDatasetState State = TDatasetState::dsInactive;
    bool Modified = false;
    std::vector<uint8_t> EditBuffer;
    TBlobChanges BlobChanges;
    std::vector<std::unique_ptr<TTableField>> Fields;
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
    void RequireEditing(const std::string& field) const {
        if (State != TDatasetState::dsEdit && State != TDatasetState::dsInsert) {
            throw EDatasetError("Dataset not in edit or insert mode (field '" + field + "')");
        }
    }
    const std::vector<uint8_t>& Buffer() const {
        if (State == TDatasetState::dsEdit || State == TDatasetState::dsInsert) {
            return EditBuffer;
        }
        if (Cursor && Cursor->HasCurrent()) {
            return Cursor->CurrentRecord();
        }
        return EmptyRecord;
    }
};

// One field of the table, reading and writing the component's current buffer.
class TTableField final : public TEngineField {
public:
    TTableField(TEngineTable::TImpl& table, int index) : T(table), Index(index) {}

    const TEngineFieldDefinition& Def() const { return T.Cursor->Fields()[static_cast<size_t>(Index)]; }
    const uint8_t* Rec() const { return T.Buffer().data(); }
    uint8_t* WRec() {
        T.RequireEditing(Def().FieldName);
        T.Modified = true;
        return T.EditBuffer.data();
    }

    const std::string& FieldName() const override { return Def().FieldName; }
    uint8_t DataType() const override { return Def().DataType; }
    uint8_t SubType() const override { return Def().SubType; }
    int Size() const override {
        const auto& d = Def();
        return (d.DataType == dtString || d.DataType == dtBytes || d.DataType == dtVarBytes) ? d.Length : 0;
    }

    bool IsNull() const override {
        const auto& d = Def();
        if (d.IsBlob()) {
            auto it = T.BlobChanges.find(Index);
            if (it != T.BlobChanges.end() && IsEditing()) {
                return IsFieldNull(d, T.EditBuffer.data());
            }
        }
        return IsFieldNull(d, Rec());
    }

    void Clear() override {
        const auto& d = Def();
        uint8_t* r = WRec();
        if (d.IsBlob()) {
            // The chain stays attached to the record (it is emptied when the record is posted).
            SetFieldNullFlag(d, r, false);
            T.BlobChanges[Index] = std::string();
            return;
        }
        SetFieldNull(d, r);
    }

    int64_t AsInteger() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return 0;
        }
        if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            return GetFieldInteger(d, Rec());
        }
        const std::string s = AsString();
        char* end = nullptr;
        const long long v = std::strtoll(s.c_str(), &end, 10);
        if (s.empty() || end == nullptr || *end != '\0') {
            InvalidValue(s, d.FieldName);
        }
        return v;
    }

    double AsFloat() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return 0.0;
        }
        if (IsDateType(d.DataType)) {
            return GetFieldDateTime(d, Rec());
        }
        if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            return GetFieldFloat(d, Rec());
        }
        const std::string s = AsString();
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (s.empty() || end == nullptr || *end != '\0') {
            InvalidValue(s, d.FieldName);
        }
        return v;
    }

    bool AsBoolean() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return false;
        }
        if (d.DataType == dtBoolean) {
            return GetFieldBoolean(d, Rec());
        }
        if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            return GetFieldFloat(d, Rec()) != 0.0;
        }
        const std::string s = UpperEngineText(AsString());
        if (s == "TRUE" || s == "T" || s == "YES" || s == "Y" || s == "1") {
            return true;
        }
        if (s == "FALSE" || s == "F" || s == "NO" || s == "N" || s == "0" || s.empty()) {
            return false;
        }
        InvalidValue(s, d.FieldName);
    }

    std::string AsString() const override {
        const auto& d = Def();
        if (d.IsBlob()) {
            return AsBlob();
        }
        if (IsFieldNull(d, Rec())) {
            return std::string();
        }
        if (d.DataType == dtString) {
            return GetFieldString(d, Rec());
        }
        if (d.DataType == dtBytes || d.DataType == dtVarBytes) {
            const auto bytes = GetFieldBytes(d, Rec());
            return std::string(bytes.begin(), bytes.end());
        }
        if (d.DataType == dtFloat) {
            return FloatText(GetFieldFloat(d, Rec()));
        }
        return FieldValueText(d, Rec());
    }

    double AsDateTime() const override {
        const auto& d = Def();
        if (IsFieldNull(d, Rec())) {
            return 0.0;
        }
        if (IsDateType(d.DataType)) {
            return GetFieldDateTime(d, Rec());
        }
        return AsFloat();
    }

    std::string AsBlob() const override {
        const auto& d = Def();
        if (!d.IsBlob()) {
            return AsString();
        }
        if (IsEditing()) {
            auto it = T.BlobChanges.find(Index);
            if (it != T.BlobChanges.end()) {
                return it->second;
            }
        }
        const auto& buf = T.Buffer();
        if (IsFieldNull(d, buf.data()) || !T.Cursor) {
            return std::string();
        }
        return T.Cursor->ReadBlob(Index, buf);
    }

    TEngineValue Value() const override {
        const auto& d = Def();
        if (IsNull()) {
            return std::monostate{};
        }
        switch (d.DataType) {
        case dtString:
        case dtBytes:
        case dtVarBytes:
        case dtBlob:
            return AsString();
        case dtBoolean:
            return AsBoolean();
        case dtDate:
        case dtTime:
        case dtTimeStamp:
            return AsDateTime();
        case dtFloat:
        case dtBCD:
            return AsFloat();
        default:
            return AsInteger();
        }
    }

    void SetInteger(int64_t v) override {
        const auto& d = Def();
        if (IsIntegerType(d.DataType) && !IsDateType(d.DataType)) {
            SetFieldInteger(d, WRec(), v);
        } else if (IsFloatType(d.DataType) && d.DataType != dtTimeStamp) {
            SetFieldFloat(d, WRec(), static_cast<double>(v));
        } else {
            SetString(std::to_string(v));
        }
    }

    void SetFloat(double v) override {
        const auto& d = Def();
        if (!std::isfinite(v)) {
            InvalidValue(FloatText(v), d.FieldName);
        }
        if (IsDateType(d.DataType)) {
            SetFieldDateTime(d, WRec(), v);
        } else if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            SetFieldFloat(d, WRec(), v);
        } else {
            SetString(FloatText(v));
        }
    }

    void SetBoolean(bool v) override {
        const auto& d = Def();
        if (d.DataType == dtBoolean) {
            SetFieldBoolean(d, WRec(), v);
        } else if (IsIntegerType(d.DataType) || IsFloatType(d.DataType)) {
            SetInteger(v ? 1 : 0);
        } else {
            SetString(v ? "TRUE" : "FALSE");
        }
    }

    void SetString(const std::string& v) override {
        const auto& d = Def();
        if (d.IsBlob()) {
            SetBlob(v);
            return;
        }
        if (d.DataType == dtString) {
            SetFieldString(d, WRec(), v);
            return;
        }
        if (d.DataType == dtBytes || d.DataType == dtVarBytes) {
            SetFieldBytes(d, WRec(), v.data(), v.size());
            return;
        }
        if (v.empty()) {
            Clear();
            return;
        }
        uint8_t* r = WRec();
        if (!SetFieldFromText(d, r, v)) {
            InvalidValue(v, d.FieldName);
        }
    }

    void SetDateTime(double v) override {
        const auto& d = Def();
        if (IsDateType(d.DataType)) {
            if (!std::isfinite(v)) {
                InvalidValue(FloatText(v), d.FieldName);
            }
            SetFieldDateTime(d, WRec(), v);
        } else {
            SetFloat(v);
        }
    }

    void SetBlob(const std::string& bytes) override {
        const auto& d = Def();
        if (!d.IsBlob()) {
            SetString(bytes);
            return;
        }
        uint8_t* r = WRec();
        SetFieldNullFlag(d, r, true);
        T.BlobChanges[Index] = bytes;
    }

    void SetValue(const TEngineValue& v) override {
        std::visit(
            [this](const auto& x) {
                using X = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<X, std::monostate>) {
                    Clear();
                } else if constexpr (std::is_same_v<X, int64_t>) {
                    SetInteger(x);
                } else if constexpr (std::is_same_v<X, double>) {
                    SetFloat(x);
                } else if constexpr (std::is_same_v<X, bool>) {
                    SetBoolean(x);
                } else {
                    SetString(x);
                }
            },
            v);
    }

private:
    bool IsEditing() const { return T.State == TDatasetState::dsEdit || T.State == TDatasetState::dsInsert; }
    TEngineTable::TImpl& T;
    int Index;
};

// --- the component ----------------------------------------------------------------------------------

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
        Impl->Fields.push_back(std::make_unique<TTableField>(*Impl, static_cast<int>(i)));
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
    if (Impl->State == TDatasetState::dsEdit || Impl->State == TDatasetState::dsInsert) {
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
    std::memcpy(&id, buf.data() + 5, 4);
    return id;
}

int32_t TEngineTable::PhysicalRecordNumber() const {
    Impl->RequireActive();
    return Impl->Cursor->CurrentRecordNumber();
}

void TEngineTable::Edit() {
    Impl->RequireActive();
    if (Impl->State == TDatasetState::dsEdit || Impl->State == TDatasetState::dsInsert) {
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

void TEngineTable::SetBulkUpdate(bool bulk) {
    Impl->RequireActive();
    Impl->Cursor->SetBulkUpdate(bulk);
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

// --- maintenance -------------------------------------------------------------------------------------

namespace {

// The pattern shared by the three maintenance calls: closed component, database opened for the
// call, a fresh exclusive cursor that the operation opens itself, events connected for the call and
// disconnected (with the cursor freed) on every way out.
template <typename TOperation>
auto RunMaintenance(TEngineTable& table, TEngineTable::TImpl& impl, const std::string& databaseName,
                    const TMaintenanceEvents& events, TOperation operation) {
    if (table.Active()) {
        throw EDatasetError("Cannot perform this operation on an open dataset");
    }
    TEngineDatabase& db = impl.Database(databaseName);
    db.Open();
    struct TRelease {
        TEngineDatabase& Db;
        ~TRelease() { Db.Close(); }
    } release{db};
    TEngineCursor cursor(db, table.TableName, true, table.ReadOnly);
    cursor.Events = events;
    struct TDisconnect {
        TEngineCursor& C;
        ~TDisconnect() { C.Events = TMaintenanceEvents{}; }
    } disconnect{cursor};
    return operation(cursor);
}

} // namespace

bool TEngineTable::VerifyTable() {
    TMaintenanceEvents events;
    if (OnVerifyLog) {
        events.Log = [this](const std::string& text) { OnVerifyLog(*this, text); };
    }
    if (OnVerifyProgress) {
        events.Progress = [this](const std::string& step, int percent) {
            OnVerifyProgress(*this, step, percent);
        };
    }
    const bool sendProgress = static_cast<bool>(OnVerifyProgress);
    const bool sendLog = static_cast<bool>(OnVerifyLog);
    return RunMaintenance(*this, *Impl, DatabaseName, events, [&](TEngineCursor& c) {
        return c.RepairTable({.VerifyOnly = true, .SendProgress = sendProgress, .SendLog = sendLog});
    });
}

bool TEngineTable::RepairTable(bool forceIndexRebuild) {
    TMaintenanceEvents events;
    if (OnRepairLog) {
        events.Log = [this](const std::string& text) { OnRepairLog(*this, text); };
    }
    if (OnRepairProgress) {
        events.Progress = [this](const std::string& step, int percent) {
            OnRepairProgress(*this, step, percent);
        };
    }
    const bool sendProgress = static_cast<bool>(OnRepairProgress);
    const bool sendLog = static_cast<bool>(OnRepairLog);
    return RunMaintenance(*this, *Impl, DatabaseName, events, [&](TEngineCursor& c) {
        return c.RepairTable(
            {.SendProgress = sendProgress, .SendLog = sendLog, .ForceIndexRebuild = forceIndexRebuild});
    });
}

void TEngineTable::OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups) {
    TMaintenanceEvents events;
    if (OnOptimizeProgress) {
        events.OptimizeProgress = [this](int percent) { OnOptimizeProgress(*this, percent); };
    }
    const bool sendProgress = static_cast<bool>(OnOptimizeProgress);
    RunMaintenance(*this, *Impl, DatabaseName, events, [&](TEngineCursor& c) {
        return c.OptimizeTable(optimizeIndexName, suppressBackups, sendProgress);
    });
}

} // namespace crvnt
