// The cursor's navigation: the selected index, the current position, stepping in index order within
// the range, and the searches (FindKey, Locate, the record count of a range).
//
// Every step starts from the current record's key (FPos) and asks the index for its neighbour, so a
// step stays right when the table was changed since the last one. Navigation on a shared table first
// catches up with the changes of other sessions (SyncShared). Forward steps take their records from
// a batch read ahead (CursorScan.cpp).
#include "engine/table/EngineCursor.h"

#include "engine/index/IndexFile.h"
#include "engine/record/DataFile.h"
#include "engine/record/FieldValue.h"
#include "engine/table/DatasetTypes.h"

#include <cstring>

namespace crvnt {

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

// ---- position ---------------------------------------------------------------------------------------------

void TEngineCursor::ClearPosition() {
    DropScanAhead();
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

// Makes the record at pos the current one (reading it) and sets the end flags.
void TEngineCursor::LoadPosition(const TIndexPosition& pos, bool eof, bool bof) {
    std::vector<uint8_t> rec(FData->RecordLength());
    FData->GetRecord(pos.RecordNumber, rec.data());
    FPos = pos;
    FCurrentRecNo = pos.RecordNumber;
    FCurrent = std::move(rec);
    FEof = eof;
    FBof = bof;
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

// The first key of the range, or of the selected index without a range.
bool TEngineCursor::SeekRangeStart(TIndexPosition& pos) const {
    return FRange ? FIndex->Seek(FSlot, FRange->StartKey.data(), pos) : FIndex->First(FSlot, pos);
}

bool TEngineCursor::First() {
    return MoveToEnd(false);
}

bool TEngineCursor::Last() {
    return MoveToEnd(true);
}

bool TEngineCursor::Next() {
    return Step(true);
}

bool TEngineCursor::Prior() {
    return Step(false);
}

// The first (or last) record of the range. On the first record Bof is set, on the last Eof; an empty
// range clears the position.
bool TEngineCursor::MoveToEnd(bool last) {
    RequireOpen();
    SyncShared();
    TIndexPosition pos;
    bool ok = false;
    if (last) {
        ok = FRange ? FIndex->SeekLast(FSlot, FRange->EndKey.data(), pos) : FIndex->Last(FSlot, pos);
    } else {
        ok = SeekRangeStart(pos);
    }
    if (!ok || !InRange(pos.Key)) {
        ClearPosition();
        return false;
    }
    LoadPosition(pos, last, !last);
    return true;
}

// One record forward (or back) in the selected order; forward steps read ahead in batches. At the end of the
// range (or without a current record) Eof (or Bof) is set and the current record stays.
bool TEngineCursor::Step(bool forward) {
    RequireOpen();
    bool& edge = forward ? FEof : FBof;
    if (FCurrentRecNo <= 0) {
        edge = true;
        return false;
    }
    SyncShared();
    if (forward) {
        return StepAhead(); // CursorScan.cpp
    }
    TIndexPosition pos = FPos;
    if (!FIndex->Prior(FSlot, pos) || !InRange(pos.Key)) {
        edge = true;
        return false;
    }
    LoadPosition(pos, false, false);
    return true;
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

// After the current record was deleted (FPos still holds its key): the next record in the range
// becomes current; when it was the last, the prior one (with Eof set); else there is none.
void TEngineCursor::MoveOffDeleted() {
    TIndexPosition pos = FPos;
    if (FIndex->Next(FSlot, pos) && InRange(pos.Key)) {
        LoadPosition(pos, false, false);
        return;
    }
    pos = FPos;
    if (FIndex->Prior(FSlot, pos) && InRange(pos.Key)) {
        LoadPosition(pos, true, false);
        return;
    }
    ClearPosition();
}

// ---- keys
// ---------------------------------------------------------------------------------------------------

std::vector<uint8_t> TEngineCursor::KeyOf(int slot, const std::vector<uint8_t>& record) const {
    const TKeyLayout& layout = FIndex->KeyLayout(slot);
    std::vector<uint8_t> key(layout.KeySize);
    layout.BuildKey(record.data(), record.size(), key.data());
    return key;
}

// The key of the leading key fields given by values, the fields after them at their lowest (or, with
// high, their highest) possible value.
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

// ---- ranges and searches ---------------------------------------------------------------------------------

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
    LoadPosition(pos, false, false);
    return true;
}

int64_t TEngineCursor::RecordCount() {
    RequireOpen();
    SyncShared();
    if (!FRange) {
        return FData->Header().RecordCount;
    }
    TIndexPosition pos;
    int64_t n = 0;
    bool ok = SeekRangeStart(pos);
    while (ok && InRange(pos.Key)) {
        ++n;
        ok = FIndex->Next(FSlot, pos);
    }
    return n;
}

// ---- Locate
// ---------------------------------------------------------------------------------------------------

struct TEngineCursor::TLocateQuery {
    const std::vector<int>& FieldIndexes;
    const std::vector<TCursorValue>& Values;
    bool CaseInsensitive;
    bool PartialKey;
};

bool TEngineCursor::Locate(const std::vector<int>& fieldIndexes, const std::vector<TCursorValue>& values,
                           bool caseInsensitive, bool partialKey) {
    RequireOpen();
    SyncShared();
    if (fieldIndexes.size() != values.size() || fieldIndexes.empty()) {
        throw EDatasetError("Locate needs one value for each field");
    }
    const TLocateQuery query{fieldIndexes, values, caseInsensitive, partialKey};
    std::vector<TCursorValue> keyValues;
    const int slot = LocateIndexSlot(query, keyValues);
    return slot >= 0 ? LocateByIndex(query, slot, keyValues) : LocateByScan(query);
}

// The index that finds the candidates of a Locate: the first one (primary index first) whose leading
// key fields are exactly the located fields and that compares strings the way asked. keyValues gets the
// values in key order. -1 when none fits, and always for partial matches (those are scanned).
int TEngineCursor::LocateIndexSlot(const TLocateQuery& q, std::vector<TCursorValue>& keyValues) const {
    if (q.PartialKey) {
        return -1;
    }
    const auto& fields = FData->FieldDefinitions();
    for (int slot = 0; slot <= FIndex->IndexCount(); ++slot) {
        const TKeyLayout& layout = FIndex->KeyLayout(slot);
        if (layout.Parts.size() < q.FieldIndexes.size()) {
            continue;
        }
        std::vector<TCursorValue> vals;
        bool fits = true;
        for (size_t k = 0; k < q.FieldIndexes.size() && fits; ++k) {
            const uint16_t num = layout.Parts[k].FieldNum;
            fits = false;
            for (size_t i = 0; i < q.FieldIndexes.size(); ++i) {
                const auto& f = fields[static_cast<size_t>(q.FieldIndexes[i])];
                if (f.FieldNum == num) {
                    // A case-sensitive index cannot find case-insensitive matches of strings.
                    fits = !(q.CaseInsensitive && f.DataType == dtString && !layout.CaseInsensitive);
                    vals.push_back(q.Values[i]);
                    break;
                }
            }
        }
        if (fits) {
            keyValues = std::move(vals);
            return slot;
        }
    }
    return -1;
}

// The index path: the candidates are the keys between the values' lowest and highest keys in the
// chosen index; of the matching active records the one first in the selected order (and range)
// becomes current. In the selected index itself that is the first match found.
bool TEngineCursor::LocateByIndex(const TLocateQuery& q, int slot,
                                  const std::vector<TCursorValue>& keyValues) {
    std::vector<uint8_t> low;
    std::vector<uint8_t> high;
    try {
        low = PartialKey(slot, keyValues, false);
        high = PartialKey(slot, keyValues, true);
    } catch (const EDatasetError&) {
        return false; // a value the key field cannot hold matches nothing
    }
    const TKeyLayout& layout = FIndex->KeyLayout(slot);
    const TKeyLayout& current = FIndex->KeyLayout(FSlot);
    TIndexPosition pos;
    bool ok = FIndex->Seek(slot, low.data(), pos);
    int32_t best = 0;
    std::vector<uint8_t> bestKey;
    std::vector<uint8_t> rec(FData->RecordLength());
    while (ok && layout.Compare(pos.Key.data(), high.data()) <= 0) {
        FData->GetRecord(pos.RecordNumber, rec.data());
        if (rec[RecordStatusOffset] == RecordActive && RecordMatches(q, rec)) {
            std::vector<uint8_t> key = KeyOf(FSlot, rec);
            if (InRange(key) && (best == 0 || current.Compare(key.data(), bestKey.data()) < 0)) {
                best = pos.RecordNumber;
                bestKey = std::move(key);
            }
            if (slot == FSlot) {
                break; // the first match in the selected order
            }
        }
        ok = FIndex->Next(slot, pos);
    }
    return best > 0 && GotoRecordNumber(best);
}

// The scan path: the selected order from the start of the range; the first match becomes current.
bool TEngineCursor::LocateByScan(const TLocateQuery& q) {
    TIndexPosition pos;
    bool ok = SeekRangeStart(pos);
    std::vector<uint8_t> rec(FData->RecordLength());
    while (ok && InRange(pos.Key)) {
        FData->GetRecord(pos.RecordNumber, rec.data());
        if (RecordMatches(q, rec)) {
            LoadPosition(pos, false, false);
            return true;
        }
        ok = FIndex->Next(FSlot, pos);
    }
    return false;
}

bool TEngineCursor::RecordMatches(const TLocateQuery& q, const std::vector<uint8_t>& rec) {
    for (size_t i = 0; i < q.FieldIndexes.size(); ++i) {
        if (!FieldMatches(q.FieldIndexes[i], rec, q.Values[i], q.CaseInsensitive, q.PartialKey)) {
            return false;
        }
    }
    return true;
}

// Strings and memos compare as text (optionally without regard to case, optionally on the value's
// length only); other fields compare as stored, a value the field cannot hold matching nothing.
bool TEngineCursor::FieldMatches(int fieldIndex, const std::vector<uint8_t>& rec, const TCursorValue& value,
                                 bool caseInsensitive, bool partialKey) {
    const TEngineFieldDefinition& f = FData->FieldDefinitions()[static_cast<size_t>(fieldIndex)];
    const bool wantNull = std::holds_alternative<std::monostate>(value);
    if (f.DataType == dtString || f.IsMemo()) {
        std::string have = f.DataType == dtString ? GetFieldString(f, rec.data()) : ReadBlob(fieldIndex, rec);
        std::string want = wantNull ? std::string() : CursorValueText(value);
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
        return ReadBlob(fieldIndex, rec) == CursorValueText(value);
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

} // namespace crvnt
