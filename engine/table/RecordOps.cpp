// Record operations: append, modify, delete and empty, and the cursor's record calls that frame them
// (each one write operation, see TCursorWriteScope) and reposition the cursor afterwards.
//
// Order of work in each operation: everything that can refuse the operation (validity, duplicate
// keys, a record changed under us, a missing index entry) is checked first, so that a refusal leaves
// the table as it was; then the BLOB chains, the record and its header counters, then the keys.
#include "engine/table/RecordOps.h"

#include "engine/index/IndexFile.h"
#include "engine/io/ByteOrder.h"
#include "engine/record/BlobFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/CursorWriteScope.h"
#include "engine/table/DeferredKeys.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace crvnt {

namespace {

// The counters hand out the largest 32-bit integer followed by 1.
int32_t NextCounter(int32_t v) {
    return (v == INT32_MAX || v < 0) ? 1 : v + 1;
}

using TKey = std::vector<uint8_t>;

void CheckBuffer(const TEngineDataFile& data, const std::vector<uint8_t>& record) {
    if (record.size() != data.RecordLength()) {
        throw EEngineError::Table(ERR_DATA_BUFFERS_CORRUPT, data.TableName());
    }
}

// Writes a BLOB value into the chain a slot already has; a chain found broken is abandoned for a new
// one instead of failing the operation half-way (repair or optimize give its blocks back later).
TBlobReference WriteChain(TEngineBlobFile& blob, const TBlobReference& existing, int32_t signature,
                          const std::string& bytes, uint8_t compression) {
    try {
        return blob.WriteBlob(existing, signature, bytes.data(), bytes.size(), compression);
    } catch (const EEngineError& e) {
        if (existing.FirstBlock == 0 ||
            (e.ErrorCode != ERR_BLOB_BUFFERS_CORRUPT && e.ErrorCode != ERR_INVALID_BLOB_HANDLE)) {
            throw;
        }
    }
    return blob.WriteBlob(TBlobReference{}, signature, bytes.data(), bytes.size(), compression);
}

TBlobReference EmptyChain(TEngineBlobFile& blob, const TBlobReference& existing, int32_t signature) {
    if (existing.FirstBlock <= 0) {
        return TBlobReference{};
    }
    try {
        return blob.EmptyBlob(existing, signature);
    } catch (const EEngineError& e) {
        if (e.ErrorCode != ERR_BLOB_BUFFERS_CORRUPT && e.ErrorCode != ERR_INVALID_BLOB_HANDLE) {
            throw;
        }
    }
    return TBlobReference{};
}

// The full-text keys of a record (sorted, distinct). BLOB text comes from the pending changes when
// given, else from the BLOB file.
std::vector<TKey> TextKeysOfRecord(TEngineDataFile& data, TEngineIndexFile& index, TEngineBlobFile* blob,
                                   const std::vector<uint8_t>& rec, const TBlobChanges* changes) {
    std::vector<TKey> keys;
    const TEngineIndexDefinition& def = index.Definition(TextIndexSlot);
    if (def.KeyFieldCount == 0) {
        return keys;
    }
    const TTextIndexParams params = index.ReadTextParams();
    const int32_t id = GetLE<int32_t>(rec.data() + RecordIDOffset);
    const auto& fields = data.FieldDefinitions();
    for (int k = 0; k < def.KeyFieldCount && k < MaxKeyFields; ++k) {
        const uint16_t num = def.KeyFields[static_cast<size_t>(k)];
        const TEngineFieldDefinition* f = FindKeyField(fields, num);
        if (f == nullptr) {
            continue;
        }
        std::string text;
        if (f->IsString()) {
            text = GetFieldWordText(*f, rec.data());
        } else if (f->IsMemo()) {
            const int fieldIndex = f->FieldNum - 1;
            auto it = changes != nullptr ? changes->find(fieldIndex) : TBlobChanges::const_iterator{};
            if (changes != nullptr && it != changes->end()) {
                text = it->second;
            } else if (blob != nullptr && !IsFieldNull(*f, rec.data())) {
                const auto bytes = blob->ReadFieldBlob(*f, rec.data());
                text.assign(bytes.begin(), bytes.end());
            }
        } else {
            continue;
        }
        auto fieldKeys = TextKeysOf(num, text, id, params);
        keys.insert(keys.end(), std::make_move_iterator(fieldKeys.begin()),
                    std::make_move_iterator(fieldKeys.end()));
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

// Raises LastAutoIncID to the record's auto-increment values (a counter at the largest integer has
// wrapped: it takes the value as it is). Returns whether the header changed.
bool RaiseAutoInc(TEngineDataFile& data, const uint8_t* rec) {
    bool changed = false;
    auto& h = data.MutableHeader();
    for (const auto& f : data.FieldDefinitions()) {
        if (f.IsAutoInc() && !IsFieldNull(f, rec)) {
            const int64_t v = GetFieldInteger(f, rec);
            if (v > 0 && (h.LastAutoIncID == INT32_MAX || v > h.LastAutoIncID)) {
                h.LastAutoIncID = static_cast<int32_t>(v);
                changed = true;
            }
        }
    }
    return changed;
}

// The copy of a new record to write: active, no informational number, null auto-increment fields
// given the next value, BLOB fields without chains (the slot's own are taken over later) and set
// exactly when the changes give them a value.
void PrepareAppended(const TEngineDataFile& data, std::vector<uint8_t>& rec, const TBlobChanges& blobs) {
    const auto& fields = data.FieldDefinitions();
    rec[RecordStatusOffset] = RecordActive;
    PutLE<int32_t>(rec.data() + RecordNextFreeOffset, 0);
    const int32_t nextAutoInc = NextCounter(data.Header().LastAutoIncID);
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (f.IsBlob()) {
            auto it = blobs.find(static_cast<int>(i));
            SetFieldBlobRef(f, rec.data(), TBlobReference{});
            SetFieldNullFlag(f, rec.data(), it != blobs.end() && !it->second.empty());
        } else if (f.IsAutoInc() && IsFieldNull(f, rec.data())) {
            SetFieldInteger(f, rec.data(), nextAutoInc);
        }
    }
}

// The copy of a modified record to write: active, no informational number, the stored record ID and
// BLOB chains; a BLOB field is set when the changes give it a value, else as it was.
void PrepareModified(const TEngineDataFile& data, const std::vector<uint8_t>& old, std::vector<uint8_t>& rec,
                     const TBlobChanges& blobs) {
    const auto& fields = data.FieldDefinitions();
    rec[RecordStatusOffset] = RecordActive;
    PutLE<int32_t>(rec.data() + RecordNextFreeOffset, 0);
    std::memcpy(rec.data() + RecordIDOffset, old.data() + RecordIDOffset, 4); // the record ID is kept
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (!f.IsBlob()) {
            continue;
        }
        SetFieldBlobRef(f, rec.data(), GetFieldBlobRef(f, old.data()));
        auto it = blobs.find(static_cast<int>(i));
        SetFieldNullFlag(f, rec.data(),
                         it != blobs.end() ? !it->second.empty() : !IsFieldNull(f, old.data()));
    }
}

// A new record takes over the BLOB chains of its slot (the most recently freed record): the values
// given are written into them, the other BLOB fields keep the chain, empty.
void TakeOverChains(TEngineDataFile& data, TEngineBlobFile& blob, int32_t recNo, std::vector<uint8_t>& rec,
                    const TBlobChanges& blobs) {
    const auto& fields = data.FieldDefinitions();
    std::vector<uint8_t> old(data.RecordLength());
    data.GetRecord(recNo, old.data());
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto& f = fields[i];
        if (!f.IsBlob()) {
            continue;
        }
        TBlobReference ref = GetFieldBlobRef(f, old.data());
        if (ref.FirstBlock < 0) {
            ref = TBlobReference{}; // never valid on disk
        }
        auto it = blobs.find(static_cast<int>(i));
        if (it != blobs.end() && !it->second.empty()) {
            ref = WriteChain(blob, ref, data.NextBlobSignature(), it->second, f.Compression);
            SetFieldNullFlag(f, rec.data(), true);
        } else {
            SetFieldNullFlag(f, rec.data(), false);
        }
        SetFieldBlobRef(f, rec.data(), ref);
    }
}

// Changed BLOBs of a modified record get new signatures and are written into the record's own chains
// (an emptied value empties its chain).
void WriteChangedBlobs(TEngineDataFile& data, TEngineBlobFile& blob, std::vector<uint8_t>& rec,
                       const TBlobChanges& blobs) {
    const auto& fields = data.FieldDefinitions();
    for (const auto& [fieldIndex, bytes] : blobs) {
        if (fieldIndex < 0 || static_cast<size_t>(fieldIndex) >= fields.size() ||
            !fields[static_cast<size_t>(fieldIndex)].IsBlob()) {
            continue;
        }
        const auto& f = fields[static_cast<size_t>(fieldIndex)];
        TBlobReference ref = GetFieldBlobRef(f, rec.data());
        if (ref.FirstBlock < 0) {
            ref = TBlobReference{};
        }
        if (!bytes.empty()) {
            ref = WriteChain(blob, ref, data.NextBlobSignature(), bytes, f.Compression);
        } else if (ref.FirstBlock > 0) {
            ref = EmptyChain(blob, ref, data.NextBlobSignature());
        } else {
            ref = TBlobReference{};
        }
        SetFieldBlobRef(f, rec.data(), ref);
    }
}

// A deleted record's slot keeps its chains, emptied, for the next record written into it.
void EmptyChainsOfSlot(TEngineDataFile& data, TEngineBlobFile& blob, std::vector<uint8_t>& rec) {
    for (const auto& f : data.FieldDefinitions()) {
        if (f.IsBlob()) {
            TBlobReference ref = GetFieldBlobRef(f, rec.data());
            ref = ref.FirstBlock > 0 ? EmptyChain(blob, ref, data.NextBlobSignature()) : TBlobReference{};
            SetFieldBlobRef(f, rec.data(), ref);
            SetFieldNullFlag(f, rec.data(), false);
        }
    }
}

// The full-text keys a modification removes and adds.
struct TTextKeyChanges {
    std::vector<TKey> Remove;
    std::vector<TKey> Add;
};

TTextKeyChanges TextKeyChanges(TEngineDataFile& data, TEngineIndexFile& index, TEngineBlobFile* blob,
                               const std::vector<uint8_t>& old, const std::vector<uint8_t>& rec,
                               const TBlobChanges& blobs) {
    TTextKeyChanges changes;
    if (index.Definition(TextIndexSlot).KeyFieldCount > 0) {
        const std::vector<TKey> oldText = TextKeysOfRecord(data, index, blob, old, nullptr);
        const std::vector<TKey> newText = TextKeysOfRecord(data, index, blob, rec, &blobs);
        std::set_difference(oldText.begin(), oldText.end(), newText.begin(), newText.end(),
                            std::back_inserter(changes.Remove));
        std::set_difference(newText.begin(), newText.end(), oldText.begin(), oldText.end(),
                            std::back_inserter(changes.Add));
    }
    return changes;
}

} // namespace

// The record as stored must still be the one the cursor read: deleted since, or (on a shared table,
// which other sessions write) changed since, is error 8708.
void TRecordOps::CheckUnchanged(const TEngineCursor& c, int32_t recNo, const std::vector<uint8_t>& stored) {
    if (stored[RecordStatusOffset] != RecordActive) {
        throw EEngineError::Table(ERR_RECORD_CHANGED, c.FTableName);
    }
    if (!c.FExclusive && c.FCurrentRecNo == recNo && c.FCurrent.size() == stored.size() &&
        std::memcmp(c.FCurrent.data() + RecordChecksumOffset, stored.data() + RecordChecksumOffset, 16) !=
            0) {
        throw EEngineError::Table(ERR_RECORD_CHANGED, c.FTableName);
    }
}

void TRecordOps::CheckValidity(const std::vector<TEngineFieldDefinition>& fields, const uint8_t* record,
                               const std::string& tableName) {
    for (const auto& f : fields) {
        if (!f.Required && f.Minimum.empty() && f.Maximum.empty()) {
            continue;
        }
        const bool isNull = IsFieldNull(f, record);
        if (f.Required && isNull) {
            throw EEngineError::Field(ERR_REQUIRED, f.FieldName, tableName);
        }
        if (isNull && !f.IsString()) {
            continue;
        }
        if (!f.Minimum.empty()) {
            const auto c = CompareFieldToLiteral(f, record, f.Minimum);
            if (c && *c < 0) {
                throw EEngineError::Field(ERR_MIN_VALUE, f.FieldName, tableName);
            }
        }
        if (!f.Maximum.empty()) {
            const auto c = CompareFieldToLiteral(f, record, f.Maximum);
            if (c && *c > 0) {
                throw EEngineError::Field(ERR_MAX_VALUE, f.FieldName, tableName);
            }
        }
    }
}

int32_t TRecordOps::Append(TEngineCursor& c, std::vector<uint8_t>& rec, const TBlobChanges& blobs,
                           bool suppressRecordID) {
    c.DropScanAhead(); // what a scan read ahead may change now
    TEngineDataFile& data = *c.FData;
    TEngineIndexFile& index = *c.FIndex;
    TEngineBlobFile* blob = c.FBlob.get();
    const auto& fields = data.FieldDefinitions();
    CheckBuffer(data, rec);
    PrepareAppended(data, rec, blobs);
    CheckValidity(fields, rec.data(), c.FTableName);
    int32_t id = 0;
    if (suppressRecordID) {
        id = GetLE<int32_t>(rec.data() + RecordIDOffset);
        if (id <= 0) {
            throw EEngineError::Table(ERR_DATA_BUFFERS_CORRUPT, c.FTableName);
        }
    } else {
        id = NextCounter(data.Header().LastRecordID);
        PutLE<int32_t>(rec.data() + RecordIDOffset, id);
    }
    data.StoreChecksum(rec.data());

    // Duplicate keys refuse the record before anything is written. (The keys of a non-unique index
    // end in the record ID, so they collide only when the record ID does.)
    const int indexCount = index.IndexCount();
    std::vector<TKey> keys(static_cast<size_t>(indexCount) + 1);
    for (int slot = 0; slot <= indexCount; ++slot) {
        keys[static_cast<size_t>(slot)] = c.KeyOf(slot, rec);
    }
    // Deferred keys (a load) decide without the trees; what they cannot decide, the trees do.
    if (c.FDeferred && !c.FDeferred->Takes(keys, id)) {
        c.SettleKeys(false);
    }
    for (int slot = 0; slot <= indexCount && !c.FDeferred; ++slot) {
        if (index.FindKey(slot, keys[static_cast<size_t>(slot)].data())) {
            throw EEngineError::Index(ERR_KEY_VIOLATION, index.IndexDisplayName(slot), c.FTableName);
        }
    }
    const std::vector<TKey> textKeys = TextKeysOfRecord(data, index, blob, rec, &blobs);

    // The slot: the most recently freed record, whose BLOB chains the new record takes over.
    const int32_t recNo = data.AllocateRecord();
    if (data.HasBlobFields() && blob != nullptr) {
        TakeOverChains(data, *blob, recNo, rec, blobs);
    }
    data.PutRecord(recNo, rec.data());
    data.IncRecordCount();
    RaiseAutoInc(data, rec.data());
    auto& h = data.MutableHeader();
    if (!suppressRecordID || id > h.LastRecordID) {
        h.LastRecordID = id;
    }
    data.MarkHeaderDirty();

    if (c.FDeferred) {
        c.FDeferred->Add(recNo, rec.data(), textKeys);
        return recNo;
    }
    for (int slot = 0; slot <= indexCount; ++slot) {
        index.InsertKey(slot, keys[static_cast<size_t>(slot)].data(), recNo);
    }
    for (const auto& k : textKeys) {
        index.InsertKey(TextIndexSlot, k.data(), recNo);
    }
    return recNo;
}

void TRecordOps::Modify(TEngineCursor& c, int32_t recNo, std::vector<uint8_t>& rec,
                        const TBlobChanges& blobs) {
    c.DropScanAhead(); // what a scan read ahead may change now
    TEngineDataFile& data = *c.FData;
    TEngineIndexFile& index = *c.FIndex;
    TEngineBlobFile* blob = c.FBlob.get();
    const auto& fields = data.FieldDefinitions();
    CheckBuffer(data, rec);

    std::vector<uint8_t> old(data.RecordLength());
    data.GetRecord(recNo, old.data());
    CheckUnchanged(c, recNo, old);
    PrepareModified(data, old, rec, blobs);
    CheckValidity(fields, rec.data(), c.FTableName);
    data.StoreChecksum(rec.data());

    // Only the keys that change are touched; a changed unique key must not exist yet.
    const int indexCount = index.IndexCount();
    std::vector<TKey> oldKeys(static_cast<size_t>(indexCount) + 1);
    std::vector<TKey> newKeys(static_cast<size_t>(indexCount) + 1);
    std::vector<bool> changed(static_cast<size_t>(indexCount) + 1, false);
    for (int slot = 0; slot <= indexCount; ++slot) {
        const auto s = static_cast<size_t>(slot);
        oldKeys[s] = c.KeyOf(slot, old);
        newKeys[s] = c.KeyOf(slot, rec);
        changed[s] = oldKeys[s] != newKeys[s];
        if (changed[s] && index.FindKey(slot, newKeys[s].data())) {
            throw EEngineError::Index(ERR_KEY_VIOLATION, index.IndexDisplayName(slot), c.FTableName);
        }
    }
    const TTextKeyChanges text = TextKeyChanges(data, index, blob, old, rec, blobs);

    if (blob != nullptr) {
        WriteChangedBlobs(data, *blob, rec, blobs);
    }
    data.PutRecord(recNo, rec.data());
    bool headerChanged = RaiseAutoInc(data, rec.data());
    const int32_t id = GetLE<int32_t>(rec.data() + RecordIDOffset);
    if (id > data.Header().LastRecordID) {
        data.MutableHeader().LastRecordID = id;
        headerChanged = true;
    }
    if (headerChanged || data.HasBlobFields()) {
        data.MarkHeaderDirty();
    }

    for (int slot = 0; slot <= indexCount; ++slot) {
        const auto s = static_cast<size_t>(slot);
        if (changed[s]) {
            index.DeleteKey(slot, oldKeys[s].data());
            index.InsertKey(slot, newKeys[s].data(), recNo);
        }
    }
    for (const auto& k : text.Remove) {
        index.DeleteKey(TextIndexSlot, k.data());
    }
    for (const auto& k : text.Add) {
        index.InsertKey(TextIndexSlot, k.data(), recNo);
    }
}

void TRecordOps::Delete(TEngineCursor& c, int32_t recNo) {
    c.DropScanAhead(); // what a scan read ahead may change now
    TEngineDataFile& data = *c.FData;
    TEngineIndexFile& index = *c.FIndex;
    TEngineBlobFile* blob = c.FBlob.get();

    std::vector<uint8_t> rec(data.RecordLength());
    data.GetRecord(recNo, rec.data());
    CheckUnchanged(c, recNo, rec);
    // Every key must be there before any is removed: a damaged index refuses the delete whole.
    const int indexCount = index.IndexCount();
    std::vector<TKey> keys(static_cast<size_t>(indexCount) + 1);
    for (int slot = 0; slot <= indexCount; ++slot) {
        keys[static_cast<size_t>(slot)] = c.KeyOf(slot, rec);
        int32_t found = 0;
        if (!index.FindKey(slot, keys[static_cast<size_t>(slot)].data(), &found) || found != recNo) {
            throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, c.FTableName);
        }
    }
    const std::vector<TKey> textKeys = TextKeysOfRecord(data, index, blob, rec, nullptr);
    for (const auto& k : textKeys) {
        if (!index.FindKey(TextIndexSlot, k.data())) {
            throw EEngineError::Table(ERR_INDEX_BUFFERS_CORRUPT, c.FTableName);
        }
    }

    for (int slot = 0; slot <= indexCount; ++slot) {
        index.DeleteKey(slot, keys[static_cast<size_t>(slot)].data());
    }
    for (const auto& k : textKeys) {
        index.DeleteKey(TextIndexSlot, k.data());
    }
    data.DecRecordCount();
    if (blob != nullptr) {
        EmptyChainsOfSlot(data, *blob, rec);
        data.PutRecord(recNo, rec.data());
    }
    data.FreeRecord(recNo);
    data.MarkHeaderDirty();
}

void TRecordOps::Empty(TEngineCursor& c) {
    c.DropScanAhead(); // what a scan read ahead may change now
    TEngineDataFile& data = *c.FData;
    data.TruncateFile(data.HeaderSize());
    data.ClearHeader();
    c.FIndex->EmptyIndex(true);
    if (c.FBlob) {
        c.FBlob->TruncateFile(BlobHeaderSize);
        c.FBlob->ClearHeader();
    }
}

// ---- the cursor's record calls ------------------------------------------------------------------------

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
    TCursorWriteScope write(*this);
    const int32_t recNo = TRecordOps::Append(*this, record, blobs, suppressRecordID);
    write.Commit();
    if (!FDeferred) {
        GotoRecordNumber(recNo);
        return recNo;
    }
    // Current without a place in the index, which it gets when the deferral ends (SettleKeys).
    DropScanAhead();
    FPos.Clear();
    FCurrentRecNo = recNo;
    FCurrent = std::move(record);
    FEof = false;
    FBof = false;
    return recNo;
}

void TEngineCursor::ModifyRecord(std::vector<uint8_t> record, const TBlobChanges& blobs) {
    RequireOpen();
    SettleKeys(true);
    if (FCurrentRecNo <= 0) {
        throw EEngineError::Table(ERR_NO_CURRENT_RECORD, FTableName);
    }
    const int32_t recNo = FCurrentRecNo;
    TCursorWriteScope write(*this);
    TRecordOps::Modify(*this, recNo, record, blobs);
    write.Commit();
    // The record stays current, at its new place in the index.
    if (!GotoRecordNumber(recNo)) {
        ClearPosition();
    }
}

void TEngineCursor::DeleteRecord() {
    RequireOpen();
    SettleKeys(true);
    if (FCurrentRecNo <= 0) {
        throw EEngineError::Table(ERR_NO_CURRENT_RECORD, FTableName);
    }
    const int32_t recNo = FCurrentRecNo;
    TCursorWriteScope write(*this);
    TRecordOps::Delete(*this, recNo);
    write.Commit();
    MoveOffDeleted();
}

void TEngineCursor::EmptyTable() {
    RequireOpen();
    SettleKeys(true);
    if (!FExclusive) {
        throw EEngineError::Table(ERR_MUST_BE_EXCLUSIVE, FTableName);
    }
    TCursorWriteScope write(*this);
    TRecordOps::Empty(*this);
    write.Commit();
    ClearPosition();
}

int32_t TEngineCursor::GetLastAutoIncValue() {
    RequireOpen();
    SyncShared();
    return FData->Header().LastAutoIncID;
}

} // namespace crvnt
