// The read-ahead of a forward scan. A step forward takes its entry and record from a batch read ahead
// of it: the next entries of the selected index within the range, and their records, read from the
// data file in runs of consecutive record numbers (a table in index order reads in few large pieces).
// Each batch doubles the last while the scan goes on, from a few entries for a step after a search up
// to a few hundred, so memory stays a small multiple of the record length.
//
// A batch only ever continues the position it was read from: the step checks that the current entry
// is the one before the batch's next entry (any other move leaves it behind), a record operation of
// this cursor drops it, and so does a change of the files that SyncShared catches. Entries and records
// are then exactly what a step that reads them one at a time finds. An entry or record that cannot be
// read ends the batch before it; the step that reaches it reads it alone and raises the error the
// one-at-a-time step always raised, at the same place in the scan.
#include "engine/index/IndexFile.h"
#include "engine/record/DataFile.h"
#include "engine/table/EngineCursor.h"

#include <algorithm>

namespace crvnt {

namespace {

constexpr size_t FirstBatchEntries = 8;
constexpr size_t LargestBatchEntries = 512;

bool SameEntry(const TIndexPosition& a, const TIndexPosition& b) {
    return a.RecordNumber == b.RecordNumber && a.Key == b.Key;
}

} // namespace

void TEngineCursor::DropScanAhead() noexcept {
    FAhead.Count = 0;
    FAhead.Next = 0;
    FAhead.RangeEnds = false;
    FAhead.Size = 0;
}

// The batch holds what follows the current record: the current entry is the one before its next.
bool TEngineCursor::ScanAheadFollows() const {
    if (FAhead.Size == 0) {
        return false;
    }
    const TIndexPosition& before = FAhead.Next == 0 ? FAhead.From : FAhead.Positions[FAhead.Next - 1];
    return SameEntry(before, FPos);
}

// One step forward from the current record (SyncShared done, a current record present).
bool TEngineCursor::StepAhead() {
    const bool follows = ScanAheadFollows();
    if (!follows || (FAhead.Next == FAhead.Count && !FAhead.RangeEnds)) {
        // A scan that used up its batch reads a larger one; anything else starts small.
        const bool usedUp = follows && FAhead.Count > 0;
        FAhead.Size = usedUp ? std::min(FAhead.Size * 2, LargestBatchEntries) : FirstBatchEntries;
        FillScanAhead();
    }
    if (FAhead.Next == FAhead.Count) {
        // The range ends here (a batch that could not read its first entry raised that entry's error).
        FEof = true;
        return false;
    }
    const size_t length = FData->RecordLength();
    const uint8_t* rec = FAhead.Records.data() + FAhead.Next * length;
    FCurrent.assign(rec, rec + length);
    FPos = FAhead.Positions[FAhead.Next];
    FCurrentRecNo = FPos.RecordNumber;
    FEof = false;
    FBof = false;
    ++FAhead.Next;
    return true;
}

// Reads up to FAhead.Size entries after the current one, and their records.
void TEngineCursor::FillScanAhead() {
    TScanAhead& a = FAhead;
    a.From = FPos;
    a.Count = 0;
    a.Next = 0;
    a.RangeEnds = false;
    TIndexPosition pos = FPos;
    while (a.Count < a.Size) {
        bool moved = false;
        try {
            moved = FIndex->Next(FSlot, pos);
        } catch (...) {
            if (a.Count == 0) {
                throw;
            }
            break;
        }
        if (!moved || !InRange(pos.Key)) {
            a.RangeEnds = true;
            break;
        }
        if (a.Count == a.Positions.size()) {
            a.Positions.push_back(pos);
        } else {
            a.Positions[a.Count] = pos;
        }
        ++a.Count;
    }
    const size_t read = ReadScanAheadRecords(a.Count);
    if (read < a.Count) {
        a.Count = read;
        a.RangeEnds = false;
    }
}

// Reads the records of the first count entries; returns how many could be read (the entries before
// the first record that could not; that one's error is raised when it is the very first).
size_t TEngineCursor::ReadScanAheadRecords(size_t count) {
    TScanAhead& a = FAhead;
    const size_t length = FData->RecordLength();
    a.Records.resize(count * length);
    for (size_t first = 0; first < count;) {
        size_t end = first + 1;
        // In 64 bits: a damaged index can lead to the largest record number.
        while (end < count &&
               int64_t{a.Positions[end].RecordNumber} == int64_t{a.Positions[end - 1].RecordNumber} + 1) {
            ++end;
        }
        try {
            FData->GetRecords(a.Positions[first].RecordNumber, static_cast<int32_t>(end - first),
                              a.Records.data() + first * length);
        } catch (...) {
            for (size_t i = first; i < end; ++i) {
                try {
                    FData->GetRecord(a.Positions[i].RecordNumber, a.Records.data() + i * length);
                } catch (...) {
                    if (i == 0) {
                        throw;
                    }
                    return i;
                }
            }
        }
        first = end;
    }
    return count;
}

} // namespace crvnt
