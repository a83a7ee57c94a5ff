#pragma once
// The engine cursor: one per open table. It owns the table's three file objects (data, index, BLOB),
// keeps the selected index, the current position and the key range, and carries out the record
// operations (engine/table/RecordOps.cpp) and the maintenance operations (verify/repair, optimize).
//
// Position. The current record is remembered by its key in the selected index and its physical
// record number, never by a page position: every step re-finds its place by key, so navigation stays
// valid while the table is changed under it (a posted edit that moves the record to another place in
// the index, a delete of the current record, appends anywhere).

#include "engine/index/BTree.h"
#include "engine/io/EngineError.h"
#include "engine/record/FieldDefinition.h"
#include "engine/record/TableDefinition.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace crvnt {

struct TEngineSettings;
class TEngineDataFile;
class TEngineIndexFile;
class TEngineBlobFile;
class TEngineDatabase;
class TEngineSession;
struct TIndexFileOptions;

// A value given to ranges, FindKey and Locate: null, integer, float, Boolean or text. (The same
// alternatives as the table component's TEngineValue.)
using TCursorValue = std::variant<std::monostate, int64_t, double, bool, std::string>;

// How the maintenance operations report. Both callbacks may be empty.
struct TMaintenanceEvents {
    std::function<void(const std::string& text)> Log;                   // one message per call
    std::function<void(const std::string& step, int percent)> Progress; // verify/repair steps
    std::function<void(int percent)> OptimizeProgress;                  // optimize
};

// What a verify/repair run does (TEngineCursor::RepairTable).
struct TRepairOptions {
    bool VerifyOnly = false;            // report the damage, change nothing
    bool FixBlobSignatures = false;     // give every BLOB block of a record the record's signature
    bool SendProgress = true;           // report steps through Events.Progress
    bool SendLog = true;                // report messages through Events.Log
    bool ForceIndexRebuild = false;     // rebuild every index even when the scan found it sound
    bool RecoverDeletedRecords = false; // bring deleted records that are still whole back (rebuilds)
};

enum class TCursorOpenMode {
    Normal,   // header consistency checks of the three files are run
    Repairing // header checks skipped (verify/repair check and fix the headers themselves)
};

// The BLOB values of a record being appended or modified: field index (0-based) -> new raw bytes.
// Fields not listed keep their stored value. A null BLOB field is listed with an empty value.
using TBlobChanges = std::map<int, std::string>;

// Stores a dataset value into a field of a record buffer, converting between the value's kind and the
// field's type; EDatasetError when the value does not suit the field.
void StoreCursorValue(const TEngineFieldDefinition& field, uint8_t* record, const TCursorValue& value);

class TEngineCursor {
public:
    TEngineCursor(TEngineDatabase& database, std::string tableName, bool exclusive, bool readOnly);
    ~TEngineCursor(); // closes (errors of the final writes are swallowed: call Close to see them)
    TEngineCursor(const TEngineCursor&) = delete;
    TEngineCursor& operator=(const TEngineCursor&) = delete;

    // ---- open and close ---------------------------------------------------------------------------
    // Opens the three files. Errors: 10031 already open, 11010 data file missing, 11013 held by
    // another process or (in this process) by a cursor when either wants exclusive use, 12035,
    // 12036, 10498 password, 8961 header corrupt (normal mode). A missing or unreadable index file
    // is replaced by a new one holding only the default definitions (primary index on the record ID,
    // empty "Sys Text"), in both modes.
    void Open(TCursorOpenMode mode = TCursorOpenMode::Normal);
    // Writes every changed header, the field definitions and all changed records, then closes.
    void Close();
    bool IsOpen() const;
    bool IndexFileReplaced() const; // the last Open replaced a missing/unreadable index file

    const std::string& TableName() const { return FTableName; }
    bool Exclusive() const { return FExclusive; }
    bool ReadOnly() const; // asked for read-only, or a file/database that cannot be written
    TEngineDatabase& Database() { return FDatabase; }
    TEngineSession& Session();
    const TEngineSettings& Settings() const;

    // Table file paths (resolved without regard to case).
    std::string DataFilePath() const;
    std::string IndexFilePath() const;
    std::string BlobFilePath() const;

    // The file objects of the open table (for verify, repair and optimize).
    TEngineDataFile& DataFile();
    TEngineIndexFile& IndexFile();
    TEngineBlobFile* BlobFile(); // null when the table has no BLOB fields
    const TEngineDataFile& DataFile() const;
    const TEngineIndexFile& IndexFile() const;
    const TEngineBlobFile* BlobFile() const;
    // Writes every dirty buffer and header of the three files.
    void FlushAll();
    // Exclusive tables write their changes at the end of every record operation; in a bulk update
    // (optimize, loading) they are written when the bulk update ends and at Close.
    void SetBulkUpdate(bool bulk);

    // ---- structure -----------------------------------------------------------------------------------
    const std::vector<TEngineFieldDefinition>& Fields() const;
    int FieldIndex(const std::string& name) const; // -1 when there is no such field
    uint32_t RecordLength() const;
    TTableDefinition Structure() const;
    // Creates a table's files from a definition (13060 when it exists and overwrite is false).
    static void CreateTableFiles(TEngineDatabase& database, const TTableDefinition& spec, bool overwrite);

    // ---- index selection and navigation --------------------------------------------------------------
    // "" = primary index, else a secondary index name in any case (10022 when unknown). The current
    // record is kept.
    void SelectIndex(const std::string& indexName);
    int IndexSlot() const { return FSlot; }
    std::string IndexName() const;
    // Number of leading key fields of the selected index and their field indexes (-1 = record ID).
    std::vector<int> IndexKeyFields() const;

    bool First(); // false when the range is empty (then Eof and Bof)
    bool Last();
    bool Next(); // false at the end: Eof set, the current record stays
    bool Prior();
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool HasCurrent() const { return FCurrentRecNo > 0; }
    int32_t CurrentRecordNumber() const { return FCurrentRecNo; }
    // The current record (RecordLength bytes); 8709 when there is none.
    const std::vector<uint8_t>& CurrentRecord() const;
    int32_t CurrentRecordID() const;
    // Re-reads the current record from the files (after a change through this cursor).
    void Resync();
    // Positions on a physical record (which must be active); false when it is not.
    bool GotoRecordNumber(int32_t recNo);

    // Range over the leading key fields of the selected index; both ends inclusive.
    void SetRange(const std::vector<TCursorValue>& startValues, const std::vector<TCursorValue>& endValues);
    void CancelRange();
    bool HasRange() const { return FRange.has_value(); }
    // Exact match on the leading key fields; positions on the first match (false: position kept).
    bool FindKey(const std::vector<TCursorValue>& values);
    // Finds by fields; uses an index whose leading key fields are exactly these fields (and whose
    // case sensitivity suits) when there is one, else scans the selected order. Positions on the
    // first match in the selected order.
    bool Locate(const std::vector<int>& fieldIndexes, const std::vector<TCursorValue>& values,
                bool caseInsensitive, bool partialKey);
    // Records in the current range (all active records without a range).
    int64_t RecordCount();

    // ---- records --------------------------------------------------------------------------------------
    // A new record buffer with the fields' defaults applied.
    std::vector<uint8_t> NewRecord() const;
    // The whole (decompressed) value of a BLOB field of a record buffer.
    std::string ReadBlob(int fieldIndex, const std::vector<uint8_t>& record);

    // Appends a record; returns its physical number and positions on it. With suppressRecordID the
    // buffer's record ID is kept (optimize copies record IDs). Errors 11013 (read-only), 9729,
    // 9730, 9731, 9732 leave the table unchanged.
    int32_t AppendRecord(std::vector<uint8_t> record, const TBlobChanges& blobs,
                         bool suppressRecordID = false);
    // Modifies the current record; returns to it afterwards (at its new place in the index).
    void ModifyRecord(std::vector<uint8_t> record, const TBlobChanges& blobs);
    // Deletes the current record; the next record in the selected order becomes current (or the
    // prior one when it was the last). 8709 when there is no current record.
    void DeleteRecord();
    // Removes every record (exclusive use only, 10253; write access, 11013).
    void EmptyTable();
    int32_t GetLastAutoIncValue();

    // Verification of record values before append and modify: 9732, 9730, 9731.
    void CheckRecordValidity(const std::vector<uint8_t>& record) const;

    // ---- maintenance -----------------------------------------------------------------------------------
    // Implemented by the verify/repair and optimize code. The cursor must be set up (not open).
    TMaintenanceEvents Events;
    bool RepairTable(const TRepairOptions& options);
    int32_t OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress);

    // The key of a record buffer in an index slot.
    std::vector<uint8_t> KeyOf(int slot, const std::vector<uint8_t>& record) const;

private:
    friend struct TRecordOps;
    struct TRange {
        std::vector<TCursorValue> Start, End;
        std::vector<uint8_t> StartKey, EndKey; // bounds in the selected index's key form
    };

    void RequireOpen() const;
    void ClearPosition();
    void LoadPosition(const TIndexPosition& pos);
    bool InRange(const std::vector<uint8_t>& key) const;
    std::vector<uint8_t> PartialKey(int slot, const std::vector<TCursorValue>& values, bool high) const;
    bool FieldMatches(int fieldIndex, const std::vector<uint8_t>& rec, const TCursorValue& value,
                      bool caseInsensitive, bool partialKey);
    void OpenIndexFile(bool repairing);
    static TIndexFileOptions IndexOptions(const TEngineSettings& settings, const TEngineDataFile& data);
    void ReleaseResources() noexcept;
    void SyncShared();
    void BeginWrite();
    void EndWrite(bool succeeded);

    TEngineDatabase& FDatabase;
    std::string FTableName;
    bool FExclusive;
    bool FReadOnly;
    bool FOpen = false;
    bool FDatabaseOpened = false;
    bool FIndexReplaced = false;
    bool FBulkUpdate = false;
    bool FIndexReadOnly = false;
    bool FUseAcquired = false;
    std::string FUseKey; // key in the engine's register of open tables
    std::unique_ptr<TEngineDataFile> FData;
    std::unique_ptr<TEngineIndexFile> FIndex;
    std::unique_ptr<TEngineBlobFile> FBlob;

    int FSlot = 0;
    std::optional<TRange> FRange;
    bool FEof = true;
    bool FBof = true;
    int32_t FCurrentRecNo = 0;
    TIndexPosition FPos; // the current record's place in the selected index
    std::vector<uint8_t> FCurrent;
};

} // namespace crvnt
