#pragma once
// The record operations of a cursor: append, modify, delete and empty, with the validity checks. The
// cursor's AppendRecord, ModifyRecord, DeleteRecord and EmptyTable (RecordOps.cpp) run them as one
// write operation each; restructure calls Append directly while it owns the new table.
//
// Every operation keeps the invariants verify checks: record checksums, unique record IDs, the
// auto-increment and record-ID counters, an index entry per record and index, full-text keys, BLOB
// chains (a slot keeps its chains when its record is deleted, and the next record written into the
// slot takes them over) and the free-record chain. The duplicate-key and validity errors (9729,
// 9730, 9731, 9732) and the changed-record error (8708) are raised before anything is written.

#include "engine/table/EngineCursor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace crvnt {

struct TRecordOps {
    // Appends; returns the physical record number. With suppressRecordID the buffer's record ID is
    // kept (it must be > 0), else the table's next record ID is given.
    static int32_t Append(TEngineCursor& cursor, std::vector<uint8_t>& record, const TBlobChanges& blobs,
                          bool suppressRecordID);
    // Modifies record recNo: the record ID is kept, only the keys that change are touched.
    static void Modify(TEngineCursor& cursor, int32_t recNo, std::vector<uint8_t>& record,
                       const TBlobChanges& blobs);
    // Deletes record recNo: keys removed, BLOBs emptied (chains kept with the slot), slot freed.
    static void Delete(TEngineCursor& cursor, int32_t recNo);
    // Empties the table: the three files cut back to their headers, counters cleared, index
    // definitions and full-text parameters kept.
    static void Empty(TEngineCursor& cursor);
    // 9732 for a required field that is null; 9730 / 9731 for a value below the minimum or above the
    // maximum (a null string field is compared as the empty text, other null fields are not compared).
    // 8708 when the stored record is deleted, or on a shared table differs from the cursor's copy.
    static void CheckUnchanged(const TEngineCursor& cursor, int32_t recNo,
                               const std::vector<uint8_t>& stored);
    static void CheckValidity(const std::vector<TEngineFieldDefinition>& fields, const uint8_t* record,
                              const std::string& tableName);
};

} // namespace crvnt
