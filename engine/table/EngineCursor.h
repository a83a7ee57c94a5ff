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
#include "engine/table/CursorValue.h"
#include "engine/table/RemovedRecord.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace crvnt {

struct TEngineSettings;
class TEngineDataFile;
class TEngineIndexFile;
class TEngineBlobFile;
class TEngineDatabase;
class TDeferredKeys;
class TEngineSession;
struct TIndexFileOptions;

// How the maintenance operations report. Every callback may be empty.
struct TMaintenanceEvents {
    std::function<void(const std::string& text)> Log;                   // one message per call
    std::function<void(const std::string& step, int percent)> Progress; // verify/repair steps
    std::function<void(int percent)> OptimizeProgress;                  // optimize
    // Repair: called with each record it removes, before the record changes. An exception from it
    // ends the repair with that exception and the record kept (its index rebuild left unfinished,
    // for the next repair to finish): a record is never removed without the copy the caller asked for.
    std::function<void(const TRemovedRecord& record)> RecordRemoved;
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
    Normal,    // header consistency checks of the three files are run
    Repairing, // header checks skipped (verify/repair check and fix the headers themselves)
    Verifying  // as Repairing, but the table's folder is never written (see Open)
};

// The BLOB values of a record being appended or modified: field index (0-based) -> new raw bytes.
// Fields not listed keep their stored value. A null BLOB field is listed with an empty value.
using TBlobChanges = std::map<int, std::string>;

class TEngineCursor {
public:
    TEngineCursor(TEngineDatabase& database, std::string tableName, bool exclusive, bool readOnly);
    ~TEngineCursor(); // closes (errors of the final writes are swallowed: call Close to see them)
    TEngineCursor(const TEngineCursor&) = delete;
    TEngineCursor& operator=(const TEngineCursor&) = delete;

    // ---- open and close (EngineCursor.cpp) --------------------------------------------------------
    // Opens the three files. Errors: 10031 already open, 11010 data file missing, 11013 held by
    // another process or (in this process) by a cursor when either wants exclusive use, 12035,
    // 12036, 10498 password, 8961 header corrupt (normal mode). A missing or unreadable index file
    // is replaced by a new one holding only the default definitions (primary index on the record ID,
    // empty "Sys Text"); a verifying open leaves the table's index file as it is and makes that new
    // file as a stand-in in the system's temporary folder, removed at close. Repairing and verifying
    // opens read the index file with a page size it can have when the data header's cannot work
    // (RepairingIndexPageSize).
    void Open(TCursorOpenMode mode = TCursorOpenMode::Normal);
    // Writes every changed header, the field definitions and all changed records, then closes.
    void Close();
    bool IsOpen() const;
    bool IndexFileReplaced() const; // the last Open replaced a missing/unreadable index file

    const std::string& TableName() const { return FTableName; }
    bool ReadOnly() const; // asked for read-only, or a file/database that cannot be written
    TEngineDatabase& Database() { return FDatabase; }
    TEngineSession& Session();
    const TEngineSettings& Settings() const;

    // Table file paths (resolved without regard to case).
    std::string DataFilePath() const;
    std::string IndexFilePath() const;
    std::string BlobFilePath() const;
    // The file the open index file object works on: IndexFilePath(), or a verify's stand-in.
    std::string OpenIndexFilePath() const;

    // The file objects of the open table (for verify, repair and optimize).
    TEngineDataFile& DataFile();
    TEngineIndexFile& IndexFile();
    TEngineBlobFile* BlobFile(); // null when the table has no BLOB fields
    const TEngineDataFile& DataFile() const;
    const TEngineIndexFile& IndexFile() const;
    const TEngineBlobFile* BlobFile() const;
    // Exclusive tables write their changes at the end of every record operation; in a bulk update
    // (optimize, loading) they are written when the bulk update ends and at Close.
    // With deferKeys, a bulk update of an exclusive table whose trees are empty leaves the keys of
    // its appends to a bulk build of the trees (DeferredKeys.h); the index file comes out as the
    // one-at-a-time appends make it. The keys are all in when the deferral ends, which every other
    // operation (navigation, searches, modify, delete, empty, the end of the bulk update, Close) does
    // first. Meanwhile an appended record is current without its place in the index.
    void SetBulkUpdate(bool bulk, bool deferKeys = false);

    // ---- structure (EngineCursor.cpp) ---------------------------------------------------------------
    const std::vector<TEngineFieldDefinition>& Fields() const;
    int FieldIndex(const std::string& name) const; // -1 when there is no such field
    uint32_t RecordLength() const;
    TTableDefinition Structure() const;
    // Creates a table's files from a definition (13060 when it exists and overwrite is false).
    static void CreateTableFiles(TEngineDatabase& database, const TTableDefinition& spec, bool overwrite);

    // ---- index selection and navigation (CursorNavigation.cpp) --------------------------------------
    // "" = primary index, else a secondary index name in any case (10022 when unknown). The current
    // record is kept.
    void SelectIndex(const std::string& indexName);
    int IndexSlot() const { return FSlot; }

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
    // Re-reads the current record from the files (after a change through this cursor).
    void Resync();

    // ---- ranges and searches (CursorNavigation.cpp) ---------------------------------------------------
    // Range over the leading key fields of the selected index; both ends inclusive.
    void SetRange(const std::vector<TCursorValue>& startValues, const std::vector<TCursorValue>& endValues);
    void CancelRange();
    // Exact match on the leading key fields; positions on the first match (false: position kept).
    bool FindKey(const std::vector<TCursorValue>& values);
    // Finds by fields; uses an index whose leading key fields are exactly these fields (and whose
    // case sensitivity suits) when there is one, else scans the selected order. Positions on the
    // first match in the selected order.
    bool Locate(const std::vector<int>& fieldIndexes, const std::vector<TCursorValue>& values,
                bool caseInsensitive, bool partialKey);
    // Records in the current range (all active records without a range).
    int64_t RecordCount();

    // ---- records (RecordOps.cpp) ------------------------------------------------------------------------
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

    // ---- maintenance (argument checks in CursorMaintenance.cpp) ------------------------------------------
    // Implemented by the verify/repair and optimize code. The cursor must be set up for exclusive use
    // and not open: 10031 when open, 10253 when shared, 11013 when a changing operation is asked of a
    // read-only cursor.
    TMaintenanceEvents Events;
    bool RepairTable(const TRepairOptions& options);
    int32_t OptimizeTable(const std::string& optimizeIndexName, bool suppressBackups, bool sendProgress);

private:
    friend struct TRecordOps;
    friend class TCursorWriteScope;
    struct TRange {
        std::vector<TCursorValue> Start, End;
        std::vector<uint8_t> StartKey, EndKey; // bounds in the selected index's key form
    };
    struct TLocateQuery; // the fields and values of one Locate (CursorNavigation.cpp)
    // The read-ahead of a forward scan (CursorScan.cpp).
    struct TScanAhead {
        std::vector<TIndexPosition> Positions; // the entries after the current record, in order
        size_t Count = 0;                      // of Positions, those in use
        size_t Next = 0;                       // the entry the next step takes
        std::vector<uint8_t> Records;          // the records of the entries, RecordLength bytes each
        bool RangeEnds = false;                // no entry of the range follows the last one
        TIndexPosition From;                   // the entry the batch continues from
        size_t Size = 0;                       // entries the next refill reads
    };

    // Open and close, file access.
    void RequireOpen() const;
    void OpenIndexFile(TCursorOpenMode mode);
    std::string MakeIndexStandIn();
    static TIndexFileOptions IndexOptions(const TEngineSettings& settings, const TEngineDataFile& data);
    void ReleaseResources() noexcept;
    void FlushAll(); // writes every dirty buffer and header of the three files
    void SyncShared();
    // Ends a deferral of keys: every key in its tree; with reposition the current record gets its
    // place in the index.
    void SettleKeys(bool reposition);
    // A write operation (use TCursorWriteScope): refuses a read-only table, takes a shared table's
    // write lock; EndWrite writes the changes out and releases the lock. After a failed operation
    // (succeeded false) EndWrite raises nothing.
    void BeginWrite();
    void EndWrite(bool succeeded);
    // The maintenance operations' common refusals (writes: the operation changes the table).
    void RequireMaintenanceAccess(bool writes) const;

    // Position.
    void ClearPosition();
    void LoadPosition(const TIndexPosition& pos, bool eof, bool bof);
    bool MoveToEnd(bool last);
    bool Step(bool forward);
    bool StepAhead();
    bool ScanAheadFollows() const;
    void FillScanAhead();
    size_t ReadScanAheadRecords(size_t count);
    void DropScanAhead() noexcept;
    bool SeekRangeStart(TIndexPosition& pos) const;
    bool GotoRecordNumber(int32_t recNo); // positions on an active record; false when it is not
    void MoveOffDeleted();
    bool InRange(const std::vector<uint8_t>& key) const;

    // Keys and searches.
    std::vector<uint8_t> KeyOf(int slot, const std::vector<uint8_t>& record) const;
    std::vector<uint8_t> PartialKey(int slot, const std::vector<TCursorValue>& values, bool high) const;
    int LocateIndexSlot(const TLocateQuery& query, std::vector<TCursorValue>& keyValues) const;
    bool LocateByIndex(const TLocateQuery& query, int slot, const std::vector<TCursorValue>& keyValues);
    bool LocateByScan(const TLocateQuery& query);
    bool RecordMatches(const TLocateQuery& query, const std::vector<uint8_t>& rec);
    bool FieldMatches(int fieldIndex, const std::vector<uint8_t>& rec, const TCursorValue& value,
                      bool caseInsensitive, bool partialKey);

    TEngineDatabase& FDatabase;
    std::string FTableName;
    bool FExclusive;
    bool FReadOnly;
    bool FOpen = false;
    bool FDatabaseOpened = false;
    bool FIndexReplaced = false;
    std::string FIndexStandIn; // a verifying open's stand-in for an unreadable index file
    bool FBulkUpdate = false;
    bool FIndexReadOnly = false;
    bool FUseAcquired = false;
    std::string FUseKey; // key in the engine's register of open tables
    std::unique_ptr<TEngineDataFile> FData;
    std::unique_ptr<TEngineIndexFile> FIndex;
    std::unique_ptr<TEngineBlobFile> FBlob;
    std::unique_ptr<TDeferredKeys> FDeferred; // the keys of a load's appends, while deferred

    int FSlot = 0;
    std::optional<TRange> FRange;
    bool FEof = true;
    bool FBof = true;
    int32_t FCurrentRecNo = 0;
    TIndexPosition FPos; // the current record's place in the selected index
    std::vector<uint8_t> FCurrent;
    TScanAhead FAhead;
    // What the last look at a shared table's update stamps covered: the database's exclusive lock
    // number and the register's write count of the table (SyncShared).
    std::atomic<uint64_t>* FTableWrites = nullptr;
    uint64_t FSyncedLock = 0;
    uint64_t FSyncedWrites = 0;
};

} // namespace crvnt
