// Restructuring of a table and the structure probes (see Restructure.h).
#include "engine/maintenance/Restructure.h"

#include "engine/index/IndexFile.h"
#include "engine/index/IndexPage.h"
#include "engine/io/ByteOrder.h"
#include "engine/io/CloseSteps.h"
#include "engine/io/EngineSettings.h"
#include "engine/maintenance/TableRewrite.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/EngineCursor.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/RecordOps.h"
#include "engine/table/TableEngine.h"
#include "platform/Folders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

namespace crvnt {

namespace {

const TEngineSettings& SettingsOf(TEngineDatabase& db) {
    return db.Session().Engine().Settings();
}

// The data file opened for reading its definitions only: no lock, no header consistency check.
void OpenDataForProbe(TEngineDatabase& db, const std::string& table, TEngineDataFile& data) {
    TEngineDatabase::CheckTableName(table);
    const std::string path = db.TableFilePath(table, SettingsOf(db).TableDataExtension);
    if (!FileExists(path)) {
        throw EEngineError::Table(ERR_FILE_NOT_FOUND, table);
    }
    TDataOpenOptions options;
    options.ReadOnly = true;
    options.Lock = TFileLockMode::None;
    options.Repairing = true;
    options.Passwords = db.Session().Passwords();
    data.OpenFile(path, table, options);
}

bool IsRecordIDPrimary(const TEngineIndexDefinition& d) {
    return d.KeyFieldCount == 1 && d.KeyFields[0] == RecordIDFieldNum && !d.KeyDescendingFields[0];
}

} // namespace

// ---- probes -------------------------------------------------------------------------------------------

std::vector<TEngineFieldDefinition> ReadTableFieldDefinitions(TEngineDatabase& database,
                                                              const std::string& tableName) {
    TEngineDataFile data(SettingsOf(database));
    OpenDataForProbe(database, tableName, data);
    std::vector<TEngineFieldDefinition> fields = data.FieldDefinitions();
    data.CloseFile();
    return fields;
}

TTableDefinition ReadTableDefinition(TEngineDatabase& database, const std::string& tableName) {
    const TEngineSettings& s = SettingsOf(database);
    TEngineDataFile data(s);
    OpenDataForProbe(database, tableName, data);
    const TEngineDataHeader& h = data.Header();
    const auto& fields = data.FieldDefinitions();

    TTableDefinition spec = data.Definition(tableName);

    const std::string indexPath = database.TableFilePath(tableName, s.TableIndexExtension);
    if (!FileExists(indexPath)) {
        // Opening the table would put an index file with the default definitions in its place.
        data.CloseFile();
        return spec;
    }
    TEngineIndexFile index;
    index.OpenFile(indexPath, tableName, true, TFileLockMode::None,
                   TIndexFileOptions::FromSettings(s, static_cast<uint32_t>(h.IndexPageSize),
                                                   data.TableCipher(), h.LocaleID));
    const TEngineIndexDefinition& primary = index.Definition(0);
    if (!IsRecordIDPrimary(primary)) {
        spec.Primary = IndexDefinitionOf(primary, fields);
        spec.Primary.Name.clear();
    }
    spec.Primary.Unique = true;
    for (int slot = 1; slot <= index.IndexCount(); ++slot) {
        spec.Indexes.push_back(IndexDefinitionOf(index.Definition(slot), fields));
    }
    const TEngineIndexDefinition& text = index.Definition(TextIndexSlot);
    for (int k = 0; k < text.KeyFieldCount && k < MaxKeyFields; ++k) {
        spec.TextIndexFields.push_back(KeyFieldName(fields, text.KeyFields[static_cast<size_t>(k)]));
    }
    index.CloseFile();
    data.CloseFile();
    return spec;
}

std::string FormatVersionText(uint8_t versionNum) {
    static const char* const texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    if (versionNum < std::size(texts)) {
        return texts[versionNum];
    }
    return std::to_string(versionNum);
}

std::string ReadTableVersionText(TEngineDatabase& database, const std::string& tableName) {
    TEngineDatabase::CheckTableName(tableName);
    const std::string path = database.TableFilePath(tableName, SettingsOf(database).TableDataExtension);
    if (!FileExists(path)) {
        throw EEngineError::Table(ERR_FILE_NOT_FOUND, tableName);
    }
    TEngineFile file;
    file.Open(path, tableName, true, TFileLockMode::None);
    if (file.Size() < DataHeaderSize) {
        throw EEngineError::Table(ERR_NOT_VALID, tableName);
    }
    std::array<uint8_t, DataHeaderSize> raw{};
    file.ReadAt(0, raw.data(), raw.size());
    file.Close();
    return FormatVersionText(TEngineDataHeader::Decode(raw.data()).VersionNum);
}

// ---- restructuring ------------------------------------------------------------------------------------

TTableRestructure::TTableRestructure(TEngineDatabase& database, std::string tableName)
    : Database(database), TableName(std::move(tableName)) {}

TTableRestructure& TTableRestructure::AddField(const TFieldDefinition& field) {
    Changes.push_back({TKind::AddField, field, {}, field.Name});
    return *this;
}

TTableRestructure& TTableRestructure::DropField(const std::string& fieldName) {
    Changes.push_back({TKind::DropField, {}, {}, fieldName});
    return *this;
}

TTableRestructure& TTableRestructure::RedefineField(const std::string& fieldName, uint8_t dataType,
                                                    uint8_t subType, uint16_t length) {
    TFieldDefinition f;
    f.Name = fieldName;
    f.DataType = dataType;
    f.SubType = subType;
    f.Length = length;
    Changes.push_back({TKind::RedefineField, f, {}, fieldName});
    return *this;
}

TTableRestructure& TTableRestructure::AddIndex(const TIndexDefinition& index) {
    Changes.push_back({TKind::AddIndex, {}, index, index.Name});
    return *this;
}

TTableRestructure& TTableRestructure::DropIndex(const std::string& indexName) {
    Changes.push_back({TKind::DropIndex, {}, {}, indexName});
    return *this;
}

// One rewrite: the plan of the new structure, the new table, the copy and the switch of the files.
class TRestructureRun {
public:
    TRestructureRun(TTableRestructure& request)
        : Request(request), Db(request.Database), Settings(SettingsOf(request.Database)),
          Source(request.Database, request.TableName, true, false) {}

    void Execute();

private:
    // A field of the new table and where its values come from (-1: a new field).
    struct TNewField {
        TEngineFieldDefinition Def;
        int SourceIndex = -1;
    };
    // An index of the new table: kept from the source (its definition, key fields by source field
    // number) or added (from its TIndexDefinition).
    struct TNewIndex {
        bool Kept = false;
        TEngineIndexDefinition Def;
        TIndexDefinition Definition;
        std::string Name() const { return Kept ? Def.IndexName : Definition.Name; }
    };

    void CopyIntoNewTable();
    void Plan();
    void PlanFromSource();
    void ApplyChange(const TTableRestructure::TChange& change);
    void RedefineNewField(const TTableRestructure::TChange& change);
    std::vector<TNewIndex>::iterator FindNewIndex(const std::string& name);
    bool FieldInUse(const TNewField& field) const;
    int FindNewField(const std::string& name) const;
    uint16_t NewFieldNum(uint16_t sourceNum) const;
    TEngineIndexDefinition Renumbered(const TEngineIndexDefinition& def, bool isText) const;
    void CreateNewTable();
    void CopyRecords(TEngineCursor& target);
    void ConvertValue(const TEngineFieldDefinition& from, const uint8_t* source,
                      const TEngineFieldDefinition& to, uint8_t* target) const;
    void RemoveNewTable() noexcept;

    TTableRestructure& Request;
    TEngineDatabase& Db;
    const TEngineSettings& Settings;
    TEngineCursor Source;
    std::optional<TRewriteTable> NewTable; // from the end of the plan on

    std::vector<TNewField> NewFields;
    TEngineIndexDefinition PrimaryDef;
    std::vector<TNewIndex> NewIndexes;
    TEngineIndexDefinition TextDef;
    std::vector<TEngineFieldDefinition> LaidFields; // NewFields' definitions as laid out
    uint32_t PageSize = 0;                          // of the index file
};

// The steps: (1) the source opened exclusively (11013 when another process or cursor holds it);
// (2) the new structure planned, change by change (Plan); (3) the new table built under a temporary
// name and the records copied into it (CreateNewTable, CopyIntoNewTable); (4) the files switched
// (TRewriteTable::SwitchInto). An error before the switch is done leaves the source as it was and
// removes the new table.
void TRestructureRun::Execute() {
    Source.Open(TCursorOpenMode::Normal);
    try {
        if (Source.ReadOnly()) {
            throw EEngineError::Table(ERR_ACCESS_DENIED, Request.TableName);
        }
        Plan();
        NewTable.emplace(Db, Request.TableName);
        CreateNewTable();
        CopyIntoNewTable();
        Source.Close();
    } catch (...) {
        // The source stays as it was; the unfinished new table goes. The first error is the one to
        // report.
        TCloseSteps quietly;
        quietly.Run([&] { Source.Close(); });
        RemoveNewTable();
        throw;
    }
    try {
        TTableSwitchOptions options;
        options.PassOverMissingNewFiles = true;
        NewTable->SwitchInto(Request.TableName, options);
    } catch (...) {
        RemoveNewTable();
        throw;
    }
}

int TRestructureRun::FindNewField(const std::string& name) const {
    for (size_t i = 0; i < NewFields.size(); ++i) {
        if (SameEngineName(NewFields[i].Def.FieldName, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Whether an index of the new structure, or the full-text index, uses the field.
bool TRestructureRun::FieldInUse(const TNewField& field) const {
    auto usesSourceField = [&](const TEngineIndexDefinition& d) {
        if (field.SourceIndex < 0) {
            return false;
        }
        const uint16_t num = Source.Fields()[static_cast<size_t>(field.SourceIndex)].FieldNum;
        for (int k = 0; k < d.KeyFieldCount && k < MaxKeyFields; ++k) {
            if (d.KeyFields[static_cast<size_t>(k)] == num) {
                return true;
            }
        }
        return false;
    };
    if (usesSourceField(PrimaryDef) || usesSourceField(TextDef)) {
        return true;
    }
    for (const auto& ix : NewIndexes) {
        if (ix.Kept
                ? usesSourceField(ix.Def)
                : std::any_of(ix.Definition.Fields.begin(), ix.Definition.Fields.end(),
                              [&](const std::string& n) { return SameEngineName(n, field.Def.FieldName); })) {
            return true;
        }
    }
    return false;
}

// The new structure: the source's, then each change in turn.
void TRestructureRun::Plan() {
    PlanFromSource();
    for (const auto& change : Request.Changes) {
        ApplyChange(change);
    }
    LaidFields.clear();
    for (const auto& f : NewFields) {
        LaidFields.push_back(f.Def);
    }
    LayoutFields(LaidFields);
}

// Every field and index of the source, kept.
void TRestructureRun::PlanFromSource() {
    const auto& fields = Source.Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        NewFields.push_back({fields[i], static_cast<int>(i)});
    }
    TEngineIndexFile& index = Source.IndexFile();
    PrimaryDef = index.Definition(0);
    for (int slot = 1; slot <= index.IndexCount(); ++slot) {
        TNewIndex ix;
        ix.Kept = true;
        ix.Def = index.Definition(slot);
        NewIndexes.push_back(std::move(ix));
    }
    TextDef = index.Definition(TextIndexSlot);
    PageSize = static_cast<uint32_t>(Source.DataFile().Header().IndexPageSize);
}

std::vector<TRestructureRun::TNewIndex>::iterator TRestructureRun::FindNewIndex(const std::string& name) {
    return std::find_if(NewIndexes.begin(), NewIndexes.end(),
                        [&](const TNewIndex& ix) { return SameEngineName(ix.Name(), name); });
}

void TRestructureRun::ApplyChange(const TTableRestructure::TChange& change) {
    const std::string& table = Request.TableName;
    switch (change.Kind) {
    case TTableRestructure::TKind::AddField: {
        if (TrimEngineName(change.Name).empty() || FindNewField(change.Name) >= 0) {
            throw EEngineError::Field(ERR_INVALID_FIELD, change.Name, table);
        }
        NewFields.push_back({TEngineDataFile::FieldsFromDefinition({change.Field}).front(), -1});
        break;
    }
    case TTableRestructure::TKind::DropField: {
        const int i = FindNewField(change.Name);
        if (i < 0 || FieldInUse(NewFields[static_cast<size_t>(i)])) {
            throw EEngineError::Field(ERR_INVALID_FIELD, change.Name, table);
        }
        NewFields.erase(NewFields.begin() + i);
        break;
    }
    case TTableRestructure::TKind::RedefineField:
        RedefineNewField(change);
        break;
    case TTableRestructure::TKind::AddIndex:
        if (TrimEngineName(change.Name).empty() || FindNewIndex(change.Name) != NewIndexes.end()) {
            throw EEngineError::Index(ERR_INVALID_INDEX_NAME, change.Name, table);
        }
        NewIndexes.push_back({false, {}, change.Index});
        break;
    case TTableRestructure::TKind::DropIndex: {
        auto it = FindNewIndex(change.Name);
        if (TrimEngineName(change.Name).empty() || it == NewIndexes.end()) {
            throw EEngineError::Index(ERR_INVALID_INDEX_NAME, change.Name, table);
        }
        NewIndexes.erase(it);
        break;
    }
    }
}

// A new type, sub-type and length for a field that is not a BLOB and does not become one.
void TRestructureRun::RedefineNewField(const TTableRestructure::TChange& change) {
    const std::string& table = Request.TableName;
    const int i = FindNewField(change.Name);
    if (i < 0) {
        throw EEngineError::Field(ERR_INVALID_FIELD, change.Name, table);
    }
    TEngineFieldDefinition& f = NewFields[static_cast<size_t>(i)].Def;
    if (f.IsBlob() || change.Field.DataType == dtBlob) {
        throw EEngineError::Field(ERR_INVALID_FIELD, change.Name, table);
    }
    f.DataType = change.Field.DataType;
    f.SubType = change.Field.SubType;
    f.Length = change.Field.Length;
    if (f.DataType != dtBCD) {
        f.Decimals = 0;
    }
    if (!f.DeterminesDataSize()) {
        throw EEngineError::Field(ERR_INVALID_FIELD, change.Name, table);
    }
}

// The new number of a source field (record ID and checksum pseudo-fields unchanged).
uint16_t TRestructureRun::NewFieldNum(uint16_t sourceNum) const {
    if (sourceNum == RecordIDFieldNum || sourceNum == RecordHashFieldNum) {
        return sourceNum;
    }
    const auto& fields = Source.Fields();
    for (size_t i = 0; i < NewFields.size(); ++i) {
        const int src = NewFields[i].SourceIndex;
        if (src >= 0 && fields[static_cast<size_t>(src)].FieldNum == sourceNum) {
            return LaidFields[i].FieldNum;
        }
    }
    // Only fields no index uses can be dropped, so every key field is still there.
    throw EEngineError::Table(ERR_HEADER_CORRUPT, Request.TableName);
}

// A kept definition with its key fields renumbered and, for a B-tree index, its key size worked out
// again from the new field sizes (a widened text field makes the key longer).
TEngineIndexDefinition TRestructureRun::Renumbered(const TEngineIndexDefinition& def, bool isText) const {
    TEngineIndexDefinition d = def;
    for (int k = 0; k < d.KeyFieldCount && k < MaxKeyFields; ++k) {
        d.KeyFields[static_cast<size_t>(k)] = NewFieldNum(d.KeyFields[static_cast<size_t>(k)]);
    }
    if (isText) {
        return d;
    }
    const std::string name = d.IndexName.empty() ? std::string(PrimaryIndexDisplayName) : d.IndexName;
    uint32_t raw = 0;
    const uint32_t pageSize = PageSize;
    if (!RawKeySizeOf(d, LaidFields, raw) || !KeySizeFits(raw, pageSize)) {
        throw EEngineError::Index(ERR_INVALID_KEY_SIZE, name, Request.TableName);
    }
    d.KeySize = static_cast<uint16_t>(raw + (d.KeyUnique ? 0u : 4u));
    if (!TPageFormat::Of(d, pageSize).Usable()) {
        throw EEngineError::Index(ERR_INVALID_KEY_SIZE, name, Request.TableName);
    }
    return d;
}

// The new table's three files, closed again.
void TRestructureRun::CreateNewTable() {
    const TEngineDataHeader& h = Source.DataFile().Header();
    const TTableDefinition current = Source.Structure(); // the password the table opened with

    TDataFileOptions options = TRewriteTable::DataFileOptions(h, current.Password);
    if (!IsValidNewBlobBlockSize(options.BlobBlockSize)) {
        options.BlobBlockSize = 512; // a table that had no BLOB field may have none set
    }
    TEngineDataFile data(Settings);
    NewTable->CreateDataFile(data, LaidFields, options);
    const auto& fields = data.FieldDefinitions();

    TEngineIndexFile& srcIndex = Source.IndexFile();
    TEngineIndexFile index(Settings);
    NewTable->CreateIndexFile(index, data, static_cast<uint32_t>(h.IndexPageSize));
    index.SetDefinition(0, Renumbered(PrimaryDef, false));
    int slot = 0;
    for (const auto& ix : NewIndexes) {
        if (ix.Kept) {
            ++slot;
            index.Header().IndexCount = static_cast<uint8_t>(slot);
            index.SetDefinition(slot, Renumbered(ix.Def, false));
            index.MarkHeaderDirty();
        } else {
            slot = index.AddSecondaryIndex(ix.Definition, fields);
        }
    }
    index.SetDefinition(TextIndexSlot, Renumbered(TextDef, true));
    index.MarkHeaderDirty();
    TRewriteTable::CopyTextIndexParams(srcIndex, index);
    index.CloseFile();

    if (data.HasBlobFields()) {
        TEngineBlobFile blob(Settings);
        NewTable->CreateBlobFile(blob, data.Header().BlobBlockSize, data.TableCipher());
        blob.CloseFile();
    }
    data.CloseFile();
}

// Converts one field's value from its old definition to its new one. Values that do not fit refuse
// the restructure: nothing is cut or lost.
void TRestructureRun::ConvertValue(const TEngineFieldDefinition& from, const uint8_t* source,
                                   const TEngineFieldDefinition& to, uint8_t* target) const {
    if (IsFieldNull(from, source)) {
        SetFieldNull(to, target);
        return;
    }
    if (from.DataType == to.DataType && from.SubType == to.SubType && from.DataSize == to.DataSize &&
        from.DataDecimals == to.DataDecimals) {
        std::memcpy(target + to.Offset, source + from.Offset, size_t{from.DataSize} + 1);
        return;
    }
    const std::string& table = Request.TableName;
    if (from.IsString() && to.IsString()) {
        const TStringCopy copied = CopyFieldString(from, source, to, target);
        if (copied != TStringCopy::Copied) {
            throw EEngineError::Field(copied == TStringCopy::TooLong ? ERR_MAX_VALUE : ERR_INVALID_FIELD,
                                      to.FieldName, table);
        }
        return;
    }
    const bool fromBytes = from.DataType == dtBytes || from.DataType == dtVarBytes;
    const bool toBytes = to.DataType == dtBytes || to.DataType == dtVarBytes;
    if (fromBytes && toBytes) {
        std::vector<uint8_t> value = GetFieldBytes(from, source);
        if (value.size() > to.DataSize) {
            // Trailing zero bytes are padding; anything else would be cut.
            if (std::any_of(value.begin() + to.DataSize, value.end(), [](uint8_t b) { return b != 0; })) {
                throw EEngineError::Field(ERR_MAX_VALUE, to.FieldName, table);
            }
            value.resize(to.DataSize);
        }
        SetFieldBytes(to, target, value.data(), value.size());
        return;
    }
    if (fromBytes || toBytes || !SetFieldFromText(to, target, FieldValueText(from, source))) {
        throw EEngineError::Field(ERR_INVALID_FIELD, to.FieldName, table);
    }
}

// The records into the new table through a cursor of its own, and the source's record-ID and
// auto-increment counters after them.
void TRestructureRun::CopyIntoNewTable() {
    TEngineCursor target(Db, NewTable->Name(), true, false);
    try {
        target.Open(TCursorOpenMode::Normal);
        target.SetBulkUpdate(true);
        CopyRecords(target);
        TEngineDataHeader& h = target.DataFile().MutableHeader();
        h.LastAutoIncID = std::max(h.LastAutoIncID, Source.DataFile().Header().LastAutoIncID);
        h.LastRecordID = Source.DataFile().Header().LastRecordID;
        target.DataFile().MarkHeaderDirty();
        target.Close();
    } catch (...) {
        TCloseSteps quietly; // the first error is the one to report
        quietly.Run([&] { target.Close(); });
        throw;
    }
}

// The active records in physical order, each with its record ID.
void TRestructureRun::CopyRecords(TEngineCursor& target) {
    TEngineDataFile& data = Source.DataFile();
    const auto& sourceFields = Source.Fields();
    const auto& targetFields = target.Fields();
    const int32_t count = data.PhysicalRecordCount();
    std::vector<uint8_t> rec(data.RecordLength());
    for (int32_t n = 1; n <= count; ++n) {
        data.GetRecord(n, rec.data());
        if (rec[RecordStatusOffset] != RecordActive) {
            continue;
        }
        std::vector<uint8_t> out = target.NewRecord(); // new fields take their defaults
        PutLE<int32_t>(out.data() + RecordIDOffset, GetLE<int32_t>(rec.data() + RecordIDOffset));
        TBlobChanges blobs;
        for (size_t i = 0; i < NewFields.size(); ++i) {
            const int src = NewFields[i].SourceIndex;
            if (src < 0) {
                continue;
            }
            const TEngineFieldDefinition& from = sourceFields[static_cast<size_t>(src)];
            const TEngineFieldDefinition& to = targetFields[i];
            if (from.IsBlob()) {
                if (!IsFieldNull(from, rec.data())) {
                    blobs[static_cast<int>(i)] = Source.ReadBlob(src, rec);
                }
                continue;
            }
            ConvertValue(from, rec.data(), to, out.data());
        }
        TRecordOps::Append(target, out, blobs, true);
    }
}

void TRestructureRun::RemoveNewTable() noexcept {
    if (NewTable) {
        NewTable->Remove();
    }
}

void TTableRestructure::Execute() {
    if (Changes.empty()) {
        return;
    }
    TRestructureRun run(*this);
    run.Execute();
}

// ---- one change -----------------------------------------------------------------------------------------

void AddTableField(TEngineDatabase& database, const std::string& tableName, const TFieldDefinition& field) {
    TTableRestructure(database, tableName).AddField(field).Execute();
}

void DropTableField(TEngineDatabase& database, const std::string& tableName, const std::string& fieldName) {
    TTableRestructure(database, tableName).DropField(fieldName).Execute();
}

void RedefineTableField(TEngineDatabase& database, const std::string& tableName, const std::string& fieldName,
                        uint8_t dataType, uint8_t subType, uint16_t length) {
    TTableRestructure(database, tableName).RedefineField(fieldName, dataType, subType, length).Execute();
}

void AddTableIndex(TEngineDatabase& database, const std::string& tableName, const TIndexDefinition& index) {
    TTableRestructure(database, tableName).AddIndex(index).Execute();
}

void DropTableIndex(TEngineDatabase& database, const std::string& tableName, const std::string& indexName) {
    TTableRestructure(database, tableName).DropIndex(indexName).Execute();
}

} // namespace crvnt
