// The engine cursor: opening and closing a table's files, the selected index, navigation, ranges and
// searches. The record operations themselves are in RecordOps.cpp.
#include "engine/table/EngineCursor.h"

#include "engine/index/IndexFile.h"
#include "engine/io/EngineSettings.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/DatasetTypes.h"
#include "engine/table/EngineDatabase.h"
#include "engine/table/EngineSession.h"
#include "engine/table/EngineTable.h"
#include "engine/table/RecordOps.h"
#include "engine/table/TableEngine.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace crvnt {

namespace {

bool IsIntegerLike(uint8_t t) {
    return t == dtSmallInt || t == dtInteger || t == dtWord || t == dtLargeInt || t == dtBoolean ||
           t == dtDate || t == dtTime;
}

std::string ValueText(const TCursorValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", *d);
        return buf;
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b ? "TRUE" : "FALSE";
    }
    return {};
}

} // namespace

// Stores a dataset value into a field of a record buffer, converting between the value's kind and the
// field's type. Raises EDatasetError when the value does not suit the field.
void StoreCursorValue(const TEngineFieldDefinition& f, uint8_t* rec, const TCursorValue& v) {
    auto invalid = [&]() {
        throw EDatasetError("'" + ValueText(v) + "' is not a valid value for field '" + f.FieldName + "'");
    };
    if (std::holds_alternative<std::monostate>(v)) {
        SetFieldNull(f, rec);
        return;
    }
    if (f.DataType == dtString) {
        SetFieldString(f, rec, ValueText(v));
        return;
    }
    if (f.DataType == dtBytes || f.DataType == dtVarBytes) {
        const std::string s = ValueText(v);
        SetFieldBytes(f, rec, s.data(), s.size());
        return;
    }
    if (f.DataType == dtBlob) {
        invalid();
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        if (IsIntegerLike(f.DataType) && f.DataType != dtDate && f.DataType != dtTime) {
            SetFieldInteger(f, rec, *i);
        } else if (f.DataType == dtDate || f.DataType == dtTime || f.DataType == dtTimeStamp) {
            SetFieldDateTime(f, rec, static_cast<double>(*i));
        } else {
            SetFieldFloat(f, rec, static_cast<double>(*i));
        }
        return;
    }
    if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) {
            invalid();
        }
        if (f.DataType == dtDate || f.DataType == dtTime || f.DataType == dtTimeStamp) {
            SetFieldDateTime(f, rec, *d);
        } else {
            SetFieldFloat(f, rec, *d);
        }
        return;
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        if (f.DataType == dtBoolean) {
            SetFieldBoolean(f, rec, *b);
        } else {
            SetFieldInteger(f, rec, *b ? 1 : 0);
        }
        return;
    }
    if (!SetFieldFromText(f, rec, std::get<std::string>(v))) {
        invalid();
    }
}

TEngineCursor::TEngineCursor(TEngineDatabase& database, std::string tableName, bool exclusive, bool readOnly)
    : FDatabase(database), FTableName(std::move(tableName)), FExclusive(exclusive), FReadOnly(readOnly) {}

TEngineCursor::~TEngineCursor() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; Close reports when called directly.
    }
}

TEngineSession& TEngineCursor::Session() {
    return FDatabase.Session();
}

const TEngineSettings& TEngineCursor::Settings() const {
    return FDatabase.Session().Engine().Settings();
}

bool TEngineCursor::IsOpen() const {
    return FOpen;
}
bool TEngineCursor::IndexFileReplaced() const {
    return FIndexReplaced;
}

bool TEngineCursor::ReadOnly() const {
    if (FReadOnly) {
        return true;
    }
    return FOpen && (FData->IsReadOnly() || FIndexReadOnly || (FBlob && FBlob->IsReadOnly()));
}

std::string TEngineCursor::DataFilePath() const {
    return FDatabase.TableFilePath(FTableName, Settings().TableDataExtension);
}
std::string TEngineCursor::IndexFilePath() const {
    return FDatabase.TableFilePath(FTableName, Settings().TableIndexExtension);
}
std::string TEngineCursor::BlobFilePath() const {
    return FDatabase.TableFilePath(FTableName, Settings().TableBlobExtension);
}

TEngineDataFile& TEngineCursor::DataFile() {
    RequireOpen();
    return *FData;
}
TEngineIndexFile& TEngineCursor::IndexFile() {
    RequireOpen();
    return *FIndex;
}
TEngineBlobFile* TEngineCursor::BlobFile() {
    RequireOpen();
    return FBlob.get();
}

const TEngineDataFile& TEngineCursor::DataFile() const {
    RequireOpen();
    return *FData;
}
const TEngineIndexFile& TEngineCursor::IndexFile() const {
    RequireOpen();
    return *FIndex;
}
const TEngineBlobFile* TEngineCursor::BlobFile() const {
    RequireOpen();
    return FBlob.get();
}

void TEngineCursor::RequireOpen() const {
    if (!FOpen) {
        throw EDatasetError("Cannot perform this operation on a closed dataset");
    }
}

// ---- open and close ---------------------------------------------------------------------------------

void TEngineCursor::Open(TCursorOpenMode mode) {
    if (FOpen) {
        throw EEngineError::Table(ERR_TABLE_IN_USE, FTableName);
    }
    TEngineDatabase::CheckTableName(FTableName);
    FDatabase.Open();
    FDatabaseOpened = true;
    try {
        const TEngineSettings& s = Settings();
        FUseKey = FDatabase.TableUseKey(FTableName);
        Session().Engine().AcquireTableUse(FUseKey, FExclusive, FTableName);
        FUseAcquired = true;
        const bool readOnly = FReadOnly || FDatabase.IsReadOnly();
        const TFileLockMode lock = FExclusive ? TFileLockMode::Exclusive : TFileLockMode::Shared;
        const bool repairing = mode == TCursorOpenMode::Repairing;

        FData = std::make_unique<TEngineDataFile>(s);
        TDataOpenOptions options;
        options.ReadOnly = readOnly;
        options.Lock = lock;
        options.Repairing = repairing;
        options.Passwords = Session().Passwords();
        FData->OpenFile(DataFilePath(), FTableName, options);
        if (FData->HasBlobFields()) {
            FBlob = std::make_unique<TEngineBlobFile>(s);
            FBlob->OpenFile(BlobFilePath(), FTableName, FData->Header().BlobBlockSize, FData->TableCipher(),
                            readOnly || FData->IsReadOnly(), lock);
        }
        OpenIndexFile(repairing);
        FOpen = true;
        FSlot = 0;
        FRange.reset();
        ClearPosition();
    } catch (...) {
        ReleaseResources();
        throw;
    }
}

TIndexFileOptions TEngineCursor::IndexOptions(const TEngineSettings& s, const TEngineDataFile& data) {
    TIndexFileOptions o;
    o.PageSize = static_cast<uint32_t>(data.Header().IndexPageSize);
    o.LocaleID = data.Header().LocaleID;
    o.Cipher = data.TableCipher();
    o.Signatures = {s.SignatureDigest(), TEngineSettings::DefaultSignatureDigest()};
    o.BufferSize = s.MaxTableIndexBufferSize;
    o.BufferCount = s.MaxTableIndexBufferCount;
    return o;
}

void TEngineCursor::OpenIndexFile(bool repairing) {
    const TEngineSettings& s = Settings();
    const bool readOnly = FReadOnly || FDatabase.IsReadOnly() || FData->IsReadOnly();
    const TFileLockMode lock = FExclusive ? TFileLockMode::Exclusive : TFileLockMode::Shared;
    const std::string path = IndexFilePath();
    FIndexReplaced = false;
    FIndex = std::make_unique<TEngineIndexFile>();
    try {
        FIndex->OpenFile(path, FTableName, readOnly, lock, IndexOptions(s, *FData));
        FIndexReadOnly = readOnly || ::access(path.c_str(), W_OK) != 0;
        FIndex->SetFields(FData->FieldDefinitions(), FData->RecordLength());
        if (!repairing) {
            FIndex->CheckHeader(FData->FieldDefinitions());
        }
        return;
    } catch (const EEngineError& e) {
        if ((e.ErrorCode != ERR_FILE_NOT_FOUND && e.ErrorCode != ERR_READ) || readOnly) {
            throw;
        }
    }
    // A missing or unreadable index file is replaced by a new one holding only the default
    // definitions (primary index on the record ID, "Sys Text" without fields); verify then finds it
    // empty and repair rebuilds it from the records.
    FIndex = std::make_unique<TEngineIndexFile>();
    FIndex->CreateFile(path, FTableName, lock, IndexOptions(s, *FData));
    FIndex->SetFields(FData->FieldDefinitions(), FData->RecordLength());
    FIndexReadOnly = false;
    FIndexReplaced = true;
}

void TEngineCursor::ReleaseResources() noexcept {
    auto quietly = [](auto&& f) {
        try {
            f();
        } catch (...) {
            // Releasing goes on: every file, the register entry and the database reference.
        }
    };
    if (FBlob) {
        quietly([&] { FBlob->CloseFile(); });
    }
    if (FIndex) {
        quietly([&] { FIndex->CloseFile(); });
    }
    if (FData) {
        quietly([&] { FData->CloseFile(); });
    }
    FBlob.reset();
    FIndex.reset();
    FData.reset();
    if (FUseAcquired) {
        Session().Engine().ReleaseTableUse(FUseKey);
        FUseAcquired = false;
    }
    if (FDatabaseOpened) {
        FDatabase.Close();
        FDatabaseOpened = false;
    }
    FOpen = false;
    FRange.reset();
    ClearPosition();
}

void TEngineCursor::Close() {
    if (!FOpen && !FDatabaseOpened) {
        return;
    }
    std::exception_ptr failure;
    try {
        if (FOpen) {
            FlushAll();
            if (FBlob) {
                FBlob->CloseFile();
            }
            FIndex->CloseFile();
            FData->CloseFile();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    ReleaseResources();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TEngineCursor::FlushAll() {
    RequireOpen();
    if (ReadOnly()) {
        return;
    }
    FData->Flush();
    FIndex->Flush();
    if (FBlob) {
        FBlob->Flush();
    }
}

void TEngineCursor::SetBulkUpdate(bool bulk) {
    FBulkUpdate = bulk;
    if (!bulk && FOpen) {
        FlushAll();
    }
}

// Shared tables: other processes may have changed the files since our last look.
void TEngineCursor::SyncShared() {
    if (FExclusive || !FOpen) {
        return;
    }
    if (FData->CheckForChanges()) {
        FIndex->CheckForChanges();
        if (FBlob) {
            FBlob->ReadHeader();
        }
    }
}

void TEngineCursor::BeginWrite() {
    RequireOpen();
    if (ReadOnly()) {
        throw EEngineError::Table(ERR_ACCESS_DENIED, FTableName);
    }
    if (!FExclusive) {
        FDatabase.WriteLockTable(FTableName);
        try {
            SyncShared();
        } catch (...) {
            FDatabase.WriteUnlockTable(FTableName);
            throw;
        }
    }
}

void TEngineCursor::EndWrite(bool succeeded) {
    std::exception_ptr failure;
    try {
        if (!FExclusive) {
            // Other sessions see the change through the headers' update stamps.
            FData->WriteHeader(true);
            FIndex->WriteHeader(true);
            if (FBlob) {
                FBlob->WriteHeader(true);
            }
            FlushAll();
        } else if (!FBulkUpdate && succeeded) {
            FlushAll();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!FExclusive) {
        try {
            FDatabase.WriteUnlockTable(FTableName);
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    // After a refused operation its own error is the one the caller sees.
    if (failure && succeeded) {
        std::rethrow_exception(failure);
    }
}

// ---- structure --------------------------------------------------------------------------------------

const std::vector<TEngineFieldDefinition>& TEngineCursor::Fields() const {
    RequireOpen();
    return FData->FieldDefinitions();
}

int TEngineCursor::FieldIndex(const std::string& name) const {
    RequireOpen();
    const auto& fields = FData->FieldDefinitions();
    // The name as stored is the usual case and needs no case mapping.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].FieldName == name) {
            return static_cast<int>(i);
        }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
        if (SameEngineName(fields[i].FieldName, name)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

uint32_t TEngineCursor::RecordLength() const {
    RequireOpen();
    return FData->RecordLength();
}

TTableDefinition TEngineCursor::Structure() const {
    RequireOpen();
    TTableDefinition spec;
    const auto& h = FData->Header();
    const auto& fields = FData->FieldDefinitions();
    spec.Name = FTableName;
    for (const auto& f : fields) {
        TFieldDefinition fs;
        fs.Name = f.FieldName;
        fs.DataType = f.DataType;
        fs.SubType = f.SubType;
        fs.Length = f.Length;
        fs.Decimals = f.Decimals;
        fs.Required = f.Required;
        fs.Default = f.Default;
        fs.Minimum = f.Minimum;
        fs.Maximum = f.Maximum;
        fs.Compression = f.Compression;
        fs.CharCase = f.CharCase;
        fs.Description = f.Description;
        spec.Fields.push_back(std::move(fs));
    }
    spec.Primary = IndexDefinitionOf(FIndex->Definition(0), fields);
    if (spec.Primary.Fields.size() == 1 && spec.Primary.Fields[0] == RecordIDFieldName &&
        !spec.Primary.Descending[0]) {
        spec.Primary.Fields.clear(); // the default primary index on the record ID alone
        spec.Primary.Descending.clear();
    }
    for (int slot = 1; slot <= FIndex->IndexCount(); ++slot) {
        spec.Indexes.push_back(IndexDefinitionOf(FIndex->Definition(slot), fields));
    }
    const TEngineIndexDefinition& text = FIndex->Definition(TextIndexSlot);
    for (int k = 0; k < text.KeyFieldCount && k < MaxKeyFields; ++k) {
        spec.TextIndexFields.push_back(KeyFieldName(fields, text.KeyFields[static_cast<size_t>(k)]));
    }
    spec.LocaleID = h.LocaleID;
    spec.UserMajorVersion = h.UserMajorVersion;
    spec.UserMinorVersion = h.UserMinorVersion;
    spec.Description = h.Description;
    if (h.Encrypted) {
        // The password the table opened with (it is kept in memory only, never written out).
        for (const auto& p : FDatabase.Session().Passwords()) {
            if (TEngineCipher(p).MatchesDigest(h.Digest.data())) {
                spec.Password = p;
                break;
            }
        }
    }
    spec.IndexPageSize = static_cast<uint32_t>(h.IndexPageSize);
    spec.BlobBlockSize = static_cast<uint32_t>(h.BlobBlockSize);
    spec.LastAutoIncID = h.LastAutoIncID;
    return spec;
}

void TEngineCursor::CreateTableFiles(TEngineDatabase& database, const TTableDefinition& spec,
                                     bool overwrite) {
    TEngineDatabase::CheckTableName(spec.Name);
    const TEngineSettings& s = database.Session().Engine().Settings();
    if (database.TableExists(spec.Name)) {
        if (!overwrite) {
            throw EEngineError::Table(ERR_TABLE_EXISTS, spec.Name);
        }
        if (database.Session().Engine().TableInUse(database.TableUseKey(spec.Name))) {
            throw EEngineError::Table(ERR_ACCESS_DENIED, spec.Name);
        }
    }
    const std::string dataPath = database.TableFilePath(spec.Name, s.TableDataExtension);
    const std::string indexPath = database.TableFilePath(spec.Name, s.TableIndexExtension);
    const std::string blobPath = database.TableFilePath(spec.Name, s.TableBlobExtension);
    bool created = false;
    try {
        TEngineDataFile data(s);
        data.CreateFile(dataPath, spec, TFileLockMode::Exclusive, overwrite);
        created = true;
        TEngineIndexFile index;
        index.CreateFile(indexPath, spec.Name, TFileLockMode::Exclusive, IndexOptions(s, data));
        const auto& fields = data.FieldDefinitions();
        index.SetFields(fields, data.RecordLength());
        if (!spec.Primary.Fields.empty()) {
            index.AddPrimaryIndex(spec.Primary, fields);
        }
        for (const auto& ix : spec.Indexes) {
            index.AddSecondaryIndex(ix, fields);
        }
        if (!spec.TextIndexFields.empty()) {
            index.SetTextIndex(spec.TextIndexFields, fields);
        }
        if (data.HasBlobFields()) {
            TEngineBlobFile blob(s);
            blob.CreateFile(blobPath, spec.Name, data.Header().BlobBlockSize, data.TableCipher(),
                            TFileLockMode::Exclusive, true);
            blob.CloseFile();
        } else {
            ::unlink(blobPath.c_str()); // a BLOB file left from an overwritten table
        }
        index.CloseFile();
        data.CloseFile();
    } catch (...) {
        if (created) {
            // Do not leave half a table behind.
            ::unlink(dataPath.c_str());
            ::unlink(indexPath.c_str());
            ::unlink(blobPath.c_str());
        }
        throw;
    }
}

// ---- index selection ----------------------------------------------------------------------------------

void TEngineCursor::SelectIndex(const std::string& indexName) {
    RequireOpen();
    int slot = -1;
    if (TrimEngineName(indexName).empty()) {
        slot = 0;
    } else {
        slot = FIndex->FindIndex(indexName);
        if (slot == 0) {
            slot = -1;
        }
    }
    if (slot < 0) {
        throw EEngineError::Index(ERR_INVALID_INDEX_NAME, indexName, FTableName);
    }
    if (slot == FSlot) {
        return;
    }
    const int32_t current = FCurrentRecNo;
    FSlot = slot;
    FRange.reset();
    ClearPosition();
    if (current > 0) {
        GotoRecordNumber(current);
    }
}

std::string TEngineCursor::IndexName() const {
    RequireOpen();
    return FSlot == 0 ? std::string() : FIndex->Definition(FSlot).IndexName;
}

std::vector<int> TEngineCursor::IndexKeyFields() const {
    RequireOpen();
    std::vector<int> out;
    for (const auto& part : FIndex->KeyLayout(FSlot).Parts) {
        out.push_back(part.FieldNum == RecordIDFieldNum ? -1 : static_cast<int>(part.FieldNum) - 1);
    }
    return out;
}

// ---- position ---------------------------------------------------------------------------------------------

void TEngineCursor::ClearPosition() {
    FPos.Clear();
    FCurrentRecNo = 0;
    FCurrent.clear();
    FEof = true;
    FBof = true;
}

const std::vector<uint8_t>& TEngineCursor::CurrentRecord() const {
    if (FCurrentRecNo <= 0) {
        throw EEngineError::Table(ERR_NO_CURRENT_RECORD, FTableName);
    }
    return FCurrent;
}

int32_t TEngineCursor::CurrentRecordID() const {
    const auto& rec = CurrentRecord();
    int32_t id = 0;
    std::memcpy(&id, rec.data() + RecordIDOffset, 4);
    return id;
}

void TEngineCursor::LoadPosition(const TIndexPosition& pos) {
    std::vector<uint8_t> rec(FData->RecordLength());
    FData->GetRecord(pos.RecordNumber, rec.data());
    FPos = pos;
    FCurrentRecNo = pos.RecordNumber;
    FCurrent = std::move(rec);
}

void TEngineCursor::Resync() {
    RequireOpen();
    if (FCurrentRecNo > 0) {
        SyncShared();
        FData->GetRecord(FCurrentRecNo, FCurrent.data());
    }
}

bool TEngineCursor::InRange(const std::vector<uint8_t>& key) const {
    if (!FRange) {
        return true;
    }
    const TKeyLayout& layout = FIndex->KeyLayout(FSlot);
    return layout.Compare(FRange->StartKey.data(), key.data()) <= 0 &&
           layout.Compare(key.data(), FRange->EndKey.data()) <= 0;
}

bool TEngineCursor::First() {
    RequireOpen();
    SyncShared();
    TIndexPosition pos;
    bool ok = FRange ? FIndex->Seek(FSlot, FRange->StartKey.data(), pos) : FIndex->First(FSlot, pos);
    if (ok && !InRange(pos.Key)) {
        ok = false;
    }
    if (!ok) {
        ClearPosition();
        return false;
    }
    LoadPosition(pos);
    FBof = true;
    FEof = false;
    return true;
}

bool TEngineCursor::Last() {
    RequireOpen();
    SyncShared();
    TIndexPosition pos;
    bool ok = FRange ? FIndex->SeekLast(FSlot, FRange->EndKey.data(), pos) : FIndex->Last(FSlot, pos);
    if (ok && !InRange(pos.Key)) {
        ok = false;
    }
    if (!ok) {
        ClearPosition();
        return false;
    }
    LoadPosition(pos);
    FEof = true;
    FBof = false;
    return true;
}

bool TEngineCursor::Next() {
    RequireOpen();
    if (FCurrentRecNo <= 0) {
        FEof = true;
        return false;
    }
    SyncShared();
    TIndexPosition pos = FPos;
    if (!FIndex->Next(FSlot, pos) || !InRange(pos.Key)) {
        FEof = true;
        return false;
    }
    LoadPosition(pos);
    FEof = false;
    FBof = false;
    return true;
}

bool TEngineCursor::Prior() {
    RequireOpen();
    if (FCurrentRecNo <= 0) {
        FBof = true;
        return false;
    }
    SyncShared();
    TIndexPosition pos = FPos;
    if (!FIndex->Prior(FSlot, pos) || !InRange(pos.Key)) {
        FBof = true;
        return false;
    }
    LoadPosition(pos);
    FEof = false;
    FBof = false;
    return true;
}

std::vector<uint8_t> TEngineCursor::KeyOf(int slot, const std::vector<uint8_t>& record) const {
    const TKeyLayout& layout = FIndex->KeyLayout(slot);
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildKey(record.data(), record.size(), key.data());
    return key;
}

bool TEngineCursor::GotoRecordNumber(int32_t recNo) {
    RequireOpen();
    SyncShared();
    if (recNo <= 0 || recNo > FData->PhysicalRecordCount()) {
        return false;
    }
    std::vector<uint8_t> rec(FData->RecordLength());
    FData->GetRecord(recNo, rec.data());
    if (rec[RecordStatusOffset] != RecordActive) {
        return false;
    }
    const std::vector<uint8_t> key = KeyOf(FSlot, rec);
    TIndexPosition pos;
    if (!FIndex->Seek(FSlot, key.data(), pos) || pos.RecordNumber != recNo ||
        FIndex->KeyLayout(FSlot).Compare(pos.Key.data(), key.data()) != 0) {
        return false;
    }
    FPos = pos;
    FCurrentRecNo = recNo;
    FCurrent = std::move(rec);
    FEof = false;
    FBof = false;
    return true;
}

// ---- ranges and searches ---------------------------------------------------------------------------------

std::vector<uint8_t> TEngineCursor::PartialKey(int slot, const std::vector<TCursorValue>& values,
                                               bool high) const {
    const TKeyLayout& layout = FIndex->KeyLayout(slot);
    if (values.size() > layout.Parts.size()) {
        throw EDatasetError("More key values than key fields in the index of the table '" + FTableName + "'");
    }
    std::vector<uint8_t> rec(FData->RecordLength(), 0);
    const auto& fields = FData->FieldDefinitions();
    for (size_t i = 0; i < values.size(); ++i) {
        const TKeyPart& part = layout.Parts[i];
        if (part.FieldNum == RecordIDFieldNum) {
            int32_t id = 0;
            if (const auto* v = std::get_if<int64_t>(&values[i])) {
                id = static_cast<int32_t>(*v);
            }
            std::memcpy(rec.data() + RecordIDOffset, &id, 4);
            continue;
        }
        const TEngineFieldDefinition* f = FindKeyField(fields, part.FieldNum);
        if (f == nullptr) {
            throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, FTableName);
        }
        StoreCursorValue(*f, rec.data(), values[i]);
    }
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildPartialKey(rec.data(), rec.size(), values.size(), high, key.data());
    return key;
}

void TEngineCursor::SetRange(const std::vector<TCursorValue>& startValues,
                             const std::vector<TCursorValue>& endValues) {
    RequireOpen();
    TRange r;
    r.Start = startValues;
    r.End = endValues;
    r.StartKey = PartialKey(FSlot, startValues, false);
    r.EndKey = PartialKey(FSlot, endValues, true);
    FRange = std::move(r);
    ClearPosition();
}

void TEngineCursor::CancelRange() {
    RequireOpen();
    FRange.reset();
}

bool TEngineCursor::FindKey(const std::vector<TCursorValue>& values) {
    RequireOpen();
    SyncShared();
    const std::vector<uint8_t> low = PartialKey(FSlot, values, false);
    const std::vector<uint8_t> high = PartialKey(FSlot, values, true);
    const TKeyLayout& layout = FIndex->KeyLayout(FSlot);
    TIndexPosition pos;
    if (!FIndex->Seek(FSlot, low.data(), pos) || layout.Compare(pos.Key.data(), high.data()) > 0 ||
        !InRange(pos.Key)) {
        return false;
    }
    LoadPosition(pos);
    FEof = false;
    FBof = false;
    return true;
}

bool TEngineCursor::FieldMatches(int fieldIndex, const std::vector<uint8_t>& rec, const TCursorValue& value,
                                 bool caseInsensitive, bool partialKey) {
    const TEngineFieldDefinition& f = FData->FieldDefinitions()[static_cast<size_t>(fieldIndex)];
    const bool wantNull = std::holds_alternative<std::monostate>(value);
    if (f.DataType == dtString || f.IsMemo()) {
        std::string have = f.DataType == dtString ? GetFieldString(f, rec.data()) : ReadBlob(fieldIndex, rec);
        std::string want = wantNull ? std::string() : ValueText(value);
        if (caseInsensitive) {
            have = UpperEngineText(have);
            want = UpperEngineText(want);
        }
        if (partialKey) {
            return have.compare(0, want.size(), want) == 0;
        }
        return have == want;
    }
    const bool isNull = IsFieldNull(f, rec.data());
    if (wantNull || isNull) {
        return wantNull && isNull;
    }
    if (f.IsBlob()) {
        return ReadBlob(fieldIndex, rec) == ValueText(value);
    }
    std::vector<uint8_t> tmp(rec.size(), 0);
    try {
        StoreCursorValue(f, tmp.data(), value);
    } catch (const std::exception&) {
        return false; // a value the field cannot hold matches nothing
    }
    if (f.DataType == dtFloat || f.DataType == dtTimeStamp) {
        return GetFieldFloat(f, rec.data()) == GetFieldFloat(f, tmp.data());
    }
    return std::memcmp(rec.data() + f.Offset, tmp.data() + f.Offset, f.DataSize + 1u) == 0;
}

bool TEngineCursor::Locate(const std::vector<int>& fieldIndexes, const std::vector<TCursorValue>& values,
                           bool caseInsensitive, bool partialKey) {
    RequireOpen();
    SyncShared();
    if (fieldIndexes.size() != values.size() || fieldIndexes.empty()) {
        throw EDatasetError("Locate needs one value for each field");
    }
    const auto& fields = FData->FieldDefinitions();
    auto matches = [&](const std::vector<uint8_t>& rec) {
        for (size_t i = 0; i < fieldIndexes.size(); ++i) {
            if (!FieldMatches(fieldIndexes[i], rec, values[i], caseInsensitive, partialKey)) {
                return false;
            }
        }
        return true;
    };

    // An index whose leading key fields are exactly the located fields finds the candidates.
    int useSlot = -1;
    std::vector<TCursorValue> ordered;
    if (!partialKey) {
        for (int slot = 0; slot <= FIndex->IndexCount() && useSlot < 0; ++slot) {
            const TKeyLayout& layout = FIndex->KeyLayout(slot);
            if (layout.Parts.size() < fieldIndexes.size()) {
                continue;
            }
            std::vector<TCursorValue> vals;
            bool fits = true;
            for (size_t k = 0; k < fieldIndexes.size() && fits; ++k) {
                const uint16_t num = layout.Parts[k].FieldNum;
                fits = false;
                for (size_t i = 0; i < fieldIndexes.size(); ++i) {
                    if (fields[static_cast<size_t>(fieldIndexes[i])].FieldNum == num) {
                        const auto& f = fields[static_cast<size_t>(fieldIndexes[i])];
                        // A case-sensitive index cannot find case-insensitive matches of strings.
                        fits = !(caseInsensitive && f.DataType == dtString && !layout.CaseInsensitive);
                        vals.push_back(values[i]);
                        break;
                    }
                }
            }
            if (fits) {
                useSlot = slot;
                ordered = std::move(vals);
            }
        }
    }

    if (useSlot >= 0) {
        std::vector<uint8_t> low;
        std::vector<uint8_t> high;
        try {
            low = PartialKey(useSlot, ordered, false);
            high = PartialKey(useSlot, ordered, true);
        } catch (const EDatasetError&) {
            return false; // a value the key field cannot hold matches nothing
        }
        const TKeyLayout& layout = FIndex->KeyLayout(useSlot);
        const TKeyLayout& current = FIndex->KeyLayout(FSlot);
        TIndexPosition pos;
        bool ok = FIndex->Seek(useSlot, low.data(), pos);
        int32_t best = 0;
        std::vector<uint8_t> bestKey;
        std::vector<uint8_t> rec(FData->RecordLength());
        while (ok && layout.Compare(pos.Key.data(), high.data()) <= 0) {
            FData->GetRecord(pos.RecordNumber, rec.data());
            if (rec[RecordStatusOffset] == RecordActive && matches(rec)) {
                std::vector<uint8_t> key = KeyOf(FSlot, rec);
                if (InRange(key) && (best == 0 || current.Compare(key.data(), bestKey.data()) < 0)) {
                    best = pos.RecordNumber;
                    bestKey = std::move(key);
                }
                if (useSlot == FSlot) {
                    break; // the first match in the selected order
                }
            }
            ok = FIndex->Next(useSlot, pos);
        }
        return best > 0 && GotoRecordNumber(best);
    }

    // No index fits: scan the selected order from the start of the range.
    TIndexPosition pos;
    bool ok = FRange ? FIndex->Seek(FSlot, FRange->StartKey.data(), pos) : FIndex->First(FSlot, pos);
    std::vector<uint8_t> rec(FData->RecordLength());
    while (ok && InRange(pos.Key)) {
        FData->GetRecord(pos.RecordNumber, rec.data());
        if (matches(rec)) {
            LoadPosition(pos);
            FEof = false;
            FBof = false;
            return true;
        }
        ok = FIndex->Next(FSlot, pos);
    }
    return false;
}

int64_t TEngineCursor::RecordCount() {
    RequireOpen();
    SyncShared();
    if (!FRange) {
        return FData->Header().RecordCount;
    }
    TIndexPosition pos;
    int64_t n = 0;
    bool ok = FIndex->Seek(FSlot, FRange->StartKey.data(), pos);
    while (ok && InRange(pos.Key)) {
        ++n;
        ok = FIndex->Next(FSlot, pos);
    }
    return n;
}

// ---- records
// ------------------------------------------------------------------------------------------------

std::vector<uint8_t> TEngineCursor::NewRecord() const {
    RequireOpen();
    std::vector<uint8_t> rec(FData->RecordLength(), 0);
    ApplyRecordDefaults(FData->FieldDefinitions(), rec.data());
    return rec;
}

std::string TEngineCursor::ReadBlob(int fieldIndex, const std::vector<uint8_t>& record) {
    RequireOpen();
    const auto& fields = FData->FieldDefinitions();
    if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= fields.size() ||
        !fields[static_cast<size_t>(fieldIndex)].IsBlob()) {
        throw EEngineError::Table(ERR_INVALID_FIELD, FTableName);
    }
    const TEngineFieldDefinition& f = fields[static_cast<size_t>(fieldIndex)];
    if (!FBlob || record.size() < FData->RecordLength() || IsFieldNull(f, record.data())) {
        return {};
    }
    const std::vector<uint8_t> bytes = FBlob->ReadFieldBlob(f, record.data());
    return std::string(bytes.begin(), bytes.end());
}

int32_t TEngineCursor::AppendRecord(std::vector<uint8_t> record, const TBlobChanges& blobs,
                                    bool suppressRecordID) {
    RequireOpen();
    BeginWrite();
    int32_t recNo = 0;
    try {
        recNo = TRecordOps::Append(*this, record, blobs, suppressRecordID);
    } catch (...) {
        EndWrite(false);
        throw;
    }
    EndWrite(true);
    GotoRecordNumber(recNo);
    return recNo;
}

void TEngineCursor::ModifyRecord(std::vector<uint8_t> record, const TBlobChanges& blobs) {
    RequireOpen();
    if (FCurrentRecNo <= 0) {
        throw EEngineError::Table(ERR_NO_CURRENT_RECORD, FTableName);
    }
    const int32_t recNo = FCurrentRecNo;
    BeginWrite();
    try {
        TRecordOps::Modify(*this, recNo, record, blobs);
    } catch (...) {
        EndWrite(false);
        throw;
    }
    EndWrite(true);
    // The record stays current, at its new place in the index.
    if (!GotoRecordNumber(recNo)) {
        ClearPosition();
    }
}

void TEngineCursor::DeleteRecord() {
    RequireOpen();
    if (FCurrentRecNo <= 0) {
        throw EEngineError::Table(ERR_NO_CURRENT_RECORD, FTableName);
    }
    const int32_t recNo = FCurrentRecNo;
    BeginWrite();
    try {
        TRecordOps::Delete(*this, recNo);
    } catch (...) {
        EndWrite(false);
        throw;
    }
    EndWrite(true);
    // The next record becomes current; at the end the prior one.
    TIndexPosition pos = FPos;
    if (FIndex->Next(FSlot, pos) && InRange(pos.Key)) {
        LoadPosition(pos);
        FEof = false;
        FBof = false;
        return;
    }
    pos = FPos;
    if (FIndex->Prior(FSlot, pos) && InRange(pos.Key)) {
        LoadPosition(pos);
        FEof = true;
        FBof = false;
        return;
    }
    ClearPosition();
}

void TEngineCursor::EmptyTable() {
    RequireOpen();
    if (!FExclusive) {
        throw EEngineError::Table(ERR_MUST_BE_EXCLUSIVE, FTableName);
    }
    BeginWrite();
    try {
        TRecordOps::Empty(*this);
    } catch (...) {
        EndWrite(false);
        throw;
    }
    EndWrite(true);
    ClearPosition();
}

int32_t TEngineCursor::GetLastAutoIncValue() {
    RequireOpen();
    SyncShared();
    return FData->Header().LastAutoIncID;
}

void TEngineCursor::CheckRecordValidity(const std::vector<uint8_t>& record) const {
    RequireOpen();
    TRecordOps::CheckValidity(FData->FieldDefinitions(), record.data(), FTableName);
}

} // namespace crvnt
